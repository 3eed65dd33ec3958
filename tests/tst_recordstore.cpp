// Where the station keeps its runs: the spool that holds them while the database is away, and a
// PostgreSQL server of the test's own that goes away and comes back.

#include <QtTest>

#include <QSqlDatabase>
#include <QSqlQuery>

#include <csignal>
#include <memory>
#include <sys/resource.h>

#include "records/RecordIdentity.h"
#include "records/RecordSchema.h"
#include "records/RecordStores.h"
#include "records/RecordSpool.h"
#include "records/RecordTarget.h"
#include "records/SqlRecordStore.h"
#include "station/RunRecorder.h"
#include "support/PostgresServer.h"
#include "support/TestFixture.h"

namespace {

// Drives a RunRecorder through a whole run: start, one step begun and finished, then a passed
// result. The board number also names the port, so board 7 is on ttyUSB7. The tests compare lists
// of run ids, so they count on two calls never giving the same runId.
RecordedRun passedRun(quint32 boardNumber)
{
    RunRecorder::Station station;
    station.host = QStringLiteral("line-3");
    station.version = QStringLiteral("1.1.1");
    station.serialAddress = 0x08001000;
    PortEntry port;
    port.portName = QStringLiteral("ttyUSB%1").arg(boardNumber);
    port.systemLocation = QStringLiteral("/dev/ttyUSB%1").arg(boardNumber);
    RunRecorder record(station, port);
    record.start(QDateTime::currentDateTimeUtc());
    record.setBoardNumber(boardNumber);
    // These two events become the two run_steps rows that serverAwayAndBack() counts for each
    // stored run. Following one event more or fewer here changes that count.
    record.follow(RunEvent::stepStarted(RunStep::LoadProgram, RunMessage(), 10));
    record.follow(RunEvent::stepFinished(RunStep::LoadProgram, RunMessage(), 50));
    record.finish(RunResult::Passed, QDateTime::currentDateTimeUtc(), 60);
    return record.run();
}

// Builds the shortest line the spool tests need, without a record name. The id goes into the JSON
// unescaped, so it must hold no quote or backslash.
QByteArray lineOf(const QString &runId)
{
    return QByteArrayLiteral("{\"run_id\":\"") + runId.toUtf8() + QByteArrayLiteral("\",\"result\":\"passed\"}");
}

} // namespace

// Covers the spool file alone, a store against a real server, and the names that spools and
// records get. Each test makes its own temporary folder, so they share no files. What they do
// share is the process environment: a test that depends on XDG_STATE_HOME sets it itself before
// asking for a path, and must not rely on the value an earlier test left.
class tst_RecordStore : public QObject
{
    Q_OBJECT
private slots:
    void spoolKeepsWhatWasNotSent();
    void serverAwayAndBack();
    void spooledBeforeStore();
    void fullDiskLeavesNoSpool();
    void earlierSpoolTakenOver();
    // Qt Test pairs this with spoolNames() by the _data suffix and runs that test once for each
    // row added here.
    void spoolNames_data();
    void spoolNames();
};

void tst_RecordStore::spoolKeepsWhatWasNotSent()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("spool.jsonl"));
    RecordSpool spool(path);
    QString error;
    QList<QByteArray> lines;
    // The file does not exist yet. Reading it must succeed with no lines, because a missing spool
    // means that nothing waits and is not an error.
    QVERIFY(spool.read(&lines, &error) && lines.isEmpty());
    // A line cut short by a crash stays apart from the next one and is never sent.
    QVERIFY(TestFixture::writeFile(path, lineOf(QStringLiteral("a")) + "\n{\"run_id\":\"b"));
    // The file now ends in the middle of a line, without a newline. append() has to begin a new
    // line first, or the run "c" would be glued to the fragment of "b" and lost with it.
    QVERIFY2(spool.append(lineOf(QStringLiteral("c")), &error), qPrintable(error));
    QVERIFY(spool.append(lineOf(QStringLiteral("d")), &error));
    QVERIFY(spool.read(&lines, &error));
    // Four lines: a, the fragment, c and d. read() hands the fragment over as it stands, and only
    // runId() shows that it is unusable, by giving an empty string.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(RecordSpool::runId(lines.at(0)), QStringLiteral("a"));
    QCOMPARE(RecordSpool::runId(lines.at(1)), QString());
    QCOMPARE(RecordSpool::runId(lines.at(2)), QStringLiteral("c"));

    // Takes out the first and the last line. The fragment has no id that could match, so it stays,
    // and what is left keeps its order.
    QVERIFY2(spool.remove({QStringLiteral("a"), QStringLiteral("d")}, &error), qPrintable(error));
    QVERIFY(spool.read(&lines, &error));
    QCOMPARE(lines, QList<QByteArray>({"{\"run_id\":\"b", lineOf(QStringLiteral("c"))}));
    QVERIFY(spool.append(lineOf(QStringLiteral("e")), &error));
    QVERIFY(spool.read(&lines, &error));
    QCOMPARE(lines.size(), 3);
    // The name is the spool's path, ".tmp" and the process id. No such file may stay beside the
    // spool once its lines have been rewritten.
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".tmp") + QString::number(QCoreApplication::applicationPid())));
}

