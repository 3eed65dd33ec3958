// How a failed write to the record database is handled, by its code alone: the table for
// PostgreSQL's SQLSTATEs and SQLite's result codes, the same code in any language's message, and
// the codes a real SQLite file gives for a lock, a constraint and a missing table.

#include <QtTest>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "records/RecordFailure.h"

using Handling = RecordFailure::Handling;
// Lets the enum travel through QVariant, which addColumn and QFETCH use for test data; without it
// byCode_data() would not compile.
Q_DECLARE_METATYPE(Handling)

class tst_RecordFailure : public QObject
{
    Q_OBJECT
private slots:
    void byCode_data();
    void byCode();
    void realSqlite();
};

// Each row gives a code, the database it comes from, the handling it must lead to and whether it
// counts as a timeout. The flag is needed as well because the same text can be a code of either
// database, and an empty one is valid for both.
void tst_RecordFailure::byCode_data()
{
    QTest::addColumn<bool>("postgresql");
    QTest::addColumn<QString>("code");
    QTest::addColumn<Handling>("handling");
    // True only where a wait for a lock or a statement ran out. A deadlock or a full disk is
    // waited out too, but is no timeout.
    QTest::addColumn<bool>("timedOut");

    // Waited out: the database busy, away or read-only for a moment.
    QTest::newRow("pg lock timeout") << true << "55P03" << Handling::WaitOut << true;
    QTest::newRow("pg statement timeout") << true << "57014" << Handling::WaitOut << true;
    QTest::newRow("pg serialization") << true << "40001" << Handling::WaitOut << false;
    QTest::newRow("pg deadlock") << true << "40P01" << Handling::WaitOut << false;
    QTest::newRow("pg read-only transaction") << true << "25006" << Handling::WaitOut << false;
    QTest::newRow("pg admin shutdown") << true << "57P01" << Handling::WaitOut << false;
    QTest::newRow("pg crash shutdown") << true << "57P02" << Handling::WaitOut << false;
    QTest::newRow("pg cannot connect now") << true << "57P03" << Handling::WaitOut << false;
    QTest::newRow("pg connection failure") << true << "08006" << Handling::WaitOut << false;
    QTest::newRow("pg connection exception") << true << "08000" << Handling::WaitOut << false;
    // An empty code is an expected input: a connection that breaks gives no SQLSTATE, and the run
    // must wait, not be set aside.
    QTest::newRow("pg connection lost (no code)") << true << "" << Handling::WaitOut << false;
    QTest::newRow("pg disk full") << true << "53100" << Handling::WaitOut << false;
    QTest::newRow("pg I/O error") << true << "58030" << Handling::WaitOut << false;
    // A grant taken away: no number, the runs wait.
    QTest::newRow("pg insufficient privilege") << true << "42501" << Handling::PrivilegeMissing << false;
    // Not fit for writes: no number, the runs wait rather than all being set aside.
    QTest::newRow("pg undefined table") << true << "42P01" << Handling::Broken << false;
    QTest::newRow("pg syntax") << true << "42601" << Handling::Broken << false;
    QTest::newRow("pg undefined column") << true << "42703" << Handling::Broken << false;
    QTest::newRow("pg schema missing") << true << "3F000" << Handling::Broken << false;
    // What the run carries: set aside.
    QTest::newRow("pg numeric out of range") << true << "22003" << Handling::RunRefused << false;
    QTest::newRow("pg invalid datetime") << true << "22007" << Handling::RunRefused << false;
    QTest::newRow("pg not null") << true << "23502" << Handling::RunRefused << false;
    QTest::newRow("pg unique") << true << "23505" << Handling::RunRefused << false;
    QTest::newRow("pg check") << true << "23514" << Handling::RunRefused << false;

    QTest::newRow("sqlite busy") << false << "5" << Handling::WaitOut << true;
    // SQLite's extended codes keep the primary code in the low byte: 517 = 2 * 256 + 5 is a form
    // of busy (5), and 262 = 256 + 6 a form of locked (6). Both must be handled as their primary
    // code is.
    QTest::newRow("sqlite busy snapshot") << false << "517" << Handling::WaitOut << true;
    QTest::newRow("sqlite locked") << false << "6" << Handling::WaitOut << true;
    QTest::newRow("sqlite locked shared cache") << false << "262" << Handling::WaitOut << true;
    QTest::newRow("sqlite I/O") << false << "10" << Handling::WaitOut << false;
    // 1034 = 4 * 256 + 10, so it follows I/O error (10).
    QTest::newRow("sqlite I/O fsync") << false << "1034" << Handling::WaitOut << false;
    QTest::newRow("sqlite full") << false << "13" << Handling::WaitOut << false;
    QTest::newRow("sqlite cannot open") << false << "14" << Handling::WaitOut << false;
    QTest::newRow("sqlite read-only") << false << "8" << Handling::WaitOut << false;
    QTest::newRow("sqlite no code") << false << "" << Handling::WaitOut << false;
    QTest::newRow("sqlite permission") << false << "3" << Handling::PrivilegeMissing << false;
    QTest::newRow("sqlite auth") << false << "23" << Handling::PrivilegeMissing << false;
    QTest::newRow("sqlite error (a table missing)") << false << "1" << Handling::Broken << false;
    QTest::newRow("sqlite corrupt") << false << "11" << Handling::Broken << false;
    QTest::newRow("sqlite not a database") << false << "26" << Handling::Broken << false;
    QTest::newRow("sqlite too big") << false << "18" << Handling::RunRefused << false;
    QTest::newRow("sqlite constraint") << false << "19" << Handling::RunRefused << false;
    // 1299 = 5 * 256 + 19 and 1555 = 6 * 256 + 19: both are constraint errors (19), so the run is
    // refused.
    QTest::newRow("sqlite not null") << false << "1299" << Handling::RunRefused << false;
    QTest::newRow("sqlite primary key") << false << "1555" << Handling::RunRefused << false;
    QTest::newRow("sqlite mismatch") << false << "20" << Handling::RunRefused << false;
    QTest::newRow("sqlite range") << false << "25" << Handling::RunRefused << false;
}

