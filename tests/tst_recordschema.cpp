// The record database's schema and writes, on an SQLite file and on a PostgreSQL server of the test's own;
// what a series' moves look like to velkora-records, the real executable.

#include <QtTest>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>
#include <thread>

#include "records/RecordSchema.h"
#include "records/RecordWrites.h"
#include "records/RecordTarget.h"
#include "station/RunRecorder.h"
#include "support/PostgresServer.h"

namespace {

// Every field but the board number is a fixed value, because runStoredOnce compares the stored
// columns with literals. The version tests use the same record as their sample run.
RecordedRun failedRun(quint32 boardNumber)
{
    RunRecorder::Station station;
    station.host = QStringLiteral("line-2");
    station.version = QStringLiteral("1.1.1");
    station.bootloaderPath = QStringLiteral("loader.hex");
    station.programPath = QStringLiteral("program.hex");
    station.bootloaderSha256 = QByteArray(64, 'c');
    station.programSha256 = QByteArray(64, 'd');
    // Stored as the switches column's JSON list: these two bits come back as
    // ["load","verify_program"].
    station.options = 4 | 8;
    // The record keeps a baud rate, not this factor: 8 is read back as 115200, which is 8 times
    // 14400.
    station.speedMultiplier = 8;
    station.serialAddress = 0x0801FFFC;
    PortEntry port;
    port.portName = QStringLiteral("ttyUSB3");
    port.systemLocation = QStringLiteral("/dev/ttyUSB3");
    port.vendorIdentifier = 0x10c4;
    port.productIdentifier = 0xea60;
    port.serialNumber = QStringLiteral("A7");
    RunRecorder record(station, port);
    record.start(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC));
    record.setBoardNumber(boardNumber);
    // Nothing here reports the connect step. It runs from the start of the record until this step
    // begins, so the 20 ms given here closes it, and it is stored as starting at 0 and lasting 20.
    record.follow(RunEvent::stepStarted(RunStep::LoadProgram, RunMessage(), 20));
    // The two lines are stored joined by a newline, with the value in quotes after its own line.
    // The value is also kept apart in failure_values, so both columns depend on this text.
    RunError error;
    error.lines << RunMessage("Error when checking the main program!", "Ошибка при проверке основной программы!")
                << RunMessage("Address:", "Адрес:").value(QStringLiteral("0x8000010"));
    // Times are counted from the start of the run, not of the step: failing at 120 after starting
    // at 20 gives a load step of 100 ms.
    record.follow(RunEvent::stepFailed(RunStep::LoadProgram, error, 120));
    record.finish(RunResult::Failed, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 6, 0), Qt::UTC), 130);
    return record.run();
}

// A station's run as its number is taken: its run_id, its host, its job.
RecordedRun startedRun()
{
    // A new run_id for each call lets a test tell which take caused a move, since the series
    // output names the run.
    RecordedRun run;
    run.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    run.host = QStringLiteral("host-a");
    run.version = QStringLiteral("1.1.1");
    run.startedAt = QDateTime::currentDateTimeUtc();
    run.result = QStringLiteral("passed");
    run.jobName = QStringLiteral("Thermostat rev C");
    // The same 64 characters are spelled out again in the count query of seriesMoves; change both
    // together.
    run.jobSha256 = QString(64, QLatin1Char('e'));
    return run;
}

struct Output
{
    // Stays -1 when the program did not start, crashed or ran out of time. The err field is empty
    // in those cases too, so an empty err alone does not show that the program ran.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Output records(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(VELKORA_RECORDS_EXE), arguments);
    Output output;
    // waitForFinished also returns false when the program could not be started. The kill and the
    // short wait after it keep the QProcess from being destroyed while its child still runs.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished(5000);
        return output;
    }
    output.exitCode = process.exitCode();
    output.out = process.readAllStandardOutput();
    output.err = process.readAllStandardError();
    return output;
}