void tst_RecordStore::serverAwayAndBack()
{
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    // Declared before the stores, so it is destroyed after them and the server outlives their
    // connections.
    PostgresServer server;
    QString error;
    QVERIFY2(server.create(&error), qPrintable(error));
    QTemporaryDir dir;
    RecordTarget target;
    RunMessage refusal;
    QVERIFY(target.parse(server.socketUrl(), &refusal));
    const QString spoolPath = dir.filePath(QStringLiteral("spool.jsonl"));

    QStringList runIds;
    {
        // The third argument is the first serial number to give out: 100 here, as the first take
        // shows. The block ends this store before a second one opens the same spool.
        SqlRecordStore store(target, spoolPath, 100, QStringLiteral("default"));
        QVERIFY2(store.open(&refusal), qPrintable(refusal.text(true)));
        quint32 number = 0;
        QCOMPARE(store.takeSerialNumber(&number, &refusal), RecordStore::Take::Taken);
        QCOMPARE(number, 100u);
        const RecordedRun first = passedRun(number);
        runIds << first.runId;
        QVERIFY(store.store(first, &refusal));
        QCOMPARE(store.waitingCount(), 0);

        // Away: runs that end meanwhile wait on the disk; no number is given.
        QVERIFY2(server.stop(&error), qPrintable(error));
        QCOMPARE(store.takeSerialNumber(&number, &refusal), RecordStore::Take::Waiting);
        const QString away = refusal.text(true);
        QVERIFY2(away.startsWith(QStringLiteral("The record \"%1\" does not answer: ").arg(target.text())), qPrintable(away));
        // The database library's own messages often run over several lines, while the refusal has
        // to fit on one.
        QVERIFY(!away.contains(QLatin1Char('\n')));
        QVERIFY(refusal.text(false).startsWith(QStringLiteral("Журнал \"%1\" не отвечает: ").arg(target.text())));
        for (quint32 board : {7u, 8u}) {
            const RecordedRun away = passedRun(board);
            runIds << away.runId;
            // store() returns true although the server is down: the run is kept in the spool, and
            // that counts as success. Callers tell the difference by waitingCount().
            QVERIFY2(store.store(away, &refusal), qPrintable(refusal.text(true)));
        }
        QCOMPARE(store.waitingCount(), 2);
        QVERIFY(!store.retry());
        QCOMPARE(store.waitingCount(), 2);

        // Back: the waiting runs are sent, once each; the numbers go on.
        QVERIFY2(server.start(&error), qPrintable(error));
        // Asked on a thread of its own, the answer comes at a later retry.
        QTRY_VERIFY_WITH_TIMEOUT(store.retry(), 30000);
        // With nothing left waiting, a further retry still reports success.
        QVERIFY(store.retry());
        const RecordedRun back = passedRun(9);
        runIds << back.runId;
        QVERIFY(store.store(back, &refusal));
        QCOMPARE(store.waitingCount(), 0);
        // Once its last line is sent the spool file is gone, not left behind with no bytes in it.
        QVERIFY(!QFileInfo::exists(spoolPath));
        QCOMPARE(store.takeSerialNumber(&number, &refusal), RecordStore::Take::Taken);
        // The first number was 100, so the request that ended in Waiting used none up.
        QCOMPARE(number, 101u);

        // A station that ended between a commit and the spool's rewrite sends that run again: it adds nothing.
        // A line the database refuses (a speed out of its range) is set aside with its reason and
        // holds up none after it. A line of another record, in a spool shared by mistake, is not sent.
        const RecordedRun resent = passedRun(1);
        const RecordedRun refused = passedRun(2);
        const RecordedRun after = passedRun(3);
        const RecordedRun elsewhere = passedRun(4);
        // Of the four runs made here only this one joins the expected ids. The resent line will
        // carry the id of the first run, which is already in the list, and the other two must not
        // reach the database.
        runIds << after.runId;
        RecordSpool ours(spoolPath, SqlRecordStore::identity(target));
        QVERIFY(ours.append(resent.toLine().replace(resent.runId.toUtf8(), runIds.first().toUtf8()), &error));
        // Relies on toLine() writing a speed of 0 as exactly "speed":0, without a space. If that
        // form changes, the replacement does nothing, the run is accepted and the set-aside checks
        // below fail.
        QVERIFY(ours.append(refused.toLine().replace("\"speed\":0", "\"speed\":1e12"), &error));
        RecordSpool other(spoolPath, QStringLiteral("sqlite:/srv/other-line.sqlite"));
        QVERIFY(other.append(elsewhere.toLine(), &error));
        QVERIFY(ours.append(after.toLine(), &error));
    }
    SqlRecordStore again(target, spoolPath, 100, QStringLiteral("default"));
    QVERIFY2(again.open(&refusal), qPrintable(refusal.text(true)));
    // The file holds four lines, but the one written under the other record's name is not counted:
    // resent, refused and after make three.
    QCOMPARE(again.waitingCount(), 3);
    // True although one line was refused. A line set aside no longer waits, so it does not make
    // the retry a failure.
    QVERIFY(again.retry());
    QCOMPARE(again.waitingCount(), 0);
    QCOMPARE(again.setAsideCount(), 1);
    const QVector<RunMessage> notices = again.takeNotices();
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.first().text(true).contains(QLatin1String("out of range")), qPrintable(notices.first().text(true)));
    QVERIFY(notices.first().text(true).contains(RecordSpool(spoolPath).refusedPath()));
    QList<QByteArray> left;
    // A spool opened without a record name still reads lines that belong to another record, which
    // is how the leftover line can be seen here.
    QVERIFY(RecordSpool(spoolPath).read(&left, &error));
    QCOMPARE(left.size(), 1);
    QCOMPARE(RecordSpool::recordOf(left.first()), QStringLiteral("sqlite:/srv/other-line.sqlite"));
    QList<QByteArray> aside;
    QVERIFY(RecordSpool(RecordSpool(spoolPath).refusedPath()).read(&aside, &error));
    QCOMPARE(aside.size(), 1);
    // The line may have been parsed and written anew on its way to the refused file, so the same
    // number is accepted in three spellings.
    QVERIFY2(aside.first().contains("1e+12") || aside.first().contains("1e12") || aside.first().contains("1000000000000"), aside.first().constData());
    QVERIFY(aside.first().contains("out of range"));

    // Looks at the tables over a connection of the test's own, apart from the store's code. The
    // inner block destroys the query, and the empty assignment after it drops the last handle: Qt
    // warns that a connection is still in use if removeDatabase() is called before that.
    QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("check"));
    {
        check.setHostName(server.socketFolder());
        check.setPort(server.port());
        check.setUserName(server.user());
        check.setDatabaseName(server.database());
        QVERIFY(check.open());
        QSqlQuery query(check);
        QVERIFY(query.exec(QStringLiteral("SELECT run_id, (SELECT COUNT(*) FROM run_steps s WHERE s.run_id = r.run_id) "
                                          "FROM runs r ORDER BY ended_at, run_id")));
        QStringList stored;
        while (query.next()) {
            stored << query.value(0).toString();
            // Two steps for the first run as well, though it was sent twice. Had the second
            // sending added its steps again, the count would be 4.
            QCOMPARE(query.value(1).toInt(), 2);
        }
        QStringList expected = runIds;
        // Both lists are sorted because only the set of runs matters. A run stored twice would
        // still show, as one entry too many: five are expected here.
        std::sort(stored.begin(), stored.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(stored, expected);
        check.close();
    }
    check = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
}