// Checks the code twice: through the static functions that take it as text, and through a
// RecordFailure built from a QSqlError that carries it. Both ways must agree with the row.
void tst_RecordFailure::byCode()
{
    QFETCH(bool, postgresql);
    QFETCH(QString, code);
    QFETCH(Handling, handling);
    QFETCH(bool, timedOut);
    QCOMPARE(RecordFailure::handlingOf(code, postgresql), handling);
    QCOMPARE(RecordFailure::timedOut(code, postgresql), timedOut);
    // The same code whatever the server's language: the words are never read.
    for (const QString &words : {QStringLiteral("ERROR: canceling statement due to lock timeout"),
                                 QStringLiteral("ОШИБКА: выполнение оператора отменено из-за тайм-аута блокировки"),
                                 QStringLiteral("permission denied for table runs"), QString()}) {
        // The code goes in as the native error code, the last argument. The words vary from a lock
        // timeout to a denied permission to none at all, so a result that followed the words would
        // differ from the row.
        const RecordFailure failure(QSqlError(QStringLiteral("driver"), words, QSqlError::StatementError, code), postgresql);
        QCOMPARE(failure.handling(), handling);
        QCOMPARE(failure.timedOut(), timedOut);
    }
}

void tst_RecordFailure::realSqlite()
{
    // What SQLite itself answers, through Qt's driver: a lock another connection holds, a row the
    // table refuses, a table that is not there.
    QTemporaryDir dir;
    // A file, because two connections to an in-memory database would each get a database of their
    // own and never meet in a lock.
    const QString path = dir.filePath(QStringLiteral("line.sqlite"));
    {
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        holder.setDatabaseName(path);
        QVERIFY(holder.open());
        QSqlDatabase writer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
        writer.setDatabaseName(path);
        // The writer gives up after 50 ms; Qt's SQLite driver would otherwise wait for seconds
        // before it reports the lock.
        writer.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=50"));
        QVERIFY(writer.open());
        QSqlQuery hold(holder);
        QVERIFY(hold.exec(QStringLiteral("CREATE TABLE runs (run_id TEXT PRIMARY KEY, host TEXT NOT NULL)")));
        // IMMEDIATE takes the write lock at once. A plain BEGIN would take none until the first
        // write, and the insert below would succeed.
        QVERIFY(hold.exec(QStringLiteral("BEGIN IMMEDIATE")));

        QSqlQuery write(writer);
        QVERIFY(!write.exec(QStringLiteral("INSERT INTO runs (run_id, host) VALUES ('a', 'h')")));
        RecordFailure locked(write.lastError(), false);
        QCOMPARE(locked.handling(), Handling::WaitOut);
        // On a failure this prints the native code, which shows whether the driver gave a primary
        // or an extended one.
        QVERIFY2(locked.timedOut(), qPrintable(write.lastError().nativeErrorCode()));
        // Frees the lock, so that the next inserts fail for their own reasons and not as busy
        // again.
        QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));

        // Leaves out host, which is NOT NULL. The first insert stored nothing, so the key 'a' is
        // still free and cannot be what fails.
        QVERIFY(!write.exec(QStringLiteral("INSERT INTO runs (run_id) VALUES ('a')")));
        QCOMPARE(RecordFailure(write.lastError(), false).handling(), Handling::RunRefused);
        // The table run_steps was never created, so the statement itself cannot be prepared.
        QVERIFY(!write.exec(QStringLiteral("INSERT INTO run_steps (run_id) VALUES ('a')")));
        QCOMPARE(RecordFailure(write.lastError(), false).handling(), Handling::Broken);
        holder.close();
        writer.close();
    }
    // The connections may be removed only when no QSqlDatabase or QSqlQuery uses them any more,
    // which is why the block above ends first.
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    QSqlDatabase::removeDatabase(QStringLiteral("writer"));
}

QTEST_GUILESS_MAIN(tst_RecordFailure)
#include "tst_recordfailure.moc"
