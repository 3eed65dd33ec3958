// velkora-records, the real executable, on a small record of eight runs of two stations over three
// days (tests/records/runs.jsonl): runs with and without a run_id, every result, a board programmed
// twice, a run without an adapter serial number. The same record imported into SQLite and into a
// PostgreSQL server of the test's own answers the same. A shift of 24 labelled boards
// (tests/records/shift.jsonl: two jobs, two operators, boards failed and run again, runs
// interrupted and one the station never ended) is counted as the line counts it.

#include <QtTest>

#include <QSqlDatabase>
#include <QSqlQuery>

#include "hex/IntelHexWriter.h"
#include "support/BoardProcess.h"
#include "support/CommandRun.h"
#include "support/PostgresServer.h"
#include "support/StationProcess.h"
#include "support/TestFixture.h"

#include <unistd.h>

namespace {

const QString Fixture = QStringLiteral(VELKORA_SOURCE_DIR "/tests/records/runs.jsonl");
const QString ShiftFixture = QStringLiteral(VELKORA_SOURCE_DIR "/tests/records/shift.jsonl");

using Result = CommandRun;

Result records(const QStringList &arguments, const QStringList &wrapper = QStringList())
{
    return CommandRun::run(QStringLiteral(VELKORA_RECORDS_EXE), arguments, 60000, wrapper);
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QList<QByteArray> fixtureLines()
{
    QList<QByteArray> lines = fileBytes(Fixture).split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

// The "start" of each JSON line, in order.
QStringList starts(const QByteArray &jsonLines)
{
    QStringList found;
    for (const QByteArray &line : jsonLines.split('\n')) {
        if (!line.isEmpty())
            found << QJsonDocument::fromJson(line).object().value(QStringLiteral("start")).toString();
    }
    return found;
}

} // namespace

class tst_Records : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void importTwice_data();
    void importTwice();
    void importRefusesWhatNoStationWrites_data();
    void importRefusesWhatNoStationWrites();
    void stationsOwnRecord_data();
    void stationsOwnRecord();
    void findTable();
    void findFilters_data();
    void findFilters();
    void findJsonKeepsTheLine();
    void recordBeingWritten();
    void summary_data();
    void summary();
    void shiftSummary_data();
    void shiftSummary();
    void shiftSummaryFormats_data();
    void shiftSummaryFormats();
    void boardHistory();
    void exportFile_data();
    void exportFile();
    void exportFailureKeepsTheOldFile();
    void refusals_data();
    void refusals();
    void stepsKeepTheirOrder();
    void readersRead_data();
    void readersRead();
    void readOnlyCopy();

private:
    // A new, empty PostgreSQL database of the test server's, as a record URL; empty when none.
    QString newPostgresql();

    PostgresServer m_server;
    QString m_serverError;
    QTemporaryDir m_folder;
    // The fixture imported, for the golden tables on every kind of record.
    QMap<QString, QString> m_imported;
    // The shift's, the same way.
    QMap<QString, QString> m_shift;
    int m_databases = 0;
};

QString tst_Records::newPostgresql()
{
    const QString name = QStringLiteral("empty%1").arg(++m_databases);
    if (!m_server.isRunning() || !m_server.execute(QStringLiteral("CREATE DATABASE ") + name, &m_serverError, QStringLiteral("postgres")))
        return QString();
    return m_server.socketUrl(name);
}

void tst_Records::stepsKeepTheirOrder()
{
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    // Steps that start in the same millisecond, in the order they ran (which no sort gives back),
    // through SQLite, then PostgreSQL, and out again: the same runs, the same steps, in that order.
    QTemporaryDir folder;
    QList<QByteArray> lines = fixtureLines();
    QJsonObject first = QJsonDocument::fromJson(lines.first()).object();
    QJsonArray steps;
    for (const char *name : {"connect", "synchronize", "set-exchange-rate", "load-bootloader", "identify-bootloader", "erase",
                             "load", "verify", "run"}) {
        QJsonObject step;
        step.insert(QStringLiteral("step"), QLatin1String(name));
        step.insert(QStringLiteral("startMs"), steps.size() < 4 ? 0 : 40);
        step.insert(QStringLiteral("durationMs"), 0);
        step.insert(QStringLiteral("result"), QStringLiteral("passed"));
        steps.append(step);
    }
    first.insert(QStringLiteral("steps"), steps);
    lines.first() = QJsonDocument(first).toJson(QJsonDocument::Compact);
    const QString source = folder.filePath(QStringLiteral("source.jsonl"));
    QVERIFY(TestFixture::writeFile(source, lines.join('\n') + '\n'));
    const QByteArray expected = records({QStringLiteral("export"), source, QStringLiteral("--format"), QStringLiteral("jsonl")}).out;
    QVERIFY(expected.contains("\"step\":\"identify-bootloader\"},{\"durationMs\":0,\"result\":\"passed\",\"startMs\":40,\"step\":\"erase\""));

    const QString sqlite = QStringLiteral("sqlite:") + folder.filePath(QStringLiteral("line.sqlite"));
    const QString postgresql = newPostgresql();
    QVERIFY2(!postgresql.isEmpty(), qPrintable(m_serverError));
    QString from = source;
    for (const QString &into : {sqlite, postgresql}) {
        const Result imported = records({QStringLiteral("import"), from, QStringLiteral("--into"), into});
        QCOMPARE(imported.err, QByteArray());
        const QString exported = folder.filePath(QStringLiteral("export%1.jsonl").arg(into == sqlite ? 1 : 2));
        const Result done = records({QStringLiteral("export"), into, QStringLiteral("--format"), QStringLiteral("jsonl"),
                                     QStringLiteral("--output"), exported});
        QCOMPARE(done.err, QByteArray());
        QCOMPARE(fileBytes(exported), expected);
        from = exported;
    }
}

void tst_Records::readOnlyCopy()
{
    // A write-ahead-log record copied onto read-only media (a read-only bind mount: a folder's mode
    // would not stop root), asked as the original is: the same answers.
    QTemporaryDir folder;
    const QString original = folder.filePath(QStringLiteral("line.sqlite"));
    const QString mounted = folder.filePath(QStringLiteral("media"));
    const QString copyFolder = folder.filePath(QStringLiteral("copy"));
    QVERIFY(QDir().mkpath(mounted) && QDir().mkpath(copyFolder));
    const Result made = records({QStringLiteral("import"), Fixture, QStringLiteral("--into"), QStringLiteral("sqlite:") + original,
                                 QStringLiteral("--series"), QStringLiteral("rev-b")});
    QCOMPARE(made.exitCode, 0);
    QVERIFY(!QFile::exists(original + QStringLiteral("-wal")));
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("mode"));
    {
        QSqlDatabase database = QSqlDatabase::database(QStringLiteral("mode"), false);
        database.setDatabaseName(original);
        QVERIFY(database.open());
        QSqlQuery mode(database);
        QVERIFY(mode.exec(QStringLiteral("PRAGMA journal_mode")) && mode.next());
        QCOMPARE(mode.value(0).toString(), QStringLiteral("wal"));
        mode.finish();
        database.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("mode"));
    QVERIFY(QFile::copy(original, copyFolder + QStringLiteral("/line.sqlite")));
    bool bound = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("--bind"), copyFolder, mounted}) == 0;
    const auto unmount = qScopeGuard([&] {
        if (bound)
            QProcess::execute(QStringLiteral("umount"), {mounted});
    });
    const bool readOnly = bound && QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro,bind"), mounted}) == 0;
    QString copy = mounted + QStringLiteral("/line.sqlite");
    if (!readOnly) {
        if (::geteuid() == 0)
            QSKIP("No read-only bind mount here (mount --bind, mount -o remount,ro,bind), and root writes any folder");
        // Not root: a folder and file without write permission are read-only media to this process.
        copy = copyFolder + QStringLiteral("/line.sqlite");
        QVERIFY(QFile::setPermissions(copy, QFileDevice::ReadOwner));
        QVERIFY(QFile::setPermissions(copyFolder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    QVERIFY(!QFileInfo(copy).isWritable());
    const QList<QStringList> questions {{"find"}, {"find", "--json"}, {"summary", "--by", "station"}, {"series"},
                                        {"export", "--format", "csv"}};
    for (const QStringList &question : questions) {
        const Result asked = records(question + QStringList {QStringLiteral("sqlite:") + original});
        const Result ofCopy = records(question + QStringList {QStringLiteral("sqlite:") + copy});
        QVERIFY2(ofCopy.exitCode == 0, ofCopy.err.constData());
        QCOMPARE(asked.exitCode, 0);
        QVERIFY(!asked.out.isEmpty());
        QCOMPARE(ofCopy.out, asked.out);
    }
    QVERIFY(!QFile::exists(copy + QStringLiteral("-shm")));
    if (!readOnly)
        QFile::setPermissions(copyFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void tst_Records::readersRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

void tst_Records::readersRead()
{
    // find, summary and export read: a database that is not a record is refused in one line and
    // left as it was, never given the record's tables.
    QFETCH(QString, kind);
    QTemporaryDir folder;
    QString record = QStringLiteral("sqlite:") + folder.filePath(QStringLiteral("notes.sqlite"));
    const QString notes = folder.filePath(QStringLiteral("notes.sqlite"));
    if (kind == QLatin1String("postgresql")) {
        if (PostgresServer::binaryFolder().isEmpty())
            QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
        record = newPostgresql();
        QVERIFY2(!record.isEmpty(), qPrintable(m_serverError));
    } else {
        // An SQLite file of something else.
        const Result made = records({QStringLiteral("import"), Fixture, QStringLiteral("--into"),
                                     QStringLiteral("sqlite:") + folder.filePath(QStringLiteral("record.sqlite"))});
        QCOMPARE(made.exitCode, 0);
        QVERIFY(QFile::copy(folder.filePath(QStringLiteral("record.sqlite")), notes));
        // Read-only: a reader reads it as it is.
        QVERIFY(QFile::setPermissions(folder.filePath(QStringLiteral("record.sqlite")), QFileDevice::ReadOwner));
        const Result found = records({QStringLiteral("find"), QStringLiteral("sqlite:") + folder.filePath(QStringLiteral("record.sqlite")),
                                      QStringLiteral("--board-serial"), QStringLiteral("1234")});
        QCOMPARE(found.err, QByteArray());
        QCOMPARE(found.exitCode, 0);
        // notes.sqlite: the record's tables dropped, another kept.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("notes"));
        db.setDatabaseName(notes);
        QVERIFY(db.open());
        QSqlQuery query(db);
        for (const char *sql : {"DROP TABLE run_steps", "DROP TABLE runs", "DROP TABLE serial_series", "DROP TABLE schema_version",
                                "CREATE TABLE notes (text TEXT)", "PRAGMA journal_mode = DELETE"})
            QVERIFY2(query.exec(QLatin1String(sql)), sql);
        query.finish();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("notes"));
    }
    const QByteArray before = kind == QLatin1String("sqlite") ? fileBytes(notes) : QByteArray();
    for (const QStringList &command : {QStringList {QStringLiteral("find"), record},
                                       QStringList {QStringLiteral("summary"), record},
                                       QStringList {QStringLiteral("export"), record, QStringLiteral("--format"), QStringLiteral("csv")}}) {
        const Result refused = records(command);
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.endsWith(": it holds no velkora-station record (no schema_version table)\n"), refused.err.constData());
        QCOMPARE(refused.err.count('\n'), 1);
        QCOMPARE(refused.out, QByteArray());
    }
    if (kind == QLatin1String("sqlite")) {
        QCOMPARE(fileBytes(notes), before);
    } else {
        QString error;
        QVERIFY(m_server.execute(QStringLiteral("DO $$ BEGIN IF EXISTS (SELECT 1 FROM pg_tables WHERE schemaname = 'public') "
                                                "THEN RAISE EXCEPTION 'tables made'; END IF; END $$"),
                                 &error, QUrl(record).path().mid(1)));
    }
}

void tst_Records::initTestCase()
{
    // A zone of its own, with daylight saving, for every run: the record's times and the
    // command line's are UTC whatever the machine's zone.
    qputenv("TZ", "Europe/Berlin");
    if (!PostgresServer::binaryFolder().isEmpty())
        QVERIFY2(m_server.create(&m_serverError), qPrintable(m_serverError));

    QVERIFY(m_folder.isValid());
    m_imported.insert(QStringLiteral("json lines"), Fixture);
    m_imported.insert(QStringLiteral("sqlite"), QStringLiteral("sqlite:") + m_folder.filePath(QStringLiteral("golden.db")));
    if (m_server.isRunning()) {
        QVERIFY2(m_server.execute(QStringLiteral("CREATE DATABASE golden"), &m_serverError, QStringLiteral("postgres")),
                 qPrintable(m_serverError));
        m_imported.insert(QStringLiteral("postgresql"), m_server.socketUrl(QStringLiteral("golden")));
    }
    for (const QString &kind : {QStringLiteral("sqlite"), QStringLiteral("postgresql")}) {
        if (!m_imported.contains(kind))
            continue;
        const Result imported = records({QStringLiteral("import"), Fixture, QStringLiteral("--into"), m_imported.value(kind)});
        QVERIFY2(imported.exitCode == 0, imported.err.constData());
    }
    m_shift.insert(QStringLiteral("json lines"), ShiftFixture);
    m_shift.insert(QStringLiteral("sqlite"), QStringLiteral("sqlite:") + m_folder.filePath(QStringLiteral("shift.db")));
    if (m_server.isRunning())
        m_shift.insert(QStringLiteral("postgresql"), newPostgresql());
    for (const QString &kind : {QStringLiteral("sqlite"), QStringLiteral("postgresql")}) {
        if (!m_shift.contains(kind))
            continue;
        QVERIFY2(!m_shift.value(kind).isEmpty(), qPrintable(m_serverError));
        const Result imported = records({QStringLiteral("import"), ShiftFixture, QStringLiteral("--into"), m_shift.value(kind)});
        QVERIFY2(imported.exitCode == 0, imported.err.constData());
    }
}

void tst_Records::importRefusesWhatNoStationWrites_data()
{
    // A run as a station writes it, but for one thing ("@" in the line below stands for it), and
    // why it is refused; whole: the line is no run at all, and the whole file is refused.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("whole");
    const QByteArray run = "{\"run_id\":\"0f4d3a1e-5b6c-4d7e-8f90-a1b2c3d4e5f6\",\"start\":\"2026-12-17T06:00:00.005Z\","
                           "\"end\":\"2026-12-17T06:00:04.507Z\",\"host\":\"line-3\",\"version\":\"1.1.1\",\"result\":\"passed\","
                           "\"port\":{\"name\":\"ttyACM0\"},\"speed\":8,\"baud\":115200,"
                           "\"steps\":[{\"step\":\"connect\",\"startMs\":0,\"durationMs\":31,\"result\":\"passed\"}],";
    const auto board = [&](const QByteArray &number) {
        return run + "\"board\":{\"address\":\"0x08001000\",\"serialNumber\":" + number + "}}";
    };
    QTest::newRow("a number past 32 bits") << board("4294967296000") << "the board's \"serialNumber\" is not from 0 to 4294967295" << false;
    QTest::newRow("the first number past 32 bits") << board("4294967296") << "\"serialNumber\" is not from 0 to 4294967295" << false;
    QTest::newRow("a negative number") << board("-5") << "\"serialNumber\" is not from 0 to 4294967295" << false;
    QTest::newRow("a fraction") << board("101.5") << "\"serialNumber\" is not a whole number" << false;
    QTest::newRow("an exponent") << board("1e300") << "\"serialNumber\" is not from 0 to 4294967295" << false;
    QTest::newRow("a number as a text") << board("\"101\"") << "\"serialNumber\" is not a number" << false;
    QByteArray time = board("7");
    time.replace("\"startMs\":0", "\"startMs\":-1e30");
    QTest::newRow("a step before its run") << time << "a step's \"startMs\" is not from 0 to" << false;
    QByteArray duration = board("7");
    duration.replace("\"durationMs\":31", "\"durationMs\":0.5");
    QTest::newRow("a fraction of a millisecond") << duration << "a step's \"durationMs\" is not a whole number" << false;
    QByteArray stepText = board("7");
    stepText.replace("\"step\":\"connect\"", "\"step\":7");
    QTest::newRow("a step that is not named") << stepText << "\"step\" is not a text" << false;
    QByteArray escapedNul = board("7");
    escapedNul.replace("line-3", "line\\u0000-3");
    QTest::newRow("a NUL in a text") << escapedNul << "it holds a NUL character" << false;
    QByteArray nul = board("7");
    nul.replace("line-3", QByteArray("line\0-3", 7));
    QTest::newRow("a NUL byte") << nul << "it holds a NUL character" << false;
    QByteArray latin = board("7");
    latin.replace("line-3", "lin\xe9-3");
    QTest::newRow("not UTF-8") << latin << "it is not UTF-8 text" << false;
    QByteArray noId = board("7");
    noId.replace("0f4d3a1e-5b6c-4d7e-8f90-a1b2c3d4e5f6", "");
    QTest::newRow("an empty run identifier") << noId << "its \"run_id\" is not a UUID" << false;
    QByteArray speed = board("7");
    speed.replace("\"speed\":8", "\"speed\":[8]");
    QTest::newRow("a list for a number") << speed << "\"speed\" is not a number" << false;
    QTest::newRow("an array") << QByteArray("[1, 2]") << "not a run: not a JSON object" << true;
    QTest::newRow("no run at all") << QByteArray("{\"run_id\":\"0f4d3a1e-5b6c-4d7e-8f90-a1b2c3d4e5f6\"}")
                                   << "not a run: no valid \"start\" time" << true;
}

void tst_Records::importRefusesWhatNoStationWrites()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, reason);
    QFETCH(bool, whole);
    QTemporaryDir folder;
    const QString database = QStringLiteral("sqlite:") + folder.filePath(QStringLiteral("runs.db"));
    const QByteArray good = "{\"run_id\":\"@\",\"start\":\"2026-12-17T07:00:00.005Z\",\"end\":\"2026-12-17T07:00:04.507Z\","
                            "\"host\":\"line-3\",\"version\":\"1.1.1\",\"result\":\"passed\",\"port\":{\"name\":\"ttyACM1\"},"
                            "\"board\":{\"address\":\"0x08001000\",\"serialNumber\":@}}";
    const QString first = folder.filePath(QStringLiteral("first.jsonl"));
    QVERIFY(TestFixture::writeFile(first, QByteArray(good).replace("\"@\"", "\"6a0e0d44-0b0c-4a39-9d1e-2f3a4b5c6d7e\"").replace("@", "100") + '\n'));
    QCOMPARE(records({QStringLiteral("import"), first, QStringLiteral("--into"), database}).exitCode, 0);

    const QString bad = folder.filePath(QStringLiteral("bad.jsonl"));
    QVERIFY(TestFixture::writeFile(bad, QByteArray(good).replace("\"@\"", "\"7b1f1e55-1c1d-4b4a-8e2f-3a4b5c6d7e8f\"").replace("@", "150")
                                            + '\n' + line + '\n'));
    const Result imported = records({QStringLiteral("import"), bad, QStringLiteral("--into"), database});
    QCOMPARE(imported.exitCode, 1);
    const QString expected = QStringLiteral("velkora-records: %1 line 2: ").arg(bad);
    QVERIFY2(imported.err.startsWith(expected.toUtf8()) && imported.err.contains(reason.toUtf8()), imported.err.constData());
    // In words, not as a database's error.
    QVERIFY2(!imported.err.contains("SQL") && !imported.err.contains("42601"), imported.err.constData());
    if (whole) {
        QCOMPARE(imported.out, QByteArray());
    } else {
        QCOMPARE(imported.out, bad.toUtf8() + ": 1 runs, 1 added, 0 already there\n" + bad.toUtf8() + ": 1 refused\n");
        QVERIFY(imported.err.endsWith("velkora-records: import: 1 refused\n"));
    }
    // Nothing of the line is stored, and the series goes on from the numbers taken only.
    const Result found = records({QStringLiteral("find"), database, QStringLiteral("--json")});
    QCOMPARE(found.exitCode, 0);
    QVERIFY(!found.out.contains("0f4d3a1e-5b6c-4d7e-8f90-a1b2c3d4e5f6"));
    QCOMPARE(found.out.count('\n'), whole ? 1 : 2);
    const Result series = records({QStringLiteral("series"), database});
    QVERIFY2(series.out.startsWith(whole ? "default: next 101\n" : "default: next 151\n"), series.out.constData());
    // The import's move is among the series' moves, as a station's is.
    QCOMPARE(series.out.contains(" moved from 101 to 150 by a first number of 150 (station line-3, run 7b1f1e55-1c1d-4b4a-8e2f-3a4b5c6d7e8f)"), !whole);
    if (!whole)
        QVERIFY2(series.out.contains(" moved from 101 to 150 by a first number of 150 (station line-3, run 7b1f1e55-1c1d-4b4a-8e2f-3a4b5c6d7e8f)"),
                 series.out.constData());
}