// velkora-records series' lines with each move's time as @time, once it is found to lie between
// from and to (the moves' times are the station's clock's).
QString movesWithoutTimes(const QByteArray &out, const QDateTime &from, const QDateTime &to)
{
    QString text = QString::fromUtf8(out);
    static const QRegularExpression time(QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z"));
    // The search starts over from the beginning after each replacement, because the text has
    // changed length and the old offsets no longer hold. It ends because neither token put in
    // contains a digit, so each pass leaves one time fewer.
    for (QRegularExpressionMatch found = time.match(text); found.hasMatch(); found = time.match(text)) {
        const QDateTime at = QDateTime::fromString(found.captured(), Qt::ISODateWithMs);
        // The lower bound gives way by one millisecond: with from at .678, a move at .677 passes
        // and one at .676 does not. A time out of range becomes @wrong-time, so the caller's
        // comparison fails and shows the line it stood on.
        text.replace(found.capturedStart(), found.capturedLength(),
                     at >= from.addMSecs(-1) && at <= to ? QStringLiteral("@time") : QStringLiteral("@wrong-time"));
    }
    return text;
}

} // namespace

// QtTest runs the slots in the order declared, once for each row of the matching _data slot, with
// cleanup after each row. Rows share the temporary folder and the PostgreSQL server but not a
// database: each openNew makes another one.
class tst_RecordSchema : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void schema_data();
    void schema();
    void runStoredOnce_data();
    void runStoredOnce();
    void serialNumbers_data();
    void serialNumbers();
    void seriesMoves_data();
    void seriesMoves();
    void fromVersion3_data();
    void fromVersion3();
    void fromVersion4_data();
    void fromVersion4();
    void notSqlite();
    void schemaWaitsPastTheStatementBound();

private:
    // A database of the row's kind, new for each test: opened on the connection "db".
    bool openNew(const QString &kind, RecordTarget *target);
    void addKinds();

    QTemporaryDir m_dir;
    PostgresServer m_server;
    QString m_serverError;
    // Numbers the databases of both kinds, so that no name repeats within the folder or on the
    // server.
    int m_databases = 0;
};

void tst_RecordSchema::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Without the server's programs the PostgreSQL rows are skipped. With them, a server that
    // cannot be created fails here, and QtTest then runs none of the tests.
    if (!PostgresServer::binaryFolder().isEmpty())
        QVERIFY2(m_server.create(&m_serverError), qPrintable(m_serverError));
}

void tst_RecordSchema::cleanup()
{
    // The false asks for the connection without opening it. The handle is a temporary that is gone
    // before removeDatabase, which warns when a connection is still in use. A skipped row has no
    // such connection, and then both calls do nothing.
    QSqlDatabase::database(QStringLiteral("db"), false).close();
    QSqlDatabase::removeDatabase(QStringLiteral("db"));
}

void tst_RecordSchema::addKinds()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

bool tst_RecordSchema::openNew(const QString &kind, RecordTarget *target)
{
    // Lower-case letters and digits only, so the name can go into CREATE DATABASE without quotes;
    // SQL takes no bound value there.
    const QString name = QStringLiteral("records%1").arg(++m_databases);
    QString text = m_dir.filePath(name + QStringLiteral(".sqlite"));
    if (kind == QLatin1String("postgresql")) {
        if (!m_server.isRunning())
            return false;
        if (!m_server.execute(QStringLiteral("CREATE DATABASE ") + name, &m_serverError, QStringLiteral("postgres")))
            return false;
        text = m_server.socketUrl(name);
    }
    RunMessage error;
    // The target is filled in for the caller as well, who needs it to open the database again or
    // to hand its text to velkora-records.
    if (!target->parse(text, &error) || !RecordSchema::open(*target, QStringLiteral("db"), &error)) {
        // The caller gets only a bool, so the reason is written to the test log here.
        qWarning() << error.text(true);
        return false;
    }
    return true;
}

void tst_RecordSchema::schema_data()
{
    addKinds();
}

