// The --record text: a JSON Lines file, an SQLite file or a PostgreSQL URL, and the refusals.

#include <QtTest>

#include <QUrl>

#include "records/RecordTarget.h"

// Checks how RecordTarget::parse() sorts a record text into its kind and parts, and what it says
// when it refuses one. Two of the tests are table-driven: QtTest runs the _data() slot first and
// then its partner once for each row, so the rows hold texts and expected results while the
// partners hold the assertions. Acceptance compares the getters with the row; refusal looks for a
// fragment of the message and makes sure that the password shows in neither language. The schema
// test needs several parses of one target, so it stands apart from the tables.
class tst_RecordTarget : public QObject
{
    Q_OBJECT
private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void schema();
};

void tst_RecordTarget::accepted_data()
{
    // A row streams one cell for each of these columns, in this order and with exactly these
    // types; QtTest stops on a type mismatch.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QStringList>("options");

    const int json = int(RecordTarget::Kind::JsonLines);
    const int sqlite = int(RecordTarget::Kind::Sqlite);
    const int pg = int(RecordTarget::Kind::Postgresql);
    // Every statement is bounded, and a half-open connection found out, unless the URL says otherwise.
    const QStringList keepalives {"keepalives=1", "keepalives_idle=10", "keepalives_interval=5", "keepalives_count=3"};
    const QString bounds = QStringLiteral("options='-c statement_timeout=30000 -c lock_timeout=10000'");
    // The defaults in the order connectOptions() gives them for a URL without parameters. The
    // order matters, since the lists are compared item by item.
    const QStringList timeout = QStringList {QStringLiteral("connect_timeout=5"), QStringLiteral("tcp_user_timeout=10000")}
                                + keepalives + QStringList {bounds};
    QTest::newRow("json") << "line-1.jsonl" << json << "line-1.jsonl" << "" << -1 << "" << "" << QStringList();
    // The folder db does not make the file a database, as a .db suffix would.
    QTest::newRow("json named like a database elsewhere") << "db/records.jsonl" << json << "db/records.jsonl" << "" << -1
                                                          << "" << "" << QStringList();
    // The prefix selects SQLite for a name without a suffix and is cut from the path.
    QTest::newRow("sqlite prefix") << "sqlite:records" << sqlite << "records" << "" << -1 << "" << "" << QStringList();
    QTest::newRow(".sqlite") << "/srv/line.sqlite" << sqlite << "/srv/line.sqlite" << "" << -1 << "" << "" << QStringList();
    // The suffix is matched without regard to case, while the path keeps its capitals.
    QTest::newRow(".db") << "line.DB" << sqlite << "line.DB" << "" << -1 << "" << "" << QStringList();
    // The URL's own parameter comes first and the defaults follow. The + binds tighter than <<, so
    // the joined lists reach the row as one cell.
    QTest::newRow("url") << "postgresql://station@db.plant:5433/line?sslmode=require" << pg << "" << "db.plant" << 5433
                         << "station" << "line" << QStringList {"sslmode=require", "connect_timeout=5", "tcp_user_timeout=10000"} + keepalives
                         + QStringList {bounds};
    // A port left out is reported as -1, not as PostgreSQL's usual 5432.
    QTest::newRow("postgres scheme, defaults") << "postgres://db/line" << pg << "" << "db" << -1 << "" << "line" << timeout;
    QTest::newRow("no host: libpq's socket") << "postgresql:///line" << pg << "" << "" << -1 << "" << "line" << timeout;
    // The slashes must be encoded, or the host would end at the first one; %2Ftmp%2Fpg comes back
    // as /tmp/pg.
    QTest::newRow("encoded socket folder") << "postgresql://me@%2Ftmp%2Fpg:6000/line" << pg << "" << "/tmp/pg" << 6000
                                           << "me" << "line" << timeout;
    // The host parameter moves into host() and is not repeated among the options. The given
    // connect_timeout=2 takes the place of the default 5.
    QTest::newRow("host parameter") << "postgresql:///line?host=/run/pg&connect_timeout=2" << pg << "" << "/run/pg" << -1
                                    << "" << "line" << QStringList {"connect_timeout=2", "tcp_user_timeout=10000"} + keepalives
                                    + QStringList {bounds};
    // A Windows path's backslashes and a blank reach libpq quoted, as its connection string reads them.
    QTest::newRow("TLS parameters, Windows paths")
        << "postgresql://station@db.plant/line?sslmode=verify-full&sslrootcert=C:\\Line\\ca.crt"
           "&sslcert=C:/Line%20Certs/station.crt&sslkey=it's.key"
        << pg << "" << "db.plant" << -1 << "station" << "line"
        << QStringList {"sslmode=verify-full", "sslrootcert='C:\\\\Line\\\\ca.crt'", "sslcert='C:/Line Certs/station.crt'",
                        "sslkey='it\\'s.key'", "connect_timeout=5", "tcp_user_timeout=10000"} + keepalives
        + QStringList {bounds};
    // The ':' and '@' stand after the path and belong to a file name, so they must not be taken
    // for the user:password part of the URL.
    QTest::newRow("':' and '@' in a parameter's value") << "postgresql://db/line?sslrootcert=C:/certs@plant/ca.crt"
        << pg << "" << "db" << -1 << "" << "line"
        << QStringList {"sslrootcert=C:/certs@plant/ca.crt", "connect_timeout=5", "tcp_user_timeout=10000"} + keepalives
        + QStringList {bounds};
    // One keepalives parameter in the URL drops the whole default group, so only
    // keepalives_idle=30 remains. The statement and lock bounds are server settings, not libpq
    // parameters: they move into options as -c items after the URL's own -cwork_mem=8MB,
    // statement_timeout first although the URL names lock_timeout before it.
    QTest::newRow("bounds of its own") << "postgresql://db/line?lock_timeout=1s&keepalives_idle=30&statement_timeout=5min&options=-cwork_mem=8MB"
                                       << pg << "" << "db" << -1 << "" << "line"
                                       << QStringList {"keepalives_idle=30", "connect_timeout=5", "tcp_user_timeout=10000",
                                                       "options='-cwork_mem=8MB -c statement_timeout=5min -c lock_timeout=1s'"};
    // The brackets only keep the address apart from the port; host() gives ::1 without them.
    QTest::newRow("ipv6") << "postgresql://[::1]:5432/line" << pg << "" << "::1" << 5432 << "" << "line" << timeout;
}