void tst_Records::importTwice_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("series"); // import --series; empty: not given
    QTest::newRow("sqlite") << QStringLiteral("sqlite") << QString();
    QTest::newRow("a .db path") << QStringLiteral("db") << QString();
    QTest::newRow("postgresql") << QStringLiteral("postgresql") << QString();
    QTest::newRow("into a series of its own") << QStringLiteral("sqlite") << QStringLiteral("rev-b");
}

void tst_Records::importTwice()
{
    QFETCH(QString, kind);
    QFETCH(QString, series);
    const QStringList intoSeries = series.isEmpty() ? QStringList() : QStringList {QStringLiteral("--series"), series};
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QString database;
    if (kind == QLatin1String("postgresql")) {
        if (PostgresServer::binaryFolder().isEmpty())
            QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
        database = m_server.socketUrl();
    } else {
        database = (kind == QLatin1String("sqlite") ? QStringLiteral("sqlite:") : QString())
                   + folder.filePath(QStringLiteral("runs.db"));
    }

    // The first half, then the whole record twice: only the runs not there yet are added.
    const QList<QByteArray> lines = fixtureLines();
    const QString half = folder.filePath(QStringLiteral("half.jsonl"));
    QVERIFY(TestFixture::writeFile(half, lines.mid(0, 4).join('\n') + '\n'));
    const Result first = records(QStringList {QStringLiteral("import"), half, QStringLiteral("--into"), database} + intoSeries);
    QCOMPARE(first.err, QByteArray());
    QCOMPARE(first.exitCode, 0);
    QCOMPARE(first.out, half.toUtf8() + ": 4 runs, 4 added, 0 already there\n");
    for (const QByteArray &report : {QByteArray(": 8 runs, 4 added, 4 already there\n"), QByteArray(": 8 runs, 0 added, 8 already there\n")}) {
        const Result again = records(QStringList {QStringLiteral("import"), QStringLiteral("--into"), database, Fixture} + intoSeries);
        QCOMPARE(again.err, QByteArray());
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(again.out, Fixture.toUtf8() + report);
    }

    // Each run once, with its steps, as the file has it, whichever record is asked.
    const Result fromDatabase = records({QStringLiteral("find"), database, QStringLiteral("--json")});
    QCOMPARE(fromDatabase.err, QByteArray());
    const Result fromFile = records({QStringLiteral("find"), Fixture, QStringLiteral("--json")});
    QList<QByteArray> databaseLines = fromDatabase.out.split('\n');
    QList<QByteArray> fileLines = fromFile.out.split('\n');
    QCOMPARE(databaseLines.size(), 9);
    QCOMPARE(databaseLines.size(), fileLines.size());
    for (int i = 0; i < fileLines.size(); ++i) {
        QJsonObject expected = QJsonDocument::fromJson(fileLines.at(i)).object();
        // A numbered run brought into a series named has that series.
        if (!series.isEmpty() && expected.contains(QStringLiteral("board"))) {
            QJsonObject board = expected.value(QStringLiteral("board")).toObject();
            board.insert(QStringLiteral("series"), series);
            expected.insert(QStringLiteral("board"), board);
        }
        QCOMPARE(QJsonDocument::fromJson(databaseLines.at(i)).object(), expected);
    }
    // The series goes on past the numbers brought in (the file's own: no series).
    const QByteArray next = (series.isEmpty() ? QByteArray("default") : series.toUtf8()) + ": next 1240\n";
    QCOMPARE(records({QStringLiteral("series"), database}).out, next);

    // The filters go into the database's query: the same answers as from the file.
    for (const QStringList &options : {QStringList {"--board-serial", "1234"}, QStringList {"--port", "/dev/ttyUSB1", "--result", "passed"},
                                       QStringList {"--since", "2026-12-15T09:31:00Z", "--until", "2026-12-16T08:00:00.000Z"},
                                       QStringList {"--program", "B81E", "--adapter", "A100"}}) {
        const Result a = records(QStringList {QStringLiteral("find"), database, QStringLiteral("--json")} + options);
        const Result b = records(QStringList {QStringLiteral("find"), Fixture, QStringLiteral("--json")} + options);
        QCOMPARE(a.exitCode, 0);
        QVERIFY2(!b.out.isEmpty(), qPrintable(options.join(QLatin1Char(' '))));
        QCOMPARE(starts(a.out), starts(b.out));
    }
    QCOMPARE(records({QStringLiteral("summary"), database, QStringLiteral("--by"), QStringLiteral("station")}).out,
             records({QStringLiteral("summary"), Fixture, QStringLiteral("--by"), QStringLiteral("station")}).out);
    QCOMPARE(records({QStringLiteral("export"), database, QStringLiteral("--format"), QStringLiteral("csv")}).out,
             fileBytes(QStringLiteral(VELKORA_SOURCE_DIR "/tests/records/runs.csv")));

    // A database is a record to import from as well: into another, with nothing lost.
    const QString copy = QStringLiteral("sqlite:") + folder.filePath(QStringLiteral("copy.sqlite"));
    // Runs that have a series keep theirs, whatever --series says.
    const Result copied = records(QStringList {QStringLiteral("import"), database, QStringLiteral("--into"), copy}
                                  + (series.isEmpty() ? QStringList() : QStringList {QStringLiteral("--series"), QStringLiteral("other")}));
    QCOMPARE(copied.err, QByteArray());
    QCOMPARE(copied.out, database.toUtf8() + ": 8 runs, 8 added, 0 already there\n");
    QCOMPARE(records({QStringLiteral("series"), copy}).out, next);
    QCOMPARE(records({QStringLiteral("export"), copy, QStringLiteral("--format"), QStringLiteral("csv")}).out,
             fileBytes(QStringLiteral(VELKORA_SOURCE_DIR "/tests/records/runs.csv")));
}