void tst_RecordSchema::schema()
{
    QFETCH(QString, kind);
    if (kind == QLatin1String("postgresql") && PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    RecordTarget target;
    QVERIFY(openNew(kind, &target));
    QSqlDatabase database = QSqlDatabase::database(QStringLiteral("db"));
    QString reason;
    QCOMPARE(RecordSchema::version(database, &reason), RecordSchema::Version);
    // Counting the rows fails if the table is missing, so this checks that each exists on either
    // kind of database without asking its catalogue.
    for (const char *table : {"runs", "run_steps", "serial_series"}) {
        QSqlQuery query(database);
        QVERIFY2(query.exec(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table)), table);
    }
    // Opened again: nothing changes.
    RunMessage refusal;
    QVERIFY2(RecordSchema::open(target, QStringLiteral("db"), &refusal), qPrintable(refusal.text(true)));
    QSqlQuery rows(database);
    // One row means that the second open neither added a version row nor replaced the table with
    // an empty one.
    QVERIFY(rows.exec(QStringLiteral("SELECT COUNT(*) FROM schema_version")) && rows.next());
    QCOMPARE(rows.value(0).toInt(), 1);

    // A database that a newer program has made is refused, in one line, and left as it was.
    QVERIFY(rows.exec(QStringLiteral("UPDATE schema_version SET version = %1").arg(RecordSchema::Version + 1)));
    // Only the number in schema_version was raised and the tables are still this version's, so the
    // refusal rests on that number alone.
    QVERIFY(!RecordSchema::open(target, QStringLiteral("db"), &refusal));
    QCOMPARE(refusal.text(true), QStringLiteral("its schema is version %1, newer than this program's %2; use a newer program")
                                     .arg(RecordSchema::Version + 1)
                                     .arg(RecordSchema::Version));
    // A second try is refused as well, so the first one did not set the version back. The same
    // message is then read in its other language.
    QVERIFY(!RecordSchema::open(target, QStringLiteral("db"), &refusal));
    QVERIFY(refusal.text(false).startsWith(QStringLiteral("его схема версии")));
}

void tst_RecordSchema::runStoredOnce_data()
{
    addKinds();
}

void tst_RecordSchema::runStoredOnce()
{
    QFETCH(QString, kind);
    if (kind == QLatin1String("postgresql") && PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    RecordTarget target;
    QVERIFY(openNew(kind, &target));
    QSqlDatabase database = QSqlDatabase::database(QStringLiteral("db"));
    const RecordedRun record = failedRun(1007);
    bool inserted = false;
    RunMessage reason;
    // A run that is already stored counts as success: the call returns true and only inserted
    // tells the two cases apart. A false return is left for real failures.
    QVERIFY2(RecordWrites::insertRun(database, record, &inserted, &reason), qPrintable(reason.text(true)));
    QVERIFY(inserted);
    // Sent again (a spool sent twice): nothing more.
    QVERIFY2(RecordWrites::insertRun(database, record, &inserted, &reason), qPrintable(reason.text(true)));
    QVERIFY(!inserted);
    // Another run from the same station with the same times is stored, so these do not make it a
    // duplicate.
    QVERIFY(RecordWrites::insertRun(database, failedRun(1008), &inserted, &reason) && inserted);

    QSqlQuery query(database);
    // The values below are read by position, so a column added here has to go at the end or the
    // indexes after it shift. The cast gives started_at as text from both databases.
    QVERIFY(query.exec(QStringLiteral(
        "SELECT station_host, port_name, usb_vendor_id, usb_product_id, adapter_serial, board_serial, serial_address, "
        "switches, baud, result, failure_step, failure_message, failure_values, blocks_written, program_sha256, "
        "CAST(started_at AS TEXT) FROM runs WHERE run_id = '%1'").arg(record.runId)));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), QStringLiteral("line-2"));
    QCOMPARE(query.value(1).toString(), QStringLiteral("ttyUSB3"));
    QCOMPARE(query.value(2).toInt(), 0x10c4);
    QCOMPARE(query.value(3).toInt(), 0xea60);
    QCOMPARE(query.value(4).toString(), QStringLiteral("A7"));
    QCOMPARE(query.value(5).toLongLong(), 1007);
    QCOMPARE(query.value(6).toLongLong(), 0x0801FFFC);
    QCOMPARE(query.value(7).toString(), QStringLiteral("[\"load\",\"verify_program\"]"));
    QCOMPARE(query.value(8).toInt(), 115200);
    QCOMPARE(query.value(9).toString(), QStringLiteral("failed"));
    QCOMPARE(query.value(10).toString(), QStringLiteral("load"));
    // The first line has no value and stands as it is; the second is followed by its value in
    // quotes.
    QCOMPARE(query.value(11).toString(), QStringLiteral("Error when checking the main program!\nAddress: \"0x8000010\""));
    QCOMPARE(query.value(12).toString(), QStringLiteral("[\"0x8000010\"]"));
    QCOMPARE(query.value(13).toLongLong(), 0LL); // the load ran and wrote no block
    QCOMPARE(query.value(14).toString(), QString(64, QLatin1Char('d')));
    // Only the day is compared, so the check does not depend on how each database writes the time
    // of day after it.
    QVERIFY2(query.value(15).toString().startsWith(QStringLiteral("2026-01-02")), qPrintable(query.value(15).toString()));

    QVERIFY(query.exec(QStringLiteral("SELECT step, start_ms, duration_ms, result FROM run_steps WHERE run_id = '%1' "
                                      "ORDER BY start_ms").arg(record.runId)));
    QStringList steps;
    while (query.next())
        steps << QStringLiteral("%1 %2+%3 %4").arg(query.value(0).toString()).arg(query.value(1).toLongLong())
                     .arg(query.value(2).toLongLong()).arg(query.value(3).toString());
    // Connect runs from 0 to 20 and passes because the next step began; load runs from 20 to 120
    // and keeps the failure.
    QCOMPARE(steps, QStringList({"connect 0+20 passed", "load 20+100 failed"}));
    // Three inserts, two rows: the repeated one left nothing behind.
    QVERIFY(query.exec(QStringLiteral("SELECT COUNT(*) FROM runs")) && query.next());
    QCOMPARE(query.value(0).toInt(), 2);
}