void tst_RecordTarget::accepted()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    RecordTarget target;
    RunMessage error;
    QVERIFY2(target.parse(text, &error), qPrintable(error.text(true)));
    QCOMPARE(int(target.kind()), kind);
    QCOMPARE(target.text(), text);
    // QTEST fetches the named column itself, so these getters need no QFETCH.
    QTEST(target.path(), "path");
    QTEST(target.host(), "host");
    QTEST(target.port(), "port");
    QTEST(target.user(), "user");
    QTEST(target.database(), "database");
    QTEST(target.connectOptions(), "options");
    // SQLite counts as a database too, although it is a file with a path.
    QCOMPARE(target.isDatabase(), kind != int(RecordTarget::Kind::JsonLines));
}

void tst_RecordTarget::refused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");
    // The rows about a password spell it with the word secret, which refused() then looks for in
    // the messages. A new row needs that word to be checked.
    QTest::newRow("password") << "postgresql://station:secret@db/line" << "a password does not belong in the URL";
    QTest::newRow("password parameter") << "postgresql://db/line?password=secret" << "a password does not belong in the URL";
    // Every secret libpq takes, and a password of any characters, refused and hidden whole.
    QTest::newRow("sslpassword") << "postgresql://db/line?sslmode=require&sslpassword=secret" << "a password does not belong";
    QTest::newRow("a parameter named for a pass") << "postgresql://db/line?PassPhrase=secret&x=secret" << "a password does not belong";
    // A raw & ends the parameter, so the URL splits into sslpassword=se and cret=secret. Hiding
    // only the first value would still show the second.
    QTest::newRow("secret holding &") << "postgresql://db/line?sslpassword=se&cret=secret" << "a password does not belong";
    QTest::newRow("password with /") << "postgresql://u:pa/secret@db/line" << "a password does not belong";
    // Cut at the first '@', the host would be c and the rest of the password would pass for a port
    // and a path.
    QTest::newRow("password with @ and :") << "postgresql://u:se@c:ret/secret@db:5432/line" << "a password does not belong";
    QTest::newRow("password with ?") << "postgresql://u:se?cret=secret@db/line" << "a password does not belong";
    // Tested as libpq reads them (decoded), and hidden as they are tested: no form of one shows.
    QTest::newRow("encoded name") << "postgresql://u@127.0.0.1/db?p%61ssword=secret" << "a password does not belong";
    QTest::newRow("encoded sslpassword") << "postgresql://u@127.0.0.1/db?sslp%61ssword=secret" << "a password does not belong";
    QTest::newRow("name in capitals") << "postgresql://db/line?PASSWORD=secret" << "a password does not belong";
    // %25 is an encoded percent sign: the first decoding gives p%61ssword, the second gives
    // password.
    QTest::newRow("encoded twice") << "postgresql://db/line?p%2561ssword=secret" << "a password does not belong";
    QTest::newRow("encoded mixed case") << "postgresql://db/line?sslmode=require&P%41sSwOrD=s%65cret" << "a password does not belong";
    QTest::newRow("encoded value") << "postgresql://db/line?password=%73%65%63%72%65%74" << "a password does not belong";
    // Decoded, the value is "x password=secret", a further name=value behind a blank.
    QTest::newRow("a connection string in a value") << "postgresql://db/line?options=x%20p%61ssword%3Dsecret" << "a password does not belong";
    QTest::newRow("a connection string as the database") << "postgresql://db/line%20password%3Dsecret" << "a password does not belong";
    QTest::newRow("no database") << "postgresql://db" << "names no database";
    // Ports end at 65535, and the message quotes the value given.
    QTest::newRow("bad port") << "postgresql://db:70000/line" << "port \"70000\"";
    QTest::newRow("empty parameter") << "postgresql://db/line?sslmode=" << "\"sslmode=\" is not name=value";
    QTest::newRow("sqlite without a file") << "sqlite:" << "names no file";
}