void tst_Records::stationsOwnRecord_data()
{
    QTest::addColumn<QString>("record"); // @postgresql: a new database of the test server's
    QTest::addColumn<bool>("job");       // the station runs a job file that names the record
    QTest::newRow("json lines") << QStringLiteral("record.jsonl") << false;
    QTest::newRow("sqlite") << QStringLiteral("sqlite:record.db") << false;
    QTest::newRow("json lines, a job's, through SQLite and PostgreSQL") << QStringLiteral("record.jsonl") << true;
    QTest::newRow("sqlite, a job's") << QStringLiteral("sqlite:record.db") << true;
    QTest::newRow("postgresql, a job's") << QStringLiteral("@postgresql") << true;
}

void tst_Records::stationsOwnRecord()
{
    // What the station itself records, read back: a board that passed and got number 1234, then a
    // board whose load failed, each on a virtual board of its own.
    QFETCH(QString, record);
    QFETCH(bool, job);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QString loader = work.filePath(QStringLiteral("loader.hex"));
    const QString program = work.filePath(QStringLiteral("program.hex"));
    QVERIFY(IntelHexWriter::writeImage(loader, 0x20000000, TestFixture::pattern(256, 1)));
    QVERIFY(IntelHexWriter::writeImage(program, 0x08000000, TestFixture::pattern(4096, 7)));
    const auto sha256 = [](const QString &path) {
        return QString::fromLatin1(QCryptographicHash::hash(fileBytes(path), QCryptographicHash::Sha256).toHex());
    };
    if (record == QLatin1String("@postgresql")) {
        if (PostgresServer::binaryFolder().isEmpty())
            QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
        record = newPostgresql();
        QVERIFY2(!record.isEmpty(), qPrintable(m_serverError));
    } else {
        record = record.replace(QLatin1String("record."), work.filePath(QStringLiteral("record.")));
    }
    QStringList arguments {QStringLiteral("--english"), QStringLiteral("--erase"), QStringLiteral("--load"),
                           QStringLiteral("--verify_program"), QStringLiteral("--speed"), QStringLiteral("8"),
                           QStringLiteral("--ports"), ports, QStringLiteral("--record"), record, QStringLiteral("--serial"),
                           QStringLiteral("0x0801FFFC:1234"), QStringLiteral("--once"), loader, program};
    const QString jobFile = work.filePath(QStringLiteral("thermostat.velkora-job"));
    if (job) {
        // The same settings, from a job beside the files.
        const auto file = [&sha256](const QString &path) {
            return QJsonObject {{QStringLiteral("path"), QFileInfo(path).fileName()}, {QStringLiteral("sha256"), sha256(path)}};
        };
        const QJsonObject json {
            {QStringLiteral("velkora_job"), 1}, {QStringLiteral("name"), QStringLiteral("Thermostat rev C")},
            {QStringLiteral("loader"), file(loader)}, {QStringLiteral("program"), file(program)},
            {QStringLiteral("steps"), QJsonArray {QStringLiteral("erase"), QStringLiteral("load"), QStringLiteral("verify_program")}},
            {QStringLiteral("speed"), 8}, {QStringLiteral("ports"), QJsonArray {ports}}, {QStringLiteral("record"), record},
            {QStringLiteral("serial"), QJsonObject {{QStringLiteral("address"), QStringLiteral("0x0801FFFC")},
                                                    {QStringLiteral("first"), 1234}}}};
        QVERIFY(TestFixture::writeFile(jobFile, QJsonDocument(json).toJson()));
        arguments = QStringList {QStringLiteral("--english"), QStringLiteral("--job"), jobFile, QStringLiteral("--once")};
    }

    const struct {
        const char *adapter;
        QStringList faults;
        int exitCode;
    } boards[] = {{"GOOD1", {}, 0}, {"BAD1", {QStringLiteral("--fault"), QStringLiteral("bad-checksum:3")}, 1}};
    for (const auto &plan : boards) {
        BoardProcess board(QStringLiteral(VELKORA_BOARD_EXE),
                           plan.faults + QStringList {QStringLiteral("--once"), QStringLiteral("--link"),
                                                      ports + QStringLiteral("/usb-Velkora_Board_%1-if00-port0").arg(QLatin1String(plan.adapter))});
        QVERIFY(board.start());
        StationProcess station(arguments);
        QVERIFY(station.start());
        QVERIFY(station.waitForExit());
        QVERIFY2(station.exitCode() == plan.exitCode, station.standardError().constData());
        QVERIFY(board.waitForExit(60000));
    }

    const Result found = records({QStringLiteral("find"), record, QStringLiteral("--board-serial"), QStringLiteral("1234"),
                                  QStringLiteral("--json")});
    QCOMPARE(found.err, QByteArray());
    QCOMPARE(found.exitCode, 0);
    QCOMPARE(found.out.count('\n'), 1);
    const QJsonObject run = QJsonDocument::fromJson(found.out).object();
    QCOMPARE(run.value(QStringLiteral("result")).toString(), QStringLiteral("passed"));
    QCOMPARE(run.value(QStringLiteral("port")).toObject().value(QStringLiteral("serialNumber")).toString(), QStringLiteral("GOOD1"));
    QCOMPARE(run.value(QStringLiteral("program")).toObject().value(QStringLiteral("sha256")).toString(),
             QString::fromLatin1(QCryptographicHash::hash(fileBytes(program), QCryptographicHash::Sha256).toHex()));
    QVERIFY(!QUuid(run.value(QStringLiteral("run_id")).toString()).isNull());
    // The job's name and the job file's digest, whichever record kept them.
    QCOMPARE(run.contains(QStringLiteral("job")), job);
    if (job)
        QCOMPARE(run.value(QStringLiteral("job")).toObject(),
                 QJsonObject({{QStringLiteral("name"), QStringLiteral("Thermostat rev C")}, {QStringLiteral("sha256"), sha256(jobFile)}}));

    const Result failed = records({QStringLiteral("find"), record, QStringLiteral("--result"), QStringLiteral("failed"),
                                   QStringLiteral("--adapter"), QStringLiteral("BAD1"), QStringLiteral("--json")});
    QCOMPARE(failed.exitCode, 0);
    QCOMPARE(failed.out.count('\n'), 1);
    QCOMPARE(QJsonDocument::fromJson(failed.out).object().value(QStringLiteral("failure")).toObject().value(QStringLiteral("step")).toString(),
             QStringLiteral("load"));

    const Result summary = records({QStringLiteral("summary"), record, QStringLiteral("--json")});
    QCOMPARE(summary.exitCode, 0);
    const QJsonObject all = QJsonDocument::fromJson(summary.out).object();
    QCOMPARE(all.value(QStringLiteral("runs")).toInt(), 2);
    QCOMPARE(all.value(QStringLiteral("passed")).toInt(), 1);
    QCOMPARE(all.value(QStringLiteral("failuresByStep")).toObject(), QJsonObject({{QStringLiteral("load"), 1}}));

    if (!job || !record.endsWith(QLatin1String(".jsonl")))
        return;
    // The station's JSON Lines into SQLite and PostgreSQL, each empty, and out again: the same runs,
    // their steps in the same order, the job.
    const Result expected = records({QStringLiteral("export"), record, QStringLiteral("--format"), QStringLiteral("jsonl")});
    QCOMPARE(expected.out.count("\"job\":{"), 2);
    QStringList databases {QStringLiteral("sqlite:") + work.filePath(QStringLiteral("imported.sqlite"))};
    if (m_server.isRunning())
        databases << newPostgresql();
    for (const QString &database : qAsConst(databases)) {
        QVERIFY2(!database.isEmpty(), qPrintable(m_serverError));
        const Result imported = records({QStringLiteral("import"), record, QStringLiteral("--into"), database});
        QCOMPARE(imported.err, QByteArray());
        const Result exported = records({QStringLiteral("export"), database, QStringLiteral("--format"), QStringLiteral("jsonl")});
        QCOMPARE(exported.err, QByteArray());
        QCOMPARE(exported.out, expected.out);
    }
}