void tst_RecordStore::spooledBeforeStore()
{
    // The station keeps every ended run in the spool before it hands it to store(): the run leaves
    // the spool once committed or set aside, and a database away adds no second line for it.
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    PostgresServer server;
    QString error;
    QVERIFY2(server.create(&error), qPrintable(error));
    QTemporaryDir dir;
    RecordTarget target;
    RunMessage refusal;
    QVERIFY(target.parse(server.socketUrl(), &refusal));
    SqlRecordStore store(target, dir.filePath(QStringLiteral("spool.jsonl")), 100, QStringLiteral("default"));
    QVERIFY2(store.open(&refusal), qPrintable(refusal.text(true)));
    // Opened with the store's own path and record name, so the store treats lines appended here as
    // its own.
    RecordSpool spool(store.waitingPlace(), store.waitingRecord());
    // Reads the file afresh at each call and gives the ids in file order. A failed read gives an
    // empty list too, so the tests also look at the file itself or at waitingCount().
    const auto spooled = [&] {
        QList<QByteArray> lines;
        QString why;
        QStringList ids;
        if (spool.read(&lines, &why)) {
            for (const QByteArray &line : qAsConst(lines))
                ids << RecordSpool::runId(line);
        }
        return ids;
    };

    const RecordedRun committed = passedRun(1);
    QVERIFY(spool.append(committed.toLine(), &error));
    QVERIFY2(store.store(committed, &refusal), qPrintable(refusal.text(true)));
    QCOMPARE(spooled(), QStringList());
    QVERIFY(!QFileInfo::exists(store.waitingPlace()));
    QCOMPARE(store.waitingCount(), 0);

    // Refused for what it holds (a speed past the column's range): set aside, out of the spool.
    RecordedRun refused = passedRun(2);
    // 2 to the power of 40 is 1099511627776. The cast comes first because shifting a plain 32-bit
    // int by 40 is undefined.
    refused.speed = qint64(1) << 40;
    QVERIFY(spool.append(refused.toLine(), &error));
    // A refused run also returns true, since it has been kept in the refused file. lastFailure()
    // is what tells this case from a commit.
    QVERIFY2(store.store(refused, &refusal), qPrintable(refusal.text(true)));
    QCOMPARE(store.lastFailure().handling(), RecordFailure::Handling::RunRefused);
    QCOMPARE(store.setAsideCount(), 1);
    QCOMPARE(spooled(), QStringList());
    QList<QByteArray> aside;
    QVERIFY(RecordSpool(spool.refusedPath()).read(&aside, &error));
    QCOMPARE(aside.size(), 1);

    // Away: the run already in the spool stays there once, however often it is stored; one not
    // there yet is added.
    QVERIFY2(server.stop(&error), qPrintable(error));
    const RecordedRun kept = passedRun(3);
    const RecordedRun added = passedRun(4);
    QVERIFY(spool.append(kept.toLine(), &error));
    QVERIFY(store.store(kept, &refusal));
    QVERIFY(store.store(kept, &refusal));
    QVERIFY(store.store(added, &refusal));
    // The run stored twice appears once, and the new one comes after it, so the order in which the
    // runs ended is kept.
    QCOMPARE(spooled(), QStringList({kept.runId, added.runId}));
    QCOMPARE(store.waitingCount(), 2);

    QVERIFY2(server.start(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(store.retry(), 30000);
    QCOMPARE(store.waitingCount(), 0);
    QVERIFY(!QFileInfo::exists(store.waitingPlace()));
    // Still the one run refused earlier: the two runs that waited were committed, not set aside.
    QCOMPARE(store.setAsideCount(), 1);
}

void tst_RecordStore::fullDiskLeavesNoSpool()
{
    // A disk that takes no more bytes (here: a file size limit of 0, as a full disk refuses the
    // write): the append fails, and leaves no empty spool behind; one there already stays whole.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("spool.jsonl"));
    const QString kept = dir.filePath(QStringLiteral("kept.jsonl"));
    QVERIFY(TestFixture::writeFile(kept, lineOf(QStringLiteral("a")) + '\n'));
    rlimit before {};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &before) == 0);
    // A write past the file size limit raises SIGXFSZ, which ends the process by default. When the
    // signal is ignored, the write fails with an error instead, and append() can report it.
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit none = before;
    // Only the soft limit is lowered. An ordinary process cannot raise its hard limit again, so
    // lowering that one would leave the rest of the program unable to write files.
    none.rlim_cur = 0;
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &none) == 0);
    QString error;
    // Both results are held until the limit and the signal are restored. A failing QVERIFY returns
    // from the test at once, and checking here would leave the limit of 0 in force for the tests
    // that follow.
    const bool appended = RecordSpool(path).append(lineOf(QStringLiteral("b")), &error);
    const bool appendedToKept = RecordSpool(kept).append(lineOf(QStringLiteral("c")), &error);
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, previous);
    QVERIFY(!appended);
    QVERIFY(!appendedToKept);
    QVERIFY(!QFileInfo::exists(path));
    QList<QByteArray> lines;
    QVERIFY(RecordSpool(kept).read(&lines, &error));
    QCOMPARE(lines, QList<QByteArray>({lineOf(QStringLiteral("a"))}));
}