void tst_RecordSchema::serialNumbers_data()
{
    addKinds();
}

void tst_RecordSchema::serialNumbers()
{
    QFETCH(QString, kind);
    if (kind == QLatin1String("postgresql") && PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    RecordTarget target;
    QVERIFY(openNew(kind, &target));
    QSqlDatabase database = QSqlDatabase::database(QStringLiteral("db"));
    RunMessage reason;
    // Puts the three outcomes into one number that QCOMPARE can check: the number taken, -2 for a
    // series that is used up, -1 for any other failure. It has to be 64 bits wide, since a serial
    // number may be as high as 4294967295 and must not be mistaken for a negative code. The
    // message stays in reason after the call.
    const auto take = [&](const QString &series, quint32 first) {
        quint32 number = 0;
        bool exhausted = false;
        if (!RecordWrites::takeSerialNumber(database, series, first, &number, &exhausted, &reason))
            return exhausted ? qint64(-2) : qint64(-1);
        return qint64(number);
    };
    // A series starts at the first number given, then counts on; series are apart.
    QCOMPARE(take(QStringLiteral("default"), 1000), 1000);
    // The number given is the larger of the series' next number and the first number asked for:
    // here next is 1001 and 1000 is asked for, so 1001 is given.
    QCOMPARE(take(QStringLiteral("default"), 1000), 1001);
    QCOMPARE(take(QStringLiteral("rev-b"), 5), 5);
    // Never below the first number on the command line; a lower one does not go back.
    QCOMPARE(take(QStringLiteral("default"), 5000), 5000);
    QCOMPARE(take(QStringLiteral("default"), 1000), 5001);
    // The last 32-bit number, then none.
    QCOMPARE(take(QStringLiteral("top"), 0xFFFFFFFF), qint64(0xFFFFFFFF));
    QCOMPARE(take(QStringLiteral("top"), 0xFFFFFFFF), qint64(-2));
    // The message was set by the refused take just above, through the lambda's reference to
    // reason.
    QCOMPARE(reason.text(true), QStringLiteral("every 32-bit number of the series \"top\" has been given"));
    QCOMPARE(reason.text(false), QStringLiteral("все 32-битные номера серии \"top\" уже выданы"));
    QSqlQuery query(database);
    QVERIFY(query.exec(QStringLiteral("SELECT next FROM serial_series WHERE name = 'top'")) && query.next());
    // After the last number is given, next stands at 4294967296, one more than 32 bits can hold,
    // and the refused take has not moved it. The column therefore needs a 64-bit type.
    QCOMPARE(query.value(0).toLongLong(), qint64(1) << 32);
}

void tst_RecordSchema::seriesMoves_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QList<quint32>>("firsts"); // the first numbers of the takes, one after another
    QTest::addColumn<QString>("shown");         // velkora-records series; @run: the last take's run_id

    for (const QString &kind : {QStringLiteral("sqlite"), QStringLiteral("postgresql")}) {
        // Adds the kind itself, so each row below gives only the other two columns. The reference
        // return type must be written out: a deduced one would return by value, and QTestData
        // cannot be copied.
        const auto row = [&kind](const char *name) -> QTestData & {
            return QTest::newRow(qPrintable(kind + QStringLiteral(": ") + QLatin1String(name))) << kind;
        };
        // Made now at its first number: nothing moved.
        row("a new series") << QList<quint32> {5000} << QStringLiteral("default: next 5001\n");
        // The takes give 1000, 1001 and 1002. A first number at or below next changes nothing, so
        // no move is shown.
        row("first below next") << QList<quint32> {1000, 1000, 500} << QStringLiteral("default: next 1003\n");
        // Next is already 1001 when 1001 is asked for; no number is passed over, so this is no
        // move either.
        row("first equal to next") << QList<quint32> {1000, 1001} << QStringLiteral("default: next 1002\n");
        // The first take leaves next at 1001 and the second asks for 5000. The move runs from the
        // number that would have been given to the one that was, and next then shows 5001.
        row("first above next") << QList<quint32> {1000, 5000}
                                << QStringLiteral("default: next 5001\n"
                                                  "  @time moved from 1001 to 5000 by a first number of 5000 (station host-a, run @run)\n");
    }
}