void tst_Records::findTable()
{
    // Which program went into board 1234, when, and on which station.
    const Result result = records({QStringLiteral("find"), Fixture, QStringLiteral("--board-serial"), QStringLiteral("1234")});
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(QString::fromUtf8(result.out),
             QStringLiteral("started               station  port     adapter  board  result  step  program        time\n"
                            "2026-12-16T10:00:00Z  line-2   ttyUSB1  B201     1234   passed  -     b81e07c5d2aa  5.0 s\n"
                            "2026-12-14T08:00:00Z  line-1   ttyUSB0  A100     1234   passed  -     3f2a9c0e1b7d  5.1 s\n"));

    const Result none = records({QStringLiteral("find"), Fixture, QStringLiteral("--board-serial"), QStringLiteral("99")});
    QCOMPARE(none.exitCode, 0);
    QCOMPARE(none.out, QByteArray("No run matches.\n"));
}

void tst_Records::findFilters_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("expected"); // the runs' starts, newest first

    const QString r1 = QStringLiteral("2026-12-14T08:00:00.000Z");
    const QString r2 = QStringLiteral("2026-12-14T08:00:01.000Z");
    const QString r3 = QStringLiteral("2026-12-15T09:30:00.000Z");
    const QString r4 = QStringLiteral("2026-12-15T09:31:00.000Z");
    const QString r5 = QStringLiteral("2026-12-16T07:59:59.999Z");
    const QString r6 = QStringLiteral("2026-12-16T08:00:00.000Z");
    const QString r7 = QStringLiteral("2026-12-16T10:00:00.000Z");
    const QString r8 = QStringLiteral("2026-12-16T10:01:00.000Z");

    QTest::newRow("all, newest first") << QStringList() << QStringList {r8, r7, r6, r5, r4, r3, r2, r1};
    QTest::newRow("board serial in hexadecimal") << QStringList {"--board-serial", "0x4d2"} << QStringList {r7, r1};
    QTest::newRow("adapter") << QStringList {"--adapter", "B200"} << QStringList {r4, r3};
    QTest::newRow("port by name: every station's") << QStringList {"--port", "ttyUSB1"} << QStringList {r8, r7, r2};
    QTest::newRow("port by location") << QStringList {"--port", "/dev/ttyUSB0"} << QStringList {r6, r5, r4, r3, r1};
    QTest::newRow("result failed: not the others") << QStringList {"--result", "failed"} << QStringList {r6, r2};
    QTest::newRow("result port-held") << QStringList {"--result", "port-held"} << QStringList {r4};
    QTest::newRow("result interrupted") << QStringList {"--result", "interrupted"} << QStringList {r8};
    QTest::newRow("since a date: its midnight, UTC") << QStringList {"--since", "2026-12-16"} << QStringList {r8, r7, r6, r5};
    QTest::newRow("until a date: before its midnight") << QStringList {"--until", "2026-12-15"} << QStringList {r2, r1};
    QTest::newRow("one day") << QStringList {"--since", "2026-12-15", "--until", "2026-12-16"} << QStringList {r4, r3};
    QTest::newRow("since includes its moment") << QStringList {"--since", "2026-12-16T08:00:00Z"} << QStringList {r8, r7, r6};
    QTest::newRow("until leaves its moment out") << QStringList {"--until", "2026-12-16T08:00:00Z", "--since", "2026-12-16"}
                                                 << QStringList {r5};
    QTest::newRow("milliseconds") << QStringList {"--since", "2026-12-16T07:59:59.999Z", "--until", "2026-12-16T08:00"}
                                  << QStringList {r5};
    QTest::newRow("a time without a zone is UTC") << QStringList {"--since", "2026-12-16T08:00:00.001"} << QStringList {r8, r7};
    QTest::newRow("a space for the T") << QStringList {"--since", "2026-12-16 08:00:00.001"} << QStringList {r8, r7};
    QTest::newRow("a zone") << QStringList {"--since", "2026-12-16T12:00:00+02:00"} << QStringList {r8, r7};
    QTest::newRow("a zone west, without its colon") << QStringList {"--until", "2026-12-14T03:00:00.5-0500"} << QStringList {r1};
    QTest::newRow("a local daylight-saving gap means nothing in UTC") << QStringList {"--until", "2026-03-29T02:30"} << QStringList();
    QTest::newRow("program prefix, either case") << QStringList {"--program", "B81E07"} << QStringList {r8, r7, r6, r5};
    QTest::newRow("whole program digest")
        << QStringList {"--program", "3f2a9c0e1b7d4444444444444444444444444444444444444444444444444444"}
        << QStringList {r4, r3, r2, r1};
    QTest::newRow("every option at once")
        << QStringList {"--program", "3f2a", "--port", "ttyUSB0", "--result", "passed", "--since", "2026-12-14T08:00:00.001Z"}
        << QStringList {r3};
    QTest::newRow("nothing") << QStringList {"--adapter", "A100", "--result", "interrupted"} << QStringList();
}

