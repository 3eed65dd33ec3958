// The record database's schema and writes, on an SQLite file and on a PostgreSQL server of the test's own.

#include <QtTest>

#include <QSqlDatabase>
#include <QSqlQuery>

#include "records/RecordSchema.h"
#include "records/RecordTarget.h"
#include "station/RunRecorder.h"
#include "support/PostgresServer.h"

namespace {

RecordedRun failedRun(quint32 boardNumber)
{
    RunRecorder::Station station;
    station.host = QStringLiteral("line-2");
    station.version = QStringLiteral("1.1.1");
    station.bootloaderPath = QStringLiteral("loader.hex");
    station.programPath = QStringLiteral("program.hex");
    station.bootloaderSha256 = QByteArray(64, 'c');
    station.programSha256 = QByteArray(64, 'd');
    station.options = 4 | 8;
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
    record.stepStarted(RunStep::LoadProgram, 20);
    RunError error;
    error.lines << RunMessage("Error when checking the main program!", "Ошибка при проверке основной программы!")
                << RunMessage("Address:", "Адрес:").value(QStringLiteral("0x8000010"));
    record.stepFailed(RunStep::LoadProgram, error, 120);
    record.finish(RunRecorder::Result::Failed, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 6, 0), Qt::UTC), 130);
    return record.run();
}

} // namespace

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
    void notSqlite();

private:
    // A database of the row's kind, new for each test: opened on the connection "db".
    bool openNew(const QString &kind, RecordTarget *target);
    void addKinds();

    QTemporaryDir m_dir;
    PostgresServer m_server;
    QString m_serverError;
    int m_databases = 0;
};

void tst_RecordSchema::initTestCase()
{
    QVERIFY(m_dir.isValid());
    if (!PostgresServer::binaryFolder().isEmpty())
        QVERIFY2(m_server.create(&m_serverError), qPrintable(m_serverError));
}

void tst_RecordSchema::cleanup()
{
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
    if (!target->parse(text, &error) || !RecordSchema::open(*target, QStringLiteral("db"), &error)) {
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
    for (const char *table : {"runs", "run_steps", "serial_series"}) {
        QSqlQuery query(database);
        QVERIFY2(query.exec(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table)), table);
    }
    // Opened again: nothing changes.
    RunMessage refusal;
    QVERIFY2(RecordSchema::open(target, QStringLiteral("db"), &refusal), qPrintable(refusal.text(true)));
    QSqlQuery rows(database);
    QVERIFY(rows.exec(QStringLiteral("SELECT COUNT(*) FROM schema_version")) && rows.next());
    QCOMPARE(rows.value(0).toInt(), 1);

    // A database that a newer program has made is refused, in one line, and left as it was.
    QVERIFY(rows.exec(QStringLiteral("UPDATE schema_version SET version = %1").arg(RecordSchema::Version + 1)));
    QVERIFY(!RecordSchema::open(target, QStringLiteral("db"), &refusal));
    QCOMPARE(refusal.text(true), QStringLiteral("its schema is version %1, newer than this program's %2; use a newer program")
                                     .arg(RecordSchema::Version + 1)
                                     .arg(RecordSchema::Version));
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
    QVERIFY2(RecordSchema::insertRun(database, record, &inserted, &reason), qPrintable(reason.text(true)));
    QVERIFY(inserted);
    // Sent again (a spool sent twice): nothing more.
    QVERIFY2(RecordSchema::insertRun(database, record, &inserted, &reason), qPrintable(reason.text(true)));
    QVERIFY(!inserted);
    QVERIFY(RecordSchema::insertRun(database, failedRun(1008), &inserted, &reason) && inserted);

    QSqlQuery query(database);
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
    QCOMPARE(query.value(11).toString(), QStringLiteral("Error when checking the main program!\nAddress: \"0x8000010\""));
    QCOMPARE(query.value(12).toString(), QStringLiteral("[\"0x8000010\"]"));
    QCOMPARE(query.value(13).toLongLong(), 0LL); // the load ran and wrote no block
    QCOMPARE(query.value(14).toString(), QString(64, QLatin1Char('d')));
    QVERIFY2(query.value(15).toString().startsWith(QStringLiteral("2026-01-02")), qPrintable(query.value(15).toString()));

    QVERIFY(query.exec(QStringLiteral("SELECT step, start_ms, duration_ms, result FROM run_steps WHERE run_id = '%1' "
                                      "ORDER BY start_ms").arg(record.runId)));
    QStringList steps;
    while (query.next())
        steps << QStringLiteral("%1 %2+%3 %4").arg(query.value(0).toString()).arg(query.value(1).toLongLong())
                     .arg(query.value(2).toLongLong()).arg(query.value(3).toString());
    QCOMPARE(steps, QStringList({"connect 0+20 passed", "load 20+100 failed"}));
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
    const auto take = [&](const QString &series, quint32 first) {
        quint32 number = 0;
        bool exhausted = false;
        if (!RecordSchema::takeSerialNumber(database, series, first, &number, &exhausted, &reason))
            return exhausted ? qint64(-2) : qint64(-1);
        return qint64(number);
    };
    // A series starts at the first number given, then counts on; series are apart.
    QCOMPARE(take(QStringLiteral("default"), 1000), 1000);
    QCOMPARE(take(QStringLiteral("default"), 1000), 1001);
    QCOMPARE(take(QStringLiteral("rev-b"), 5), 5);
    // Never below the first number on the command line; a lower one does not go back.
    QCOMPARE(take(QStringLiteral("default"), 5000), 5000);
    QCOMPARE(take(QStringLiteral("default"), 1000), 5001);
    // The last 32-bit number, then none.
    QCOMPARE(take(QStringLiteral("top"), 0xFFFFFFFF), qint64(0xFFFFFFFF));
    QCOMPARE(take(QStringLiteral("top"), 0xFFFFFFFF), qint64(-2));
    QCOMPARE(reason.text(true), QStringLiteral("every 32-bit number of the series \"top\" has been given"));
    QCOMPARE(reason.text(false), QStringLiteral("все 32-битные номера серии \"top\" уже выданы"));
    QSqlQuery query(database);
    QVERIFY(query.exec(QStringLiteral("SELECT next FROM serial_series WHERE name = 'top'")) && query.next());
    QCOMPARE(query.value(0).toLongLong(), qint64(1) << 32);
}

void tst_RecordSchema::notSqlite()
{
    const QString path = m_dir.filePath(QStringLiteral("notes.db"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    RecordTarget target;
    RunMessage refusal;
    QVERIFY(target.parse(path, &refusal));
    QVERIFY(!RecordSchema::open(target, QStringLiteral("db"), &refusal));
    const QString reason = refusal.text(true);
    QVERIFY2(reason.contains(QStringLiteral("not a database")), qPrintable(reason));
    QVERIFY(!reason.contains(QLatin1Char('\n')));
    QFile kept(path);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray(4096, 'x'));
}

QTEST_GUILESS_MAIN(tst_RecordSchema)
#include "tst_recordschema.moc"