void tst_RecordTarget::refused()
{
    QFETCH(QString, text);
    QFETCH(QString, reason);
    RecordTarget target;
    RunMessage refusal;
    QVERIFY(!target.parse(text, &refusal));
    const QString error = refusal.text(true);
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY(error.startsWith(QStringLiteral("The record \"")));
    QVERIFY(!error.contains(QLatin1Char('\n')));
    QVERIFY2(!error.contains(QStringLiteral("secret")), qPrintable(error));
    // The Russian form must hide the password too.
    QVERIFY(!refusal.text(false).contains(QStringLiteral("secret")));
    // Nor encoded, once or twice.
    QString plain = error;
    // Each round undoes one level of encoding, and text that is already plain passes through
    // unchanged.
    for (int round = 0; round < 3; ++round)
        plain = QUrl::fromPercentEncoding(plain.toUtf8());
    QVERIFY2(!plain.contains(QStringLiteral("secret"), Qt::CaseInsensitive), qPrintable(error));
    // The parse() call stands left of && because it must fill the refusal before its text is read.
    QVERIFY(target.parse(text, &refusal) == false && refusal.text(false).startsWith(QStringLiteral("Журнал")));
}

void tst_RecordTarget::schema()
{
    RecordTarget target;
    RunMessage error;
    QVERIFY(target.parse(QStringLiteral("postgresql://db/line"), &error));
    QCOMPARE(target.schema(), QStringLiteral("public"));
    // Ours, not libpq's: never among its parameters.
    QVERIFY(target.parse(QStringLiteral("postgresql://db/line?schema=Line%201&sslmode=require"), &error));
    QCOMPARE(target.schema(), QStringLiteral("Line 1"));
    // The target is parsed anew each time, and the whole list is compared, so a schema entry left
    // in it would fail here.
    QCOMPARE(target.connectOptions(),
             QStringList({"sslmode=require", "connect_timeout=5", "tcp_user_timeout=10000", "keepalives=1", "keepalives_idle=10",
                          "keepalives_interval=5", "keepalives_count=3",
                          "options='-c statement_timeout=30000 -c lock_timeout=10000'"}));
    // A database name holding '@' after a port is no password.
    QVERIFY2(target.parse(QStringLiteral("postgresql://db:5432/li@ne"), &error), qPrintable(error.text(true)));
    // Read as user:password@host, the text would have the user db and the password 5432/li; it is
    // a host, a port and a database instead.
    QCOMPARE(target.database(), QStringLiteral("li@ne"));
}

// These tests run without an application object, so there is no event loop here for timers or
// queued signals.
QTEST_APPLESS_MAIN(tst_RecordTarget)
#include "tst_recordtarget.moc"