void tst_Records::findFilters()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, expected);

    const Result result = records(QStringList {QStringLiteral("find"), Fixture, QStringLiteral("--json")} + options);
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(starts(result.out), expected);
}

void tst_Records::findJsonKeepsTheLine()
{
    // Each line as the record has it, with its run_id; a line written before runs had one gets a
    // name-based id of the host, the port, the start and the end.
    const Result result = records({QStringLiteral("find"), Fixture, QStringLiteral("--json"), QStringLiteral("--until"),
                                   QStringLiteral("2026-12-15T09:30:00.001Z")});
    QCOMPARE(result.exitCode, 0);
    QList<QByteArray> lines = result.out.split('\n');
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.last(), QByteArray());
    const QList<QByteArray> fixture = fixtureLines();
    const QStringList ids {QStringLiteral("5d0c6d3e-2f0a-4c8e-9b1d-7e6f5a4b3c21"), QStringLiteral("412345f7-697f-5614-ac18-22ee753a5d8a"),
                           QStringLiteral("96ac633e-6e4b-5a32-9724-8cd616105d09")};
    for (int i = 0; i < 3; ++i) {
        QJsonObject expected = QJsonDocument::fromJson(fixture.at(2 - i)).object();
        expected.insert(QStringLiteral("run_id"), ids.at(i));
        QCOMPARE(QJsonDocument::fromJson(lines.at(i)).object(), expected);
    }
}

void tst_Records::recordBeingWritten()
{
    // A station may be writing its last line: it is not a run yet. An empty line is nothing.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QList<QByteArray> fixture = fixtureLines();
    const QString path = folder.filePath(QStringLiteral("record.jsonl"));
    QVERIFY(TestFixture::writeFile(path, fixture.at(0) + "\n\n" + fixture.at(1) + "\n" + fixture.at(2).left(40)));
    const Result result = records({QStringLiteral("find"), path, QStringLiteral("--json")});
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(starts(result.out),
             QStringList({QStringLiteral("2026-12-14T08:00:01.000Z"), QStringLiteral("2026-12-14T08:00:00.000Z")}));
}