void tst_RecordSchema::seriesMoves()
{
    QFETCH(QString, kind);
    QFETCH(QList<quint32>, firsts);
    QFETCH(QString, shown);
    if (kind == QLatin1String("postgresql") && PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    RecordTarget target;
    QVERIFY(openNew(kind, &target));
    QSqlDatabase database = QSqlDatabase::database(QStringLiteral("db"));
    const QDateTime from = QDateTime::currentDateTimeUtc();
    RecordedRun started;
    for (quint32 first : firsts) {
        // Overwritten on each pass, so after the loop it holds the last take's run, the one that
        // @run stands for.
        started = startedRun();
        quint32 number = 0;
        bool exhausted = false;
        RunMessage reason;
        // With a run passed in, the take also leaves a row in runs for the number; the count at
        // the end of this test relies on it.
        QVERIFY2(RecordWrites::takeSerialNumber(database, QStringLiteral("default"), first, &number, &exhausted, &reason, &started),
                 qPrintable(reason.text(true)));
    }
    const QDateTime to = QDateTime::currentDateTimeUtc();
    // Another series, and the series asked for by name: its own moves only.
    quint32 number = 0;
    bool exhausted = false;
    RunMessage reason;
    // Taken without a run, so it adds nothing to the rows counted below. Its next number becomes
    // 8.
    QVERIFY(RecordWrites::takeSerialNumber(database, QStringLiteral("rev-b"), 7, &number, &exhausted, &reason));

    const Output named = records({QStringLiteral("series"), target.text(), QStringLiteral("--series"), QStringLiteral("default")});
    QCOMPARE(named.err, QByteArray());
    QCOMPARE(named.exitCode, 0);
    QCOMPARE(movesWithoutTimes(named.out, from, to), QString(shown).replace(QLatin1String("@run"), started.runId));
    const Output all = records({QStringLiteral("series"), target.text()});
    QCOMPARE(all.exitCode, 0);
    // Both outputs come from the same unchanged database, so the part for default can be compared
    // with its times left in. The series are listed with default before rev-b.
    QCOMPARE(all.out, named.out + "rev-b: next 8\n");
    // The row each number left carries the station's job.
    QSqlQuery rows(database);
    QVERIFY(rows.exec(QStringLiteral("SELECT COUNT(*) FROM runs WHERE job_name = 'Thermostat rev C' AND job_sha256 = '%1'")
                          .arg(QString(64, QLatin1Char('e'))))
            && rows.next());
    QCOMPARE(rows.value(0).toInt(), firsts.size());
}

void tst_RecordSchema::fromVersion3_data()
{
    addKinds();
}

void tst_RecordSchema::fromVersion3()
{
    QFETCH(QString, kind);
    if (kind == QLatin1String("postgresql") && PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    // A record of version 3, as a station of that version left it: a numbered run of a series, its
    // steps, the series; no job columns, no moves.
    RecordTarget target;
    QVERIFY(openNew(kind, &target));
    QSqlDatabase database = QSqlDatabase::database(QStringLiteral("db"));
    RecordedRun run = failedRun(1007);
    run.series = QStringLiteral("rev-b");
    bool inserted = false;
    RunMessage reason;
    QVERIFY2(RecordWrites::insertRun(database, run, &inserted, &reason) && inserted, qPrintable(reason.text(true)));
    // The series is set past the run's own number, so that its next is 1008, as the reader shows
    // below.
    QVERIFY(RecordWrites::advanceSeries(database, QStringLiteral("rev-b"), 1007, &reason));
    {
        // The block destroys the query before another process or a migration uses the database, so
        // no statement of this connection is left open on it.
        QSqlQuery query(database);
        // openNew always builds the current schema, so the old one is reached by taking away what
        // came later. A new table, column or index in the schema has to be removed here too, or
        // the migration would meet something that already exists. The indexes go before the
        // columns because SQLite refuses to drop a column that an index uses.
        for (const char *statement : {"DROP TABLE run_data", "DROP TABLE provisioning_rows", "DROP TABLE provisioning_lists",
                                      "ALTER TABLE serial_series DROP COLUMN last_number",
                                      "DROP INDEX runs_label", "DROP INDEX runs_operator", "DROP INDEX runs_job",
                                      "ALTER TABLE runs DROP COLUMN label", "ALTER TABLE runs DROP COLUMN operator_name",
                                      "ALTER TABLE runs DROP COLUMN station_user",
                                      "DROP TABLE serial_series_moves", "ALTER TABLE runs DROP COLUMN job_name",
                                      "ALTER TABLE runs DROP COLUMN job_sha256", "UPDATE schema_version SET version = 3"})
            QVERIFY2(query.exec(QLatin1String(statement)), qPrintable(statement + QStringLiteral(": ") + query.lastError().text()));
    }

    // Read as it is, never migrated by a reader.
    const Output before = records({QStringLiteral("find"), target.text(), QStringLiteral("--json")});
    QCOMPARE(before.err, QByteArray());
    // The database holds one run, so the whole output is one JSON object. Fields that version 3
    // has no columns for must read back as they are in a run that never set them.
    QCOMPARE(QJsonDocument::fromJson(before.out).object(), run.toJson());
    const Output seriesBefore = records({QStringLiteral("series"), target.text()});
    QCOMPARE(seriesBefore.err, QByteArray());
    QCOMPARE(seriesBefore.out, QByteArray("rev-b: next 1008\n"));
    QString why;
    // Still 3 after two reads by the program: reading did not migrate it.
    QCOMPARE(RecordSchema::version(database, &why), 3);

    // A writer brings it to this version: the runs kept, the same read back, and moves recorded.
    QVERIFY2(RecordSchema::open(target, QStringLiteral("db"), &reason), qPrintable(reason.text(true)));
    QCOMPARE(RecordSchema::version(database, &why), RecordSchema::Version);
    const Output after = records({QStringLiteral("find"), target.text(), QStringLiteral("--json")});
    QCOMPARE(after.err, QByteArray());
    // Compared byte for byte, so the migration may not change even the order or the form of the
    // fields.
    QCOMPARE(after.out, before.out);
    const QDateTime from = QDateTime::currentDateTimeUtc();
    const RecordedRun started = startedRun();
    quint32 number = 0;
    bool exhausted = false;
    // Next was 1008 and 2000 is asked for, so this is a move. It needs the moves table, which the
    // database did not have before the migration.
    QVERIFY2(RecordWrites::takeSerialNumber(database, QStringLiteral("rev-b"), 2000, &number, &exhausted, &reason, &started),
             qPrintable(reason.text(true)));
    QCOMPARE(number, 2000u);
    const Output seriesAfter = records({QStringLiteral("series"), target.text()});
    QCOMPARE(seriesAfter.err, QByteArray());
    QCOMPARE(movesWithoutTimes(seriesAfter.out, from, QDateTime::currentDateTimeUtc()),
             QStringLiteral("rev-b: next 2001\n  @time moved from 1008 to 2000 by a first number of 2000 (station host-a, run %1)\n")
                 .arg(started.runId));
}

void tst_RecordSchema::fromVersion4_data()
{
    addKinds();
}

void tst_RecordSchema::fromVersion4()
{
    QFETCH(QString, kind);
    if (kind == QLatin1String("postgresql") && PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    // A record of version 4, as a station of that version left it: a run of a job, no labels.
    RecordTarget target;
    QVERIFY(openNew(kind, &target));
    QSqlDatabase database = QSqlDatabase::database(QStringLiteral("db"));
    RecordedRun run = failedRun(1007);
    // The job columns already existed in version 4, so the run carries a job here, and it must
    // survive the migration.
    run.jobName = QStringLiteral("Thermostat rev C");
    run.jobSha256 = QString(64, QLatin1Char('e'));
    bool inserted = false;
    RunMessage reason;
    QVERIFY2(RecordWrites::insertRun(database, run, &inserted, &reason) && inserted, qPrintable(reason.text(true)));
    {
        QSqlQuery query(database);
        // The list is shorter than for version 3: the job columns and the moves table stay. The
        // index runs_job still goes, although the column job_name is kept.
        for (const char *statement : {"DROP TABLE run_data", "DROP TABLE provisioning_rows", "DROP TABLE provisioning_lists",
                                      "ALTER TABLE serial_series DROP COLUMN last_number",
                                      "DROP INDEX runs_label", "DROP INDEX runs_operator", "DROP INDEX runs_job",
                                      "ALTER TABLE runs DROP COLUMN label", "ALTER TABLE runs DROP COLUMN operator_name",
                                      "ALTER TABLE runs DROP COLUMN station_user", "UPDATE schema_version SET version = 4"})
            QVERIFY2(query.exec(QLatin1String(statement)), qPrintable(statement + QStringLiteral(": ") + query.lastError().text()));
    }

    // Read as it is: a label matches no run of it, its summary has no boards, a job's filter works.
    const Output before = records({QStringLiteral("find"), target.text(), QStringLiteral("--json")});
    QCOMPARE(before.err, QByteArray());
    QCOMPARE(QJsonDocument::fromJson(before.out).object(), run.toJson());
    // The label column does not exist at this point, yet asking for a label must give an ordinary
    // empty answer, not an SQL error on stderr.
    const Output noLabel = records({QStringLiteral("find"), target.text(), QStringLiteral("--label"), QStringLiteral("B-1")});
    QCOMPARE(noLabel.err, QByteArray());
    QCOMPARE(noLabel.out, QByteArray("No run matches.\n"));
    const Output summaryBefore = records({QStringLiteral("summary"), target.text(), QStringLiteral("--by"), QStringLiteral("job"),
                                          QStringLiteral("--job"), QStringLiteral("Thermostat rev C")});
    QCOMPARE(summaryBefore.err, QByteArray());
    QVERIFY2(summaryBefore.out.startsWith("job               runs  passed  failed  interrupted  yield  median"),
             summaryBefore.out.constData());
    // The leading newline ties the match to the start of a row. The one run failed, so the row
    // reads 1 run, 0 passed, 1 failed, 0 interrupted and a yield of 0.0%.
    QVERIFY2(summaryBefore.out.contains("\nThermostat rev C     1       0       1            0   0.0%"), summaryBefore.out.constData());
    QString why;
    QCOMPARE(RecordSchema::version(database, &why), 4);

    // A writer brings it to this version: the run kept and read back the same; a labelled run
    // by an operator is kept with them and found by its label.
    QVERIFY2(RecordSchema::open(target, QStringLiteral("db"), &reason), qPrintable(reason.text(true)));
    QCOMPARE(RecordSchema::version(database, &why), RecordSchema::Version);
    const Output after = records({QStringLiteral("find"), target.text(), QStringLiteral("--json")});
    QCOMPARE(after.err, QByteArray());
    QCOMPARE(after.out, before.out);
    RecordedRun labelled = failedRun(1008);
    labelled.label = QStringLiteral("B-1");
    labelled.operatorName = QStringLiteral("Ivanova");
    labelled.osUser = QStringLiteral("line");
    QVERIFY2(RecordWrites::insertRun(database, labelled, &inserted, &reason) && inserted, qPrintable(reason.text(true)));
    const Output found = records({QStringLiteral("find"), target.text(), QStringLiteral("--label"), QStringLiteral("B-1"),
                                  QStringLiteral("--json")});
    QCOMPARE(found.err, QByteArray());
    // Two runs are stored now. If the label let both through, the output would not parse to this
    // one object.
    QCOMPARE(QJsonDocument::fromJson(found.out).object(), labelled.toJson());
    // Guards the comparison above, which would also hold if the operator were missing from both
    // sides.
    QCOMPARE(labelled.toJson().value(QStringLiteral("operator")).toString(), QStringLiteral("Ivanova"));
}

void tst_RecordSchema::notSqlite()
{
    const QString path = m_dir.filePath(QStringLiteral("notes.db"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The bytes do not begin with SQLite's file header. SQLite opens such a file without complaint
    // and reports it only when a statement first reads it, so the error comes from the schema's
    // work, not from opening the connection.
    file.write(QByteArray(4096, 'x'));
    file.close();
    RecordTarget target;
    RunMessage refusal;
    // The path itself is accepted as a target; the refusal has to come from RecordSchema::open.
    QVERIFY(target.parse(path, &refusal));
    QVERIFY(!RecordSchema::open(target, QStringLiteral("db"), &refusal));
    const QString reason = refusal.text(true);
    QVERIFY2(reason.contains(QStringLiteral("not a database")), qPrintable(reason));
    QVERIFY(!reason.contains(QLatin1Char('\n')));
    QFile kept(path);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The file belongs to someone else, so a refused open must leave every byte of it in place.
    QCOMPARE(kept.readAll(), QByteArray(4096, 'x'));
}

void tst_RecordSchema::schemaWaitsPastTheStatementBound()
{
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    QVERIFY(m_server.execute(QStringLiteral("CREATE DATABASE migrating"), &m_serverError, QStringLiteral("postgres")));
    // Another station creating or migrating the schema (minutes on a year's record) holds its lock.
    QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("holder"));
    {
        RecordTarget server;
        RunMessage error;
        QVERIFY(server.parse(m_server.socketUrl(QStringLiteral("migrating")), &error));
        // This connection is set up by hand from the parsed target, without RecordSchema::open,
        // which would create the schema and take the lock for itself.
        holder.setDatabaseName(server.database());
        holder.setHostName(server.host());
        holder.setPort(server.port());
        holder.setUserName(server.user());
        QVERIFY2(holder.open(), qPrintable(holder.lastError().text()));
        QSqlQuery lock(holder);
        // The lock belongs to the session, not to the query or a transaction. It stays held after
        // this block ends, until it is unlocked on this connection or the connection closes.
        QVERIFY(lock.exec(QStringLiteral("SELECT pg_advisory_lock(%1)").arg(RecordSchema::SchemaLockKey)));
    }

    // A station whose statements are bounded far below that waits for it, within lock_timeout.
    std::atomic<bool> ended {false};
    bool opened = false;
    QString why;
    // The thread makes, uses and removes its own connection, because Qt allows a connection to be
    // used only in the thread that created it. From here until join no QVERIFY may be used: it
    // would return from the test and destroy a running std::thread, which ends the whole process.
    std::thread opener([&]() {
        RecordTarget target;
        RunMessage error;
        {
            opened = target.parse(m_server.socketUrl(QStringLiteral("migrating")) + QStringLiteral("?statement_timeout=300ms"), &error)
                     && RecordSchema::open(target, QStringLiteral("opener"), &error);
            QSqlDatabase::database(QStringLiteral("opener"), false).close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("opener"));
        why = error.text(true);
        ended = true;
    });
    QSqlQuery waiting(holder);
    QDeadlineTimer seen(60000);
    bool isWaiting = false;
    // Stops as well when the opener ends early or the minute is over; the checks after join tell
    // these cases apart.
    while (!isWaiting && !ended && !seen.hasExpired()) {
        // The server lists a session blocked on an advisory lock with this wait event. The holder
        // has the lock and does not wait for it, so a row found in this database is the opener.
        isWaiting = waiting.exec(QStringLiteral("SELECT 1 FROM pg_stat_activity WHERE wait_event = 'advisory' "
                                                "AND datname = 'migrating'"))
                    && waiting.next();
        if (!isWaiting)
            QThread::msleep(20);
    }
    // Held for five times the statements' bound from when its wait is seen, then let go.
    QDeadlineTimer held(1500);
    while (!ended && !held.hasExpired())
        QThread::msleep(20);
    // Read before the lock is released; afterwards the opener is meant to end, and that could no
    // longer be told from giving up too early.
    const bool endedWhileHeld = ended;
    const bool unlocked = waiting.exec(QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(RecordSchema::SchemaLockKey));
    // Without this, join would sit until the opener's own lock timeout ran out.
    if (!unlocked)
        holder.close(); // the lock goes with its session
    opener.join();
    holder.close();
    // Drops the last handle on the connection, so that removeDatabase does not find it in use.
    holder = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    // The checks stand here because the thread has been joined and the connections are closed, so
    // a failure can return from the test without leaving anything behind.
    QVERIFY(isWaiting);
    QVERIFY2(!endedWhileHeld, qPrintable(why));
    QVERIFY2(opened, qPrintable(why));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because the class with Q_OBJECT is declared in a source file.
QTEST_GUILESS_MAIN(tst_RecordSchema)
#include "tst_recordschema.moc"