void tst_RecordStore::earlierSpoolTakenOver()
{
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    PostgresServer server;
    QString error;
    QVERIFY2(server.create(&error), qPrintable(error));
    QTemporaryDir dir;
    // Has to come before any spool path is asked for. It puts the spools in the temporary folder
    // and not in the state folder of the user who runs the test.
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir.path()));
    RecordTarget target;
    RunMessage refusal;
    // The URL names the server (its socket folder and port): the earlier name was this record's
    // only. Written with a last '/', the folder named as it was then is named cleanly now.
    QString url = server.socketUrl();
    // Turns a folder ending in "pg:5432/" into "pg%2F:5432/". arg() fills only the lowest numbered
    // marker, %1, so the "%2" of the encoded slash is left alone.
    url.replace(QStringLiteral(":%1/").arg(server.port()), QStringLiteral("%2F:%1/").arg(server.port()));
    QVERIFY(target.parse(url, &refusal));
    const QString earlier = RecordIdentity::earlier(target);
    QVERIFY(!earlier.isEmpty());
    const QString earlierPath = RecordStores::spoolPathOf(target, earlier);
    // The two names must lead to two files, or the test would pass without anything being taken
    // over.
    QVERIFY(earlierPath != RecordStores::spoolPath(target));
    const RecordedRun waited = passedRun(5);
    QVERIFY(RecordSpool(earlierPath, earlier).append(waited.toLine(), &error));
    // Another record's line in the same file stays there.
    QVERIFY(RecordSpool(earlierPath, QStringLiteral("postgresql://elsewhere:5432/line")).append(passedRun(6).toLine(), &error));
    {
        std::unique_ptr<RecordStore> store = RecordStores::create(target, true, 1, QStringLiteral("default"));
        QVERIFY2(store->open(&refusal), qPrintable(refusal.text(true)));
        // The run appended under the earlier name counts as soon as the store is open. The line of
        // the other record beside it does not.
        QCOMPARE(store->waitingCount(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(store->retry(), 30000);
        QCOMPARE(store->waitingCount(), 0);
    }
    QList<QByteArray> left;
    QVERIFY(RecordSpool(earlierPath).read(&left, &error));
    QCOMPARE(left.size(), 1);
    QCOMPARE(RecordSpool::recordOf(left.first()), QStringLiteral("postgresql://elsewhere:5432/line"));
    // The run taken over leaves no file under the present name either, once it has been sent.
    QVERIFY(!QFileInfo::exists(RecordStores::spoolPath(target)));

    // A URL that leaves the host to the environment had a name another server's record shared.
    QVERIFY(target.parse(QStringLiteral("postgresql://postgres@/line"), &refusal));
    QVERIFY(RecordIdentity::earlier(target).isEmpty());
    // An address given beside the host name also yields no earlier name, so no older spool is
    // taken over for such a URL.
    QVERIFY(target.parse(QStringLiteral("postgresql://db/line?hostaddr=127.0.0.2"), &refusal));
    QVERIFY(RecordIdentity::earlier(target).isEmpty());
}

void tst_RecordStore::spoolNames_data()
{
    // Two stations' connections, each a URL and the environment it runs in ("NAME=value"; @ is the
    // test's service file), and whether they reach the same record.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QStringList>("firstEnvironment");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QStringList>("secondEnvironment");
    QTest::addColumn<bool>("same");
    // Nothing stands between "@" and "/", so the host has to come from the parameters, a service,
    // the environment or the default.
    const QString bare = QStringLiteral("postgresql://postgres@/line");
    const QStringList services {QStringLiteral("PGSERVICEFILE=@")};
    QTest::newRow("URL hosts") << "postgresql://127.0.0.1:55432/line" << QStringList() << "postgresql://127.0.0.2:55432/line"
                               << QStringList() << false;
    QTest::newRow("hostaddr") << "postgresql://postgres@/line?hostaddr=127.0.0.1&port=55432" << QStringList()
                              << "postgresql://postgres@/line?hostaddr=127.0.0.2&port=55432" << QStringList() << false;
    // The host name is the same in both URLs, yet the records differ, because hostaddr decides
    // which server is reached.
    QTest::newRow("hostaddr beside one host") << "postgresql://db/line?hostaddr=127.0.0.1" << QStringList()
                                              << "postgresql://db/line?hostaddr=127.0.0.2" << QStringList() << false;
    QTest::newRow("PGHOST") << bare << QStringList {"PGHOST=127.0.0.1"} << bare << QStringList {"PGHOST=127.0.0.2"} << false;
    QTest::newRow("PGHOSTADDR") << bare << QStringList {"PGHOSTADDR=127.0.0.1"} << bare << QStringList {"PGHOSTADDR=127.0.0.2"}
                                << false;
    QTest::newRow("PGPORT") << "postgresql://db/line" << QStringList {"PGPORT=55432"} << "postgresql://db/line"
                            << QStringList {"PGPORT=55433"} << false;
    QTest::newRow("service in the URL") << "postgresql://postgres@/line?service=line1" << services
                                        << "postgresql://postgres@/line?service=line2" << services << false;
    QTest::newRow("PGSERVICE") << bare << services + QStringList {"PGSERVICE=line1"} << bare
                               << services + QStringList {"PGSERVICE=line2"} << false;
    QTest::newRow("socket folders") << "postgresql://postgres@%2Ftmp%2Fline1/line" << QStringList()
                                    << "postgresql://postgres@%2Ftmp%2Fline2/line" << QStringList() << false;
    QTest::newRow("socket folder from PGHOST") << bare << QStringList {"PGHOST=/tmp/line1"} << bare
                                               << QStringList {"PGHOST=/tmp/line2"} << false;
    QTest::newRow("schemas") << "postgresql://db/line?schema=one" << QStringList() << "postgresql://db/line?schema=two"
                             << QStringList() << false;
    // One URL names a user and the other does not, and they still count as the same record: the
    // user is not part of its identity.
    QTest::newRow("URL host or PGHOST") << "postgresql://127.0.0.1:55432/line" << QStringList() << bare
                                        << QStringList {"PGHOST=127.0.0.1", "PGPORT=55432"} << true;
    QTest::newRow("the URL before the environment") << "postgresql://127.0.0.1/line" << QStringList {"PGHOST=127.0.0.2"}
                                                    << "postgresql://127.0.0.1/line" << QStringList() << true;
    QTest::newRow("hostaddr in the URL or PGHOSTADDR") << "postgresql://postgres@/line?hostaddr=127.0.0.2&port=55432"
                                                       << QStringList() << bare
                                                       << QStringList {"PGHOSTADDR=127.0.0.2", "PGPORT=55432"} << true;
    QTest::newRow("a service or its settings") << "postgresql://postgres@/line?service=line1" << services
                                               << "postgresql://127.0.0.1:55432/line" << QStringList() << true;
    QTest::newRow("the service before the environment") << bare << services + QStringList {"PGSERVICE=line2", "PGHOSTADDR=127.0.0.9"}
                                                        << "postgresql://postgres@/line?hostaddr=127.0.0.2&port=55432"
                                                        << QStringList() << true;
    QTest::newRow("default port") << "postgresql://db/line" << QStringList() << "postgresql://db:5432/line" << QStringList()
                                  << true;
    QTest::newRow("host in capitals") << "postgresql://DB/line" << QStringList() << "postgresql://db/line" << QStringList() << true;
    // The encoded folder decodes to /tmp/line1/, which must equal /tmp/line1 from PGHOST once the
    // last slash is dropped.
    QTest::newRow("socket folder written two ways") << "postgresql://postgres@%2Ftmp%2Fline1%2F/line" << QStringList() << bare
                                                    << QStringList {"PGHOST=/tmp/line1"} << true;
    QTest::newRow("the default socket folder") << bare << QStringList() << "postgresql://postgres@%2Fvar%2Frun%2Fpostgresql/line"
                                               << QStringList() << true;
}

void tst_RecordStore::spoolNames()
{
    QFETCH(QString, first);
    QFETCH(QStringList, firstEnvironment);
    QFETCH(QString, second);
    QFETCH(QStringList, secondEnvironment);
    QFETCH(bool, same);
    QTemporaryDir dir;
    const QString services = dir.filePath(QStringLiteral("pg_service.conf"));
    QVERIFY(TestFixture::writeFile(services, "# two lines\n[line1]\nhost=127.0.0.1\nport=55432\n\n"
                                             "[line2]\nhostaddr=127.0.0.2\nport=55432\n"));
    // The variables cleared before each station is set up and again at the end. A variable newly
    // used in a row must be added here, or its value leaks into the second station and the later
    // rows.
    const QStringList names {"PGHOST", "PGHOSTADDR", "PGPORT", "PGSERVICE", "PGSERVICEFILE", "PGSYSCONFDIR"};
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir.path()));
    // The spool's name and the record its lines carry, as a station in that environment makes them.
    const auto spoolOf = [&](const QString &url, const QStringList &environment, QString *record) {
        for (const QString &name : names)
            qunsetenv(name.toLatin1().constData());
        // Points at a folder that does not exist, so that a service file installed on the machine
        // cannot change the result.
        qputenv("PGSYSCONFDIR", QFile::encodeName(dir.filePath(QStringLiteral("none"))));
        // Taken by value because the "@" is replaced in place. The split is at the first "=", so a
        // value may itself contain one.
        for (QString setting : environment) {
            setting.replace(QLatin1Char('@'), services);
            const int equals = setting.indexOf(QLatin1Char('='));
            qputenv(setting.left(equals).toLatin1().constData(), setting.mid(equals + 1).toUtf8());
        }
        RecordTarget target;
        RunMessage error;
        // A URL that cannot be parsed returns its error text in place of a path. That text does
        // not begin with the temporary folder, so the startsWith checks below fail and show it.
        if (!target.parse(url, &error))
            return error.text(true);
        *record = SqlRecordStore::identity(target);
        return RecordStores::spoolPath(target);
    };
    QString firstRecord;
    QString secondRecord;
    // Each call sets up its own environment and works out both names before the next call clears
    // it, so the two stations cannot be mixed.
    const QString firstSpool = spoolOf(first, firstEnvironment, &firstRecord);
    const QString secondSpool = spoolOf(second, secondEnvironment, &secondRecord);
    for (const QString &name : names)
        qunsetenv(name.toLatin1().constData());
    QVERIFY2(firstSpool.startsWith(dir.path()), qPrintable(firstSpool));
    QVERIFY2(secondSpool.startsWith(dir.path()), qPrintable(secondSpool));
    QVERIFY2((firstSpool == secondSpool) == same, qPrintable(firstRecord + QStringLiteral(" / ") + secondRecord));
    // The record must agree with the file name. If two stations shared a file but named their
    // records differently, each would leave the other's lines unsent.
    QCOMPARE(firstRecord == secondRecord, same);
}

// Gives the tests a QCoreApplication, which Qt's SQL drivers need, without asking for a display.
// The .moc file is included after it because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(tst_RecordStore)
#include "tst_recordstore.moc"