void tst_Records::summary_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("table");
    // Each table on every kind of record: the file read as it is, and the same runs in SQLite and
    // PostgreSQL, where the database computes it.
    const QStringList kinds {QStringLiteral("json lines"), QStringLiteral("sqlite"), QStringLiteral("postgresql")};
    const auto newRow = [&kinds](const char *name) {
        struct Rows
        {
            QStringList kinds;
            QByteArray name;
            Rows &operator<<(const QStringList &options)
            {
                m_options = options;
                return *this;
            }
            void operator<<(const QString &table)
            {
                for (const QString &kind : kinds)
                    QTest::newRow(qPrintable(kind + QStringLiteral(": ") + QString::fromUtf8(name))) << kind << m_options << table;
            }
            QStringList m_options;
        };
        return Rows {kinds, QByteArray(name), QStringList()};
    };

    // Eight runs: 5.1 1.5 5.3 0.2 4.9 1.0 5.0 3.0 s; in order 0.2 1.0 1.5 3.0 4.9 5.0 5.1 5.3:
    // the median is the 4th (rank ceil(0.5 x 8)), the 95th percentile the 8th. The run stopped
    // at load is interrupted: apart, in no step's failures and out of the yield.
    newRow("all") << QStringList()
        << QStringLiteral("     runs  passed  failed  interrupted  yield  median    p95  failures by step\n"
                          "all     8       4       3            1  57.1%   3.0 s  5.3 s  connect 1, erase 1, verify 1\n");
    // The yield per station this week.
    newRow("by station") << QStringList {"--by", "station", "--since", "2026-12-14", "--until", "2026-12-21"}
        << QStringLiteral("station  runs  passed  failed  interrupted  yield  median    p95  failures by step\n"
                          "line-1      4       2       2            0  50.0%   1.5 s  5.1 s  erase 1, verify 1\n"
                          "line-2      4       2       1            1  66.7%   3.0 s  5.3 s  connect 1\n"
                          "all         8       4       3            1  57.1%   3.0 s  5.3 s  connect 1, erase 1, verify 1\n");
    newRow("by day, UTC") << QStringList {"--by", "day"}
        << QStringLiteral("day         runs  passed  failed  interrupted  yield  median    p95  failures by step\n"
                          "2026-12-14     2       1       1            0  50.0%   1.5 s  5.1 s  verify 1\n"
                          "2026-12-15     2       1       1            0  50.0%   0.2 s  5.3 s  connect 1\n"
                          "2026-12-16     4       2       1            1  66.7%   3.0 s  5.0 s  erase 1\n"
                          "all            8       4       3            1  57.1%   3.0 s  5.3 s  connect 1, erase 1, verify 1\n");
    newRow("by program: its digits and latest file name") << QStringList {"--by", "program"}
        << QStringLiteral("program                          runs  passed  failed  interrupted  yield  median    p95  failures by step\n"
                          "3f2a9c0e1b7d (firmware-1.4.hex)     4       2       2            0  50.0%   1.5 s  5.3 s  connect 1, verify 1\n"
                          "b81e07c5d2aa (firmware-1.5.hex)     4       2       1            1  66.7%   3.0 s  5.0 s  erase 1\n"
                          "all                                 8       4       3            1  57.1%   3.0 s  5.3 s  connect 1, erase 1, verify 1\n");
    newRow("by port: each station's own") << QStringList {"--by", "port", "--result", "failed"}
        << QStringLiteral("port            runs  passed  failed  interrupted  yield  median    p95  failures by step\n"
                          "line-1/ttyUSB0     1       0       1            0   0.0%   1.0 s  1.0 s  erase 1\n"
                          "line-1/ttyUSB1     1       0       1            0   0.0%   1.5 s  1.5 s  verify 1\n"
                          "all                2       0       2            0   0.0%   1.0 s  1.5 s  erase 1, verify 1\n");
    newRow("the most frequent step first") << QStringList {"--since", "2026-12-16", "--adapter", "A100", "--by", "station"}
        << QStringLiteral("station  runs  passed  failed  interrupted  yield  median    p95  failures by step\n"
                          "line-1      2       1       1            0  50.0%   1.0 s  4.9 s  erase 1\n"
                          "all         2       1       1            0  50.0%   1.0 s  4.9 s  erase 1\n");
    newRow("no run") << QStringList {"--since", "2027-01-01"}
        << QStringLiteral("     runs  passed  failed  interrupted  yield  median  p95  failures by step\n"
                          "all     0       0       0            0      -       -    -  -\n");
}

void tst_Records::summary()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, options);
    QFETCH(QString, table);
    if (!m_imported.contains(kind))
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");

    const Result result = records(QStringList {QStringLiteral("summary"), m_imported.value(kind)} + options);
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(QString::fromUtf8(result.out), table);
}

void tst_Records::shiftSummary_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("table");
    const auto rows = [](const char *name, const QStringList &options, const QString &table) {
        for (const char *kind : {"json lines", "sqlite", "postgresql"})
            QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(kind), QLatin1String(name))))
                << QString::fromLatin1(kind) << options << table;
    };
    // 32 runs of 24 boards: 17 passed at once, 4 failed (B-007 twice, then passed), 3 interrupted
    // (B-020's never ended) and passed when run again. The interrupted are neither failures at
    // their step nor in the yield (24 / 29); a board's first counted run passed for 20 of 24; the
    // 5 runs after a failure are re-work. A board counts for the operator of its first run.
    rows("all", QStringList {},
         QStringLiteral("     runs  passed  failed  interrupted  yield  boards  first-pass  re-work  median    p95  failures by step\n"
                        "all    32      24       5            3  82.8%      24       83.3%        5   5.4 s  5.8 s  verify 3, erase 1, load 1\n"));
    rows("by job", QStringList {"--by", "job"},
         QStringLiteral("job               runs  passed  failed  interrupted  yield  boards  first-pass  re-work  median    p95  failures by step\n"
                        "Relay board         10       8       1            1  88.9%       8       87.5%        1   5.5 s  5.8 s  verify 1\n"
                        "Thermostat rev C    22      16       4            2  80.0%      16       81.3%        4   5.2 s  5.8 s  verify 2, erase 1, load 1\n"
                        "all                 32      24       5            3  82.8%      24       83.3%        5   5.4 s  5.8 s  verify 3, erase 1, load 1\n"));
    rows("by operator", QStringList {"--by", "operator"},
         QStringLiteral("operator  runs  passed  failed  interrupted  yield  boards  first-pass  re-work  median    p95  failures by step\n"
                        "Ivanova     19      13       4            2  76.5%      17       76.5%        0   5.2 s  5.8 s  verify 2, erase 1, load 1\n"
                        "Petrov      13      11       1            1  91.7%       7      100.0%        5   5.5 s  5.8 s  verify 1\n"
                        "all         32      24       5            3  82.8%      24       83.3%        5   5.4 s  5.8 s  verify 3, erase 1, load 1\n"));
    rows("a job by operator", QStringList {"--job", "Relay board", "--by", "operator"},
         QStringLiteral("operator  runs  passed  failed  interrupted   yield  boards  first-pass  re-work  median    p95  failures by step\n"
                        "Ivanova      3       2       1            0   66.7%       3       66.7%        0   5.5 s  5.8 s  verify 1\n"
                        "Petrov       7       6       0            1  100.0%       5      100.0%        1   5.5 s  5.8 s  -\n"
                        "all         10       8       1            1   88.9%       8       87.5%        1   5.5 s  5.8 s  verify 1\n"));
}

void tst_Records::shiftSummary()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, options);
    QFETCH(QString, table);
    if (!m_shift.contains(kind))
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    const Result result = records(QStringList {QStringLiteral("summary"), m_shift.value(kind)} + options);
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(QString::fromUtf8(result.out), table);
}

void tst_Records::shiftSummaryFormats_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("options");
    for (const char *kind : {"sqlite", "postgresql"}) {
        for (const QStringList &options : {QStringList {"--format", "csv", "--by", "job"},
                                           QStringList {"--format", "json", "--by", "operator"},
                                           QStringList {"--format", "json", "--job", "Thermostat rev C"},
                                           QStringList {"--json", "--by", "job", "--since", "2026-12-17T09:00:00Z"}})
            QTest::newRow(qPrintable(QLatin1String(kind) + QStringLiteral(": ") + options.join(QLatin1Char(' '))))
                << QString::fromLatin1(kind) << options;
    }
}

void tst_Records::shiftSummaryFormats()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, options);
    if (!m_shift.contains(kind))
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    // The database computes what the file's reader counts, byte for byte.
    const Result fromFile = records(QStringList {QStringLiteral("summary"), ShiftFixture} + options);
    QCOMPARE(fromFile.exitCode, 0);
    const Result fromDatabase = records(QStringList {QStringLiteral("summary"), m_shift.value(kind)} + options);
    QCOMPARE(fromDatabase.err, QByteArray());
    QCOMPARE(fromDatabase.out, fromFile.out);
    if (options.first() != QLatin1String("--format"))
        return;
    if (options.at(1) == QLatin1String("csv")) {
        QCOMPARE(fromFile.out.split('\n').first(),
                 QByteArray("group,runs,passed,failed,interrupted,yield,boards,first_passed,first_pass_yield,rework,"
                            "median_ms,p95_ms,failures_by_step\r"));
        QVERIFY2(fromFile.out.contains("\r\nall,32,24,5,3,0.8276,24,20,0.8333,5,"), fromFile.out.constData());
        return;
    }
    const QJsonObject json = QJsonDocument::fromJson(fromFile.out).object();
    const QJsonArray groups = json.value(QStringLiteral("groups")).toArray();
    const QJsonObject all = groups.last().toObject();
    QCOMPARE(all.value(QStringLiteral("group")).toString(), QStringLiteral("all"));
    if (options.contains(QStringLiteral("--job"))) {
        QCOMPARE(json.value(QStringLiteral("grouping")).toString(), QString());
        QCOMPARE(all.value(QStringLiteral("runs")).toInt(), 22);
        QCOMPARE(all.value(QStringLiteral("boards")).toInt(), 16);
        return;
    }
    QCOMPARE(json.value(QStringLiteral("grouping")).toString(), QStringLiteral("operator"));
    QCOMPARE(groups.size(), 3);
    QCOMPARE(all.value(QStringLiteral("interrupted")).toInt(), 3);
    QCOMPARE(all.value(QStringLiteral("firstPassed")).toInt(), 20);
    QCOMPARE(all.value(QStringLiteral("reworked")).toInt(), 5);
    QCOMPARE(all.value(QStringLiteral("yield")).toDouble(), 24.0 / 29.0);
    QCOMPARE(all.value(QStringLiteral("firstPassYield")).toDouble(), 20.0 / 24.0);
    QCOMPARE(all.value(QStringLiteral("failuresByStep")).toObject(),
             QJsonObject({{QStringLiteral("erase"), 1}, {QStringLiteral("load"), 1}, {QStringLiteral("verify"), 3}}));
}

void tst_Records::boardHistory()
{
    // A board's whole history by its label, its first run first, from every kind of record, with
    // its label, operator and user in the line, the table and the export.
    const QStringList expected {QStringLiteral("failed"), QStringLiteral("failed"), QStringLiteral("passed")};
    for (auto it = m_shift.cbegin(); it != m_shift.cend(); ++it) {
        const Result found = records({QStringLiteral("find"), it.value(), QStringLiteral("--label"), QStringLiteral("B-007"),
                                      QStringLiteral("--json")});
        QCOMPARE(found.err, QByteArray());
        QStringList results;
        QStringList operators;
        QString last;
        for (const QByteArray &line : found.out.split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonObject run = QJsonDocument::fromJson(line).object();
            QCOMPARE(run.value(QStringLiteral("label")).toString(), QStringLiteral("B-007"));
            QCOMPARE(run.value(QStringLiteral("user")).toString(), QStringLiteral("line"));
            QVERIFY(run.value(QStringLiteral("start")).toString() > last);
            last = run.value(QStringLiteral("start")).toString();
            results << run.value(QStringLiteral("result")).toString();
            operators << run.value(QStringLiteral("operator")).toString();
        }
        QCOMPARE(results, expected);
        QCOMPARE(operators, QStringList({QStringLiteral("Ivanova"), QStringLiteral("Petrov"), QStringLiteral("Petrov")}));
        const Result table = records({QStringLiteral("find"), it.value(), QStringLiteral("--label"), QStringLiteral("B-007")});
        QCOMPARE(QString::fromUtf8(table.out),
                 QStringLiteral("started               station  port     adapter  board  label  operator  result  step    program        time\n"
                           "2026-12-17T07:18:00Z  line-1   ttyUSB2  A12      -      B-007  Ivanova   failed  verify  3f2a9c0e1b7d  4.6 s\n"
                           "2026-12-17T11:34:00Z  line-1   ttyUSB2  A12      -      B-007  Petrov    failed  verify  3f2a9c0e1b7d  4.7 s\n"
                           "2026-12-17T12:07:00Z  line-1   ttyUSB0  A10      5023   B-007  Petrov    passed  -       3f2a9c0e1b7d  5.8 s\n"));
        const Result exported = records({QStringLiteral("export"), it.value(), QStringLiteral("--format"), QStringLiteral("csv"),
                                         QStringLiteral("--label"), QStringLiteral("B-003")});
        QCOMPARE(exported.out.count("\r\n"), 3);
        QVERIFY2(exported.out.split('\n').first().endsWith(",job_name,job_sha256,label,operator,user\r"), exported.out.constData());
        QVERIFY2(exported.out.contains(",B-003,Ivanova,line\r\n"), exported.out.constData());
        QVERIFY2(exported.out.contains(",B-003,Petrov,line\r\n"), exported.out.constData());
    }
}

void tst_Records::exportFile_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("csv") << QStringLiteral("csv") << fileBytes(QStringLiteral(VELKORA_SOURCE_DIR "/tests/records/runs.csv"));
    // The record's lines in its order, each with its run_id.
    const Result json = records({QStringLiteral("find"), Fixture, QStringLiteral("--json")});
    QList<QByteArray> lines = json.out.split('\n');
    lines.removeAll(QByteArray());
    std::reverse(lines.begin(), lines.end());
    QTest::newRow("jsonl") << QStringLiteral("jsonl") << lines.join('\n') + '\n';
}

void tst_Records::exportFile()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, expected);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("runs.") + format);
    QVERIFY(TestFixture::writeFile(path, QByteArray("an older export, longer than nothing\n")));
    const Result written = records({QStringLiteral("export"), Fixture, QStringLiteral("--format"), format, QStringLiteral("--output"), path});
    QCOMPARE(written.err, QByteArray());
    QCOMPARE(written.exitCode, 0);
    QCOMPARE(written.out, QByteArray());
    QCOMPARE(fileBytes(path), expected);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList {QFileInfo(path).fileName()});

    // Without --output, the same bytes on standard output.
    const Result printed = records({QStringLiteral("export"), Fixture, QStringLiteral("--format"), format});
    QCOMPARE(printed.exitCode, 0);
    QCOMPARE(printed.out, expected);
}

void tst_Records::exportFailureKeepsTheOldFile()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString outputFolder = folder.filePath(QStringLiteral("exports"));
    QVERIFY(QDir().mkdir(outputFolder));
    const QString path = outputFolder + QStringLiteral("/runs.csv");
    const QByteArray old("yesterday's export\n");
    QVERIFY(TestFixture::writeFile(path, old));
    // The record read from the test's folder: the tool may run as nobody, who need not be able to read
    // the sources' folder (a clone in a home folder of mode 700).
    const QString record = folder.filePath(QStringLiteral("runs.jsonl"));
    QVERIFY(QFile::copy(Fixture, record));
    QVERIFY(QFile::setPermissions(record, QFileDevice::ReadOwner | QFileDevice::ReadOther));
    // The folder cannot be written to; root may write anywhere, so the tool then runs as nobody.
    QVERIFY(QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                     | QFileDevice::ReadOther | QFileDevice::ExeOther));
    QVERIFY(QFile::setPermissions(outputFolder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                    | QFileDevice::ExeOther));
    QStringList wrapper;
    if (::geteuid() == 0)
        wrapper = QStringList {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                               QStringLiteral("--clear-groups")};

    const Result result = records({QStringLiteral("export"), record, QStringLiteral("--format"), QStringLiteral("csv"),
                                   QStringLiteral("--output"), path}, wrapper);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, QByteArray());
    QVERIFY2(result.err.startsWith("velkora-records: cannot write " + path.toUtf8() + ": "), result.err.constData());
    QCOMPARE(result.err.count('\n'), 1);
    QVERIFY(result.err.endsWith('\n'));
    QCOMPARE(fileBytes(path), old);
    QCOMPARE(QDir(outputFolder).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("runs.csv")});
    QFile::setPermissions(outputFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void tst_Records::refusals_data()
{
    QTest::addColumn<QStringList>("arguments"); // RECORD stands for the fixture, BAD for a file with the content below
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("line");

    const QByteArray none;
    QTest::newRow("no command") << QStringList() << none
                                << QStringLiteral("velkora-records: no command given: find, summary, export, import or series (see --help)");
    QTest::newRow("unknown command") << QStringList {"list", "RECORD"} << none
                                     << QStringLiteral("velkora-records: unknown command \"list\": find, summary, export, import or series");
    QTest::newRow("unknown option") << QStringList {"find", "RECORD", "--colour"} << none
                                    << QStringLiteral("velkora-records: Unknown option 'colour'.");
    QTest::newRow("option without its value") << QStringList {"find", "RECORD", "--port"} << none
                                              << QStringLiteral("velkora-records: Missing value after '--port'.");
    QTest::newRow("no record") << QStringList {"summary"} << none << QStringLiteral("velkora-records: summary: no record given");
    QTest::newRow("two records") << QStringList {"find", "RECORD", "RECORD"} << none
                                 << QStringLiteral("velkora-records: find: one record only, not 2");
    QTest::newRow("an option of another command") << QStringList {"find", "RECORD", "--by", "day"} << none
                                                  << QStringLiteral("velkora-records: find does not take --by");
    QTest::newRow("export without a format") << QStringList {"export", "RECORD"} << none
                                             << QStringLiteral("velkora-records: export: no --format given (csv or jsonl)");
    QTest::newRow("export format") << QStringList {"export", "RECORD", "--format", "xml"} << none
                                   << QStringLiteral("velkora-records: wrong format \"xml\" (csv or jsonl)");
    QTest::newRow("grouping") << QStringList {"summary", "RECORD", "--by", "week"} << none
                              << QStringLiteral("velkora-records: wrong --by \"week\" (station, program, day or port)");
    QTest::newRow("board serial") << QStringList {"find", "RECORD", "--board-serial", "-1"} << none
                                  << QStringLiteral("velkora-records: wrong board serial number \"-1\" (0 to 4294967295)");
    QTest::newRow("board serial too large") << QStringList {"find", "RECORD", "--board-serial", "4294967296"} << none
                                            << QStringLiteral("velkora-records: wrong board serial number \"4294967296\" (0 to 4294967295)");
    QTest::newRow("result") << QStringList {"find", "RECORD", "--result", "ok"} << none
                            << QStringLiteral("velkora-records: wrong result \"ok\" (passed, failed, port-held, interrupted or unfinished)");
    QTest::newRow("time") << QStringList {"find", "RECORD", "--since", "yesterday"} << none
                          << QStringLiteral("velkora-records: wrong --since time \"yesterday\" (2026-12-16 or 2026-12-16T08:00:00Z)");
    QTest::newRow("no such hour") << QStringList {"find", "RECORD", "--since", "2026-12-16T24:00"} << none
                                  << QStringLiteral("velkora-records: wrong --since time \"2026-12-16T24:00\" (2026-12-16 or 2026-12-16T08:00:00Z)");
    QTest::newRow("a zone without a time") << QStringList {"find", "RECORD", "--since", "2026-12-16Z"} << none
                                           << QStringLiteral("velkora-records: wrong --since time \"2026-12-16Z\" (2026-12-16 or 2026-12-16T08:00:00Z)");
    QTest::newRow("no such date") << QStringList {"summary", "RECORD", "--until", "2026-02-30"} << none
                                  << QStringLiteral("velkora-records: wrong --until time \"2026-02-30\" (2026-12-16 or 2026-12-16T08:00:00Z)");
    QTest::newRow("since after until") << QStringList {"find", "RECORD", "--since", "2026-12-16", "--until", "2026-12-16"} << none
                                       << QStringLiteral("velkora-records: --since must come before --until");
    QTest::newRow("program digits") << QStringList {"find", "RECORD", "--program", "firmware"} << none
                                    << QStringLiteral("velkora-records: wrong program digits \"firmware\" (1 to 64 hexadecimal digits of its SHA-256)");
    QTest::newRow("import without files") << QStringList {"import", "--into", "sqlite:runs.db"} << none
                                          << QStringLiteral("velkora-records: import: no record given to import");
    QTest::newRow("import without a database") << QStringList {"import", "RECORD"} << none
                                               << QStringLiteral("velkora-records: import: no database given (--into RECORD)");
    QTest::newRow("missing record") << QStringList {"find", "MISSING.jsonl"} << none
                                    << QStringLiteral("velkora-records: MISSING.jsonl: No such file or directory");
    QTest::newRow("a line that is not JSON") << QStringList {"summary", "BAD"} << fixtureLines().at(0) + "\n{\"start\":\n" << QStringLiteral(
        "velkora-records: BAD line 2: not a run: not JSON (unterminated object)");
    QTest::newRow("a line that is not a run") << QStringList {"find", "BAD"} << QByteArray("\n[1, 2]\n") << QStringLiteral(
        "velkora-records: BAD line 2: not a run: not a JSON object");
    QTest::newRow("missing SQLite file: not made") << QStringList {"summary", "sqlite:MISSING"} << none
                                                   << QStringLiteral("velkora-records: MISSING: No such file or directory");
    QTest::newRow("not an SQLite file") << QStringList {"find", "BADDB"} << QByteArray("a JSON line is not a database\n")
                                        << QStringLiteral("velkora-records: BADDB: file is not a database");
    QTest::newRow("import into JSON Lines") << QStringList {"import", "RECORD", "--into", "runs.jsonl"} << none
                                            << QStringLiteral("velkora-records: import: --into runs.jsonl is not a database "
                                                              "(sqlite:PATH, PATH.sqlite, PATH.db or postgresql://...)");
    QTest::newRow("series of JSON Lines") << QStringList {"series", "BAD"} << fixtureLines().at(0) + "\n"
                                          << QStringLiteral("velkora-records: series: BAD is not a database "
                                                            "(sqlite:PATH, PATH.sqlite, PATH.db or postgresql://...)");
    QTest::newRow("import of a file that is not a record") << QStringList {"import", "RECORD", "BAD", "--into", "sqlite:MISSING"}
                                                           << QByteArray("{}\n") << QStringLiteral(
        "velkora-records: BAD line 1: not a run: no valid \"start\" time");
    QTest::newRow("password in the URL") << QStringList {"find", "postgresql://line:secret@db.example/records"} << none
                                         << QStringLiteral("velkora-records: The record \"postgresql://line:***@db.example/records\" is refused: "
                                                           "a password does not belong in the URL; libpq reads it from ~/.pgpass, "
                                                           "PGPASSFILE or PGPASSWORD.");
    QTest::newRow("a run without its start") << QStringList {"export", "BAD", "--format", "csv"}
                                             << QByteArray("{\"end\":\"2026-12-16T08:00:00.000Z\",\"host\":\"a\",\"result\":\"passed\"}\n")
                                             << QStringLiteral("velkora-records: BAD line 1: not a run: no valid \"start\" time");
}

void tst_Records::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, content);
    QFETCH(QString, line);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString bad = folder.filePath(QStringLiteral("bad.jsonl"));
    const QString badDatabase = folder.filePath(QStringLiteral("bad.db"));
    const QString missing = folder.filePath(QStringLiteral("missing.db"));
    if (!content.isEmpty()) {
        QVERIFY(TestFixture::writeFile(bad, content));
        QVERIFY(TestFixture::writeFile(badDatabase, content));
    }
    for (QString &argument : arguments) {
        argument.replace(QLatin1String("RECORD"), Fixture).replace(QLatin1String("BADDB"), badDatabase)
            .replace(QLatin1String("BAD"), bad).replace(QLatin1String("MISSING"), missing);
    }
    line.replace(QLatin1String("BADDB"), badDatabase).replace(QLatin1String("BAD"), bad).replace(QLatin1String("MISSING"), missing);

    const Result result = records(arguments);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(QString::fromUtf8(result.err), line + QLatin1Char('\n'));
    // Nothing was made: a question never creates a database, a refused import neither.
    QVERIFY(!QFile::exists(missing));
}

QTEST_GUILESS_MAIN(tst_Records)
#include "tst_records.moc"
