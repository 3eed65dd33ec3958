// The station's record in a database, measured (figures, not tests), all in one run:
//   serial numbers taken per second by 8 processes at once, each taking its own in turn, against
//   PostgreSQL and against SQLite;
//   a run's record kept (RecordStore::store, committed before it returns): median and 99th
//   percentile, for a JSON Lines file, an SQLite file and a PostgreSQL database;
//   16 paced boards programmed by the station with a PostgreSQL record against the same with a
//   JSON Lines record: the slowest run's time of each, and their ratio.
//   a year's record asked (velkora-records, a process each: seconds and peak resident memory):
//   a generated record of --runs runs (10 steps each, 4 stations, 16 ports, 5 % failures, a year
//   of starts) in SQLite and PostgreSQL, --jsonl-runs in JSON Lines; with --base PATH, the same
//   questions to another build's velkora-records (one of the first schema: the database is taken
//   back to it for that build, and the migration to today's is a row of its own).
// PostgreSQL is a temporary cluster of the bench's own (tests/support/PostgresServer).
// Usage: velkora-record-bench [--boards N] [--takes N] [--stores N] [--runs N] [--jsonl-runs N]
//                             [--base PATH] [--only questions]
//        velkora-record-bench --build-record RECORD [--runs N]   (only the year's record, ending now)

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

#include "BenchBoard.h"
#include "hex/IntelHexWriter.h"
#include "records/JsonLinesRecordStore.h"
#include "records/RecordConnection.h"
#include "records/RecordSchema.h"
#include "records/RecordTarget.h"
#include "records/RecordedRun.h"
#include "records/SqlRecordStore.h"
#include "station/RunRecorder.h"
#include "support/PostgresServer.h"
#include "support/RecordGenerator.h"

namespace {

QTextStream out(stdout);

// A name that is missing, or has nothing after it, gives the fallback; the first occurrence
// counts.
int optionValue(const QStringList &args, const QString &name, int fallback)
{
    const int at = args.indexOf(name);
    return at > 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

// Builds a passed run by feeding events to a RunRecorder, so the record has the steps and fields a
// recorder fills in. The number serves as the board's serial and picks the port and adapter, which
// makes successive records differ.
RecordedRun sampleRun(quint32 number)
{
    RunRecorder::Station station;
    station.host = QStringLiteral("bench");
    station.version = QCoreApplication::applicationVersion();
    station.bootloaderPath = QStringLiteral("loader.hex");
    station.programPath = QStringLiteral("program.hex");
    // 64 characters is the length of a SHA-256 written in hexadecimal; the content does not matter
    // to the timing.
    station.bootloaderSha256 = QByteArray(64, 'a');
    station.programSha256 = QByteArray(64, 'b');
    station.options = 31;
    station.speedMultiplier = 8;
    station.serialAddress = 0x0801FFFC;
    PortEntry port;
    // Sixteen port names in turn: number 17 gives ttyUSB1 again.
    port.portName = QStringLiteral("ttyUSB%1").arg(number % 16);
    port.systemLocation = QStringLiteral("/dev/ttyUSB%1").arg(number % 16);
    port.vendorIdentifier = 0x10c4;
    port.productIdentifier = 0xea60;
    port.serialNumber = QStringLiteral("A%1").arg(number);
    RunRecorder record(station, port);
    record.start(QDateTime::currentDateTimeUtc());
    record.setBoardNumber(number);
    // A made-up clock in milliseconds. Each of the six steps starts where the one before it ended
    // and lasts 100, so the run finishes at 600 without the bench having to wait for it.
    qint64 at = 0;
    for (RunStep step : {RunStep::Synchronize, RunStep::LoadBootloader, RunStep::EraseMemory, RunStep::LoadProgram,
                         RunStep::VerifyProgram, RunStep::RunProgram}) {
        record.follow(RunEvent::stepStarted(step, RunMessage(), at));
        at += 100;
        record.follow(RunEvent::stepFinished(step, RunMessage(), at));
    }
    record.finish(RunResult::Passed, QDateTime::currentDateTimeUtc(), at);
    return record.run();
}

// The child's part: takes count numbers from the record's series, one transaction each.
int takeNumbers(const QString &text, int count)
{
    RecordTarget target;
    RunMessage error;
    if (!target.parse(text, &error))
        return 1;
    // No run is stored here, only numbers are taken, so /dev/null goes where the store's benchmark
    // below gives a spool file.
    SqlRecordStore store(target, QStringLiteral("/dev/null"), 1, QStringLiteral("bench"));
    if (!store.open(&error)) {
        QTextStream(stderr) << error.text(true) << "\n";
        return 1;
    }
    // Started together: each begins once its connection is open; the loop alone is timed.
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        quint32 number = 0;
        // Anything but Taken ends the child with status 1, and the parent then marks the whole
        // row.
        if (store.takeSerialNumber(&number, &error) != RecordStore::Take::Taken) {
            QTextStream(stderr) << error.text(true) << "\n";
            return 1;
        }
    }
    // The nanoseconds are all the child prints on standard output, because the parent parses that
    // output as one number; errors go to standard error for the same reason.
    QTextStream(stdout) << timer.nsecsElapsed() << "\n";
    return 0;
}

// Takes the value nearest to the asked rank, without interpolation. For 300 values and 0.99 the
// index is int(0.99 * 299 + 0.5) = int(296.51) = 296, the 297th smallest. The list comes by value,
// so sorting it leaves the caller's order alone; an empty one gives 0.
double percentile(QVector<double> values, double fraction)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int index = qBound(0, int(fraction * (values.size() - 1) + 0.5), values.size() - 1);
    return values.at(index);
}

// A paced virtual board for the station to find.
class Board : public BenchBoard
{
public:
    explicit Board(const QString &link) : BenchBoard(QStringLiteral(VELKORA_BOARD_EXE), link, true) {}
};

// The slowest passed run's time in seconds (end - start), from the record's rows; -1 when any failed.
double slowestRun(const QVector<QPair<QDateTime, QDateTime>> &runs, int expected)
{
    // The callers gather passed runs only, so a count other than the number of boards means some
    // board has no passed run or has more than one, and a slowest time would not compare like with
    // like.
    if (runs.size() != expected)
        return -1;
    double slowest = 0;
    for (const auto &run : runs)
        slowest = qMax(slowest, double(run.first.msecsTo(run.second)) / 1000.0);
    return slowest;
}


// One velkora-records run, measured by time(1): wall seconds and peak resident memory.
struct Measured
{
    // Negative seconds mark a question that failed or ran out of time. figure looks at this field
    // alone, so the memory need not be reset along with it.
    double seconds = -1;
    double megabytes = -1;
};

// Lets time(1) start the program, so that each question is measured as a whole process, its start
// included. The answer goes directly to a file, and this process need not take it in while the
// clock runs.
Measured measure(const QString &program, const QStringList &arguments, const QString &outputPath)
{
    QProcess process;
    process.setStandardOutputFile(outputPath);
    // In time's format %e is the elapsed seconds and %M the peak resident kilobytes. The @@ in
    // front tells that line from what the program itself writes to standard error, which shares
    // the stream.
    process.start(QStringLiteral("/usr/bin/time"), QStringList {QStringLiteral("-f"), QStringLiteral("@@ %e %M"), program} + arguments);
    Measured measured;
    if (!process.waitForFinished(1800000))
        return measured;
    const QList<QByteArray> lines = process.readAllStandardError().split('\n');
    for (const QByteArray &line : lines) {
        // "@@ 1.25 20480" splits at the blanks into three parts: 1.25 s, and 20480 / 1024 = 20 MB.
        if (line.startsWith("@@ ")) {
            const QList<QByteArray> parts = line.split(' ');
            measured.seconds = parts.value(1).toDouble();
            measured.megabytes = parts.value(2).toDouble() / 1024.0;
        }
    }
    // time passes on the exit status of the program it ran. Its line of figures is there for a
    // failed program too, so the status has to overrule the seconds just read.
    if (process.exitCode() != 0)
        measured.seconds = -1;
    return measured;
}

QString figure(const Measured &m)
{
    return m.seconds < 0 ? QStringLiteral("failed") : QStringLiteral("%1 s, %2 MB").arg(m.seconds, 0, 'f', 2).arg(m.megabytes, 0, 'f', 0);
}

// The generated runs into a database (made by RecordSchema), many rows a statement, one transaction.
bool loadDatabase(QSqlDatabase &database, const RecordGenerator &generator, int runs, QString *error)
{
    // The two databases differ here in the synchronous setting and in how a time is bound; the
    // rest of the loading is the same for both.
    const bool postgresql = RecordConnection::isPostgresql(database);
    QSqlQuery query(database);
    // Without waiting for the disk the load is much quicker, and a record lost to a power cut can
    // be generated again. It has to come before the transaction, as SQLite does not change this
    // setting inside one.
    if (!postgresql)
        query.exec(QStringLiteral("PRAGMA synchronous = OFF"));
    if (!database.transaction()) {
        *error = QStringLiteral("no transaction");
        return false;
    }
    // Runs in one flush. With ten steps a run that binds 50 * 24 = 1200 values for the runs and
    // 500 * 5 = 2500 for the steps. Databases limit the values bound in one statement, so a bigger
    // batch must fit that limit on both tables.
    constexpr int Batch = 50;
    QVariantList runValues;
    QVariantList stepValues;
    int runRows = 0;
    int stepRows = 0;
    // Writes the gathered rows: with false only once a full batch is there, with true whatever is
    // left. Runs go in before their steps, and when the runs fail the steps are not tried.
    const auto flush = [&](bool all) {
        const auto insert = [&](const QString &head, int columns, int &rows, QVariantList &values, const QString &row) {
            // A statement with no rows after VALUES would be a syntax error. This happens in the
            // last flush when the number of runs is a multiple of 50, and it counts as success.
            if (rows == 0)
                return true;
            QStringList marks;
            for (int i = 0; i < rows; ++i)
                marks << row;
            QSqlQuery insertQuery(database);
            insertQuery.prepare(head + marks.join(QLatin1Char(',')));
            // Values are bound by position, in the order they were gathered. A column added to a
            // statement's head needs its mark in the row and its value at the same place in the
            // list.
            for (const QVariant &value : values)
                insertQuery.addBindValue(value);
            const bool done = insertQuery.exec();
            if (!done)
                *error = RecordConnection::errorText(insertQuery.lastError());
            Q_UNUSED(columns)
            rows = 0;
            // Emptied together with the row count, as the next statement makes its marks from the
            // count and its values from the list; the two must stay in step.
            values.clear();
            return done;
        };
        if (!all && runRows < Batch)
            return true;
        // Times are bound as text. PostgreSQL is told to cast them to its timestamp type, while
        // SQLite takes the text as it is.
        const QString time = postgresql ? QStringLiteral("CAST(? AS TIMESTAMPTZ)") : QStringLiteral("?");
        return insert(QStringLiteral("INSERT INTO runs (run_id, station_host, station_version, port_name, port_location, "
                                     "usb_vendor_id, usb_product_id, adapter_serial, board_serial, serial_address, "
                                     "bootloader_path, bootloader_sha256, program_path, program_sha256, switches, speed, baud, "
                                     "started_at, ended_at, result, failure_step, failure_message, failure_values, blocks_written) VALUES "),
                      24, runRows, runValues, QStringLiteral("(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,%1,%1,?,?,?,?,?)").arg(time))
               && insert(QStringLiteral("INSERT INTO run_steps (run_id, step, start_ms, duration_ms, result) VALUES "), 5,
                         stepRows, stepValues, QStringLiteral("(?,?,?,?,?)"));
    };
    // A negative number stands for a value the run does not have and becomes a typed NULL. Zero is
    // a real value and is kept.
    const auto orNull = [](qint64 value) { return value >= 0 ? QVariant(value) : QVariant(QVariant::LongLong); };
    for (int i = 0; i < runs; ++i) {
        RecordedRun run;
        QString reason;
        // Each run is made as a JSON line and read back by the record's own parser, so the
        // databases are filled from the same kind of line as the JSON Lines file.
        if (!RecordedRun::fromLine(generator.line(i).trimmed(), &run, &reason)) {
            *error = reason;
            return false;
        }
        // The order is that of the column list in flush, 24 values a run. A passed run gets NULL
        // for its failure's step, message and values; a failed one gets an empty JSON list for the
        // values.
        runValues << run.runId << run.host << run.version << run.portName << run.portLocation << run.usbVendorId
                  << run.usbProductId << run.adapterSerial << orNull(run.boardSerial) << orNull(run.serialAddress)
                  << run.bootloaderPath << run.bootloaderSha256 << run.programPath << run.programSha256
                  << QStringLiteral("[\"erase\",\"load\",\"verify_program\",\"run\"]") << run.speed << run.baud
                  << RecordedRun::timeText(run.startedAt) << RecordedRun::timeText(run.endedAt) << run.result
                  << (run.failureStep.isEmpty() ? QVariant(QVariant::String) : QVariant(run.failureStep))
                  << (run.passed() ? QVariant(QVariant::String) : QVariant(run.failureMessage))
                  << (run.passed() ? QVariant(QVariant::String) : QVariant(QStringLiteral("[]"))) << QVariant(QVariant::LongLong);
        ++runRows;
        for (const RecordedRun::Step &step : run.steps) {
            stepValues << run.runId << step.step << step.startMs << step.durationMs << step.result;
            ++stepRows;
        }
        if (!flush(false))
            return false;
    }
    if (!flush(true))
        return false;
    // Everything became part of one transaction, so nothing is kept before this succeeds. An
    // earlier return leaves it uncommitted, to be dropped with the connection: the database has
    // all the runs or none.
    if (!database.commit()) {
        *error = RecordConnection::errorText(database.lastError());
        return false;
    }
    return true;
}

// Only the year's record, made in a database (created with today's schema), its year ending now so
// that the page's shift and cards have runs: for the page's bench (bench/PageBench.cpp).
int buildRecord(const QString &record, int runs)
{
    RecordGenerator::Shape shape;
    shape.runs = runs;
    // The period is counted back from now, so the generated starts end at the present whatever the
    // shape's length is.
    shape.from = QDateTime::currentDateTimeUtc().addMSecs(-shape.periodMs);
    const RecordGenerator generator(shape);
    RecordTarget target;
    RunMessage refusal;
    QElapsedTimer timer;
    timer.start();
    QString error;
    bool loaded = false;
    {
        if (!target.parse(record, &refusal) || !RecordSchema::open(target, QStringLiteral("load"), &refusal)) {
            error = refusal.text(true);
        } else {
            QSqlDatabase database = QSqlDatabase::database(QStringLiteral("load"), false);
            loaded = loadDatabase(database, generator, runs, &error);
            // VACUUM cannot run inside a transaction, which is why it waits until loadDatabase has
            // committed. The statistics ANALYZE gathers let the planner choose its indexes for a
            // table that was empty a moment ago.
            if (loaded && RecordConnection::isPostgresql(database))
                QSqlQuery(database).exec(QStringLiteral("VACUUM ANALYZE"));
            database.close();
        }
    }
    // The block above exists for this line: Qt wants no QSqlDatabase handle left alive when a
    // connection is removed, and the handle ends with the block.
    QSqlDatabase::removeDatabase(QStringLiteral("load"));
    if (!loaded) {
        // The status is what a calling process goes by: the page's bench skips this database when
        // it is not 0.
        out << "cannot build " << record << ": " << error << "\n";
        return 1;
    }
    out << QStringLiteral("built: %1 runs in %2 s\n").arg(runs).arg(double(timer.elapsed()) / 1000.0, 0, 'f', 1);
    return 0;
}

// The database as a build of the first schema left it, for that build to read.
bool toFirstSchema(QSqlDatabase &database, QString *error)
{
    // The order matters. An index goes before the column it covers, since SQLite refuses to drop
    // an indexed column, and the version is set last, after every change it stands for. The first
    // statement that fails ends the work with its error.
    QSqlQuery query(database);
    for (const QString &statement :
         {QStringLiteral("DROP INDEX runs_label"), QStringLiteral("DROP INDEX runs_operator"), QStringLiteral("DROP INDEX runs_job"),
          QStringLiteral("ALTER TABLE runs DROP COLUMN label"), QStringLiteral("ALTER TABLE runs DROP COLUMN operator_name"),
          QStringLiteral("ALTER TABLE runs DROP COLUMN station_user"),
          QStringLiteral("DROP TABLE serial_series_moves"), QStringLiteral("ALTER TABLE runs DROP COLUMN job_name"),
          QStringLiteral("ALTER TABLE runs DROP COLUMN job_sha256"), QStringLiteral("DROP INDEX runs_series"), QStringLiteral("ALTER TABLE runs DROP COLUMN series"),
          QStringLiteral("ALTER TABLE run_steps DROP COLUMN position"),
          QStringLiteral("DROP INDEX runs_started_at_run_id"), QStringLiteral("DROP INDEX runs_station_port"),
          QStringLiteral("DROP INDEX runs_port_name"), QStringLiteral("DROP INDEX runs_port_location"),
          QStringLiteral("DROP INDEX runs_program"), QStringLiteral("CREATE INDEX runs_started_at ON runs (started_at)"),
          QStringLiteral("UPDATE schema_version SET version = 1")}) {
        if (!query.exec(statement)) {
            *error = RecordConnection::errorText(query.lastError());
            return false;
        }
    }
    // Moves the write-ahead log into the database file and cuts the log to nothing, so the first
    // question does not have to read the changes made here through a long log.
    if (!RecordConnection::isPostgresql(database))
        query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    return true;
}

// The year's questions, to this build's velkora-records and to the other one's.
void askTheYear(const QString &dir, const PostgresServer &server, int runs, int jsonlRuns, const QString &base)
{
    RecordGenerator::Shape shape;
    shape.runs = runs;
    const RecordGenerator generator(shape);
    // Same shape but for the number of runs, so the file can be kept smaller than the databases.
    // Each row prints the number its own record holds.
    RecordGenerator::Shape jsonlShape = shape;
    jsonlShape.runs = jsonlRuns;
    const RecordGenerator jsonlGenerator(jsonlShape);
    QString error;
    QElapsedTimer timer;

    const QString jsonl = dir + QStringLiteral("/year.jsonl");
    {
        timer.start();
        QFile file(jsonl);
        if (!file.open(QIODevice::WriteOnly)) {
            out << "cannot write " << jsonl << "\n";
            return;
        }
        QByteArray chunk;
        for (int i = 0; i < jsonlRuns; ++i) {
            chunk += jsonlGenerator.line(i);
            // Lines are gathered to a little over 1 MiB (1 << 20 is 1,048,576 bytes) before a
            // write. The last index writes the remainder, which is seldom a full chunk.
            if (chunk.size() > (1 << 20) || i == jsonlRuns - 1) {
                file.write(chunk);
                chunk.clear();
            }
        }
    }
    // Measured after the block has closed the file; before that, part of the data could still be
    // in QFile's buffer and missing from the size.
    const double jsonlMegabytes = double(QFileInfo(jsonl).size()) / 1e6;
    out << QStringLiteral("generated: %1 runs in JSON Lines, %2 MB, in %3 s\n").arg(jsonlRuns).arg(jsonlMegabytes, 0, 'f', 0)
               .arg(double(timer.elapsed()) / 1000.0, 0, 'f', 1);
    out.flush();

    // CREATE DATABASE has to be sent from a connection to a database that exists already, hence
    // postgres as the one to connect to.
    server.execute(QStringLiteral("CREATE DATABASE year"), &error, QStringLiteral("postgres"));
    const QStringList records {QStringLiteral("sqlite:") + dir + QStringLiteral("/year.sqlite"), server.socketUrl(QStringLiteral("year"))};
    const QStringList kinds {QStringLiteral("SQLite"), QStringLiteral("PostgreSQL")};
    for (int k = 0; k < 2; ++k) {
        // The time printed for each database covers making the schema, the load, the way back to
        // the first schema if asked for, and PostgreSQL's VACUUM.
        timer.start();
        RecordTarget target;
        RunMessage refusal;
        const QString connection = QStringLiteral("load");
        bool loaded = false;
        {
            if (!target.parse(records.at(k), &refusal) || !RecordSchema::open(target, connection, &refusal)) {
                error = refusal.text(true);
            } else {
                QSqlDatabase database = QSqlDatabase::database(connection, false);
                // The short circuit keeps the order: a failed load is not altered any further, and
                // without a base the schema stays at today's.
                loaded = loadDatabase(database, generator, runs, &error) && (base.isEmpty() || toFirstSchema(database, &error));
                database.close();
            }
        }
        QSqlDatabase::removeDatabase(connection);
        // Asked as a server that has had its autovacuum finds it, not while one runs.
        if (loaded && k == 1)
            loaded = server.execute(QStringLiteral("VACUUM ANALYZE"), &error, QStringLiteral("year"));
        out << QStringLiteral("generated: %1 runs in %2 in %3 s%4\n").arg(runs).arg(kinds.at(k))
                   .arg(double(timer.elapsed()) / 1000.0, 0, 'f', 1).arg(loaded ? QString() : QStringLiteral(" failed: ") + error);
        out.flush();
    }

    const QString here = QCoreApplication::applicationDirPath() + QStringLiteral("/../velkora-records");
    const QString output = dir + QStringLiteral("/answer");
    // The arguments hold "@" where the record belongs, so one question can be put to any record by
    // either program.
    struct Question
    {
        QString name;
        QStringList arguments;
    };
    // A question's name is more than a heading. It is half of the key under which the other
    // build's figure is kept, and its beginning decides whether JSON Lines is asked it, so
    // renaming one can change which rows appear.
    const QList<Question> questions {
        {QStringLiteral("summary --by station, the year"), {QStringLiteral("summary"), QStringLiteral("@"), QStringLiteral("--by"), QStringLiteral("station")}},
        {QStringLiteral("summary --by day, one month"), {QStringLiteral("summary"), QStringLiteral("@"), QStringLiteral("--by"), QStringLiteral("day"),
                                                         QStringLiteral("--since"), QStringLiteral("2026-03-01"), QStringLiteral("--until"), QStringLiteral("2026-04-01")}},
        {QStringLiteral("find --since/--until, one day"), {QStringLiteral("find"), QStringLiteral("@"), QStringLiteral("--since"), QStringLiteral("2026-06-10"),
                                                           QStringLiteral("--until"), QStringLiteral("2026-06-11")}},
        {QStringLiteral("find --board-serial N"), {QStringLiteral("find"), QStringLiteral("@"), QStringLiteral("--board-serial"), QStringLiteral("1234")}},
        {QStringLiteral("export --format csv, the year"), {QStringLiteral("export"), QStringLiteral("@"), QStringLiteral("--format"), QStringLiteral("csv"),
                                                           QStringLiteral("--output"), output + QStringLiteral(".csv")}},
    };
    const auto ask = [&](const QString &program, const QString &record, const Question &question) {
        QStringList arguments = question.arguments;
        // The anchors make the pattern match an argument that is "@" and nothing else; a path that
        // merely contains the sign is left as it is.
        arguments.replaceInStrings(QRegularExpression(QStringLiteral("^@$")), record);
        return measure(program, arguments, output);
    };
    // The other build first, on the first schema; then today's, after its migration.
    const QStringList allKinds {QStringLiteral("SQLite"), QStringLiteral("PostgreSQL"), QStringLiteral("JSON Lines")};
    const QStringList allRecords {records.at(0), records.at(1), jsonl};
    QMap<QString, Measured> before;
    if (!base.isEmpty()) {
        for (int k = 0; k < 3; ++k) {
            for (const Question &question : questions) {
                // Index 2 is the JSON Lines file, which gets only the summary by station and the
                // export. The same test stands in the second loop, and the two must agree for the
                // figures to meet in one row.
                if (k == 2 && !question.name.startsWith(QLatin1String("summary --by station")) && !question.name.startsWith(QLatin1String("export")))
                    continue;
                before.insert(allKinds.at(k) + question.name, ask(base, allRecords.at(k), question));
            }
        }
        // The readers never migrate: the first writer does (an import of nothing).
        const QString nothing = dir + QStringLiteral("/nothing.jsonl");
        // Opening for writing is enough to create the empty file; the temporary QFile closes it at
        // the end of the statement.
        QFile(nothing).open(QIODevice::WriteOnly);
        // Only the two databases have a schema to migrate, so the JSON Lines file is not touched
        // here.
        for (int k = 0; k < 2; ++k) {
            const Measured migration = measure(here, {QStringLiteral("import"), nothing, QStringLiteral("--into"), records.at(k)}, output);
            out << QStringLiteral("| %1 runs, %2 | the indexes' migration (a build of today's schema importing nothing) | %3 |\n")
                       .arg(runs).arg(kinds.at(k), figure(migration));
        }
        // The migration rewrote every step's row: settled again before today's questions.
        if (!server.execute(QStringLiteral("VACUUM ANALYZE"), &error, QStringLiteral("year")))
            out << "VACUUM ANALYZE failed: " << error << "\n";
    }
    for (int k = 0; k < 3; ++k) {
        for (const Question &question : questions) {
            if (k == 2 && !question.name.startsWith(QLatin1String("summary --by station")) && !question.name.startsWith(QLatin1String("export")))
                continue;
            const Measured now = ask(here, allRecords.at(k), question);
            QString extra;
            // A file of 150 MB summed in 0.5 s shows as 300 MB/s. Asking for more than 0 seconds
            // leaves out a failed question, which has -1, and a division by zero.
            if (k == 2 && question.name.startsWith(QLatin1String("summary")) && now.seconds > 0)
                extra = QStringLiteral(" (%1 MB/s of file)").arg(jsonlMegabytes / now.seconds, 0, 'f', 0);
            // The last cell is the other build's figure for the same record and question, or a
            // dash when no base was given.
            out << QStringLiteral("| %1 runs, %2 | %3 | %4%5 | %6 |\n")
                       .arg(k == 2 ? jsonlRuns : runs).arg(allKinds.at(k), question.name, figure(now), extra,
                                                           before.contains(allKinds.at(k) + question.name)
                                                               ? figure(before.value(allKinds.at(k) + question.name))
                                                               : QStringLiteral("-"));
            out.flush();
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The benchmark starts itself again with --take for the serial numbers. The child has to leave
    // here, before main would create another cluster and measure everything once more.
    if (args.size() == 4 && args.at(1) == QLatin1String("--take"))
        return takeNumbers(args.at(2), args.at(3).toInt());
    // Also ahead of the cluster: the record named on the command line brings its own database, and
    // nothing else is to be measured.
    if (args.size() >= 3 && args.at(1) == QLatin1String("--build-record"))
        return buildRecord(args.at(2), optionValue(args, QStringLiteral("--runs"), 1000000));

    const int boardCount = optionValue(args, QStringLiteral("--boards"), 16);
    const int takes = optionValue(args, QStringLiteral("--takes"), 200);
    const int stores = optionValue(args, QStringLiteral("--stores"), 300);
    const int yearRuns = optionValue(args, QStringLiteral("--runs"), 1000000);
    const int jsonlRuns = optionValue(args, QStringLiteral("--jsonl-runs"), 300000);
    const int baseAt = args.indexOf(QStringLiteral("--base"));
    const QString base = baseAt > 0 && baseAt + 1 < args.size() ? args.at(baseAt + 1) : QString();
    const bool questionsOnly = args.contains(QStringLiteral("questions"));
    QTemporaryDir dir;
    // One cluster serves the whole run. The year and the station's record get databases of their
    // own in it, while the serial numbers and the stored runs use the one socketUrl names by
    // default.
    PostgresServer server;
    QString error;
    // PostgreSQL is needed for every part of this run, so without it the bench ends here and does
    // not print half of the comparisons.
    if (!server.create(&error)) {
        out << "no PostgreSQL server: " << error << "\n";
        return 1;
    }
    out << "Records in a database: PostgreSQL " << PostgresServer::binaryFolder() << " (a temporary cluster, Unix socket), "
        << "SQLite (write-ahead log, synchronous=FULL), JSON Lines (fsync per line).\n";
    out.flush();

    // A year's record asked, each row with the other build's figure beside it.
    out << "| record | question | velkora-records: time, peak resident | the other build (--base) |\n";
    askTheYear(dir.path(), server, yearRuns, jsonlRuns, base);
    if (questionsOnly)
        return 0;

    // Serial numbers: 8 processes taking at once from one series.
    const QString sqlitePath = dir.filePath(QStringLiteral("numbers.sqlite"));
    for (const QString &kind : {QStringLiteral("PostgreSQL"), QStringLiteral("SQLite")}) {
        const QString record = kind == QLatin1String("SQLite") ? QStringLiteral("sqlite:") + sqlitePath : server.socketUrl();
        constexpr int Processes = 8;
        QElapsedTimer wall;
        wall.start();
        // QProcess cannot be copied or moved, so the vector holds pointers. The children all start
        // in the loop below before any is waited for, which is what makes them compete for the
        // series.
        std::vector<std::unique_ptr<QProcess>> children;
        for (int i = 0; i < Processes; ++i) {
            children.emplace_back(new QProcess);
            children.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            children.back()->start(app.applicationFilePath(), {QStringLiteral("--take"), record, QString::number(takes)});
        }
        bool ok = true;
        double longest = 0; // the slowest process's taking, without its start and its connection
        for (auto &child : children) {
            // The wait stands first and ok last, so every child is waited for even after one has
            // failed. With ok in front, the short circuit would skip the others and their output
            // would be read too early.
            ok = child->waitForFinished(600000) && child->exitCode() == 0 && ok;
            // A child that failed prints no number, which converts to 0 and leaves the longest as
            // it was.
            longest = qMax(longest, double(child->readAllStandardOutput().trimmed().toLongLong()) / 1e9);
        }
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        // Two rates come from the same takes. With 8 * 200 = 1600 numbers, a slowest loop of 2 s
        // gives 800 a second; if starting the processes brought the wall time to 2.5 s, the figure
        // in brackets is 640.
        out << QStringLiteral("| serial numbers, %1 processes at once, %2 each | %3 | %4 numbers/s (%5 with the processes' "
                              "start) |%6\n")
                   .arg(Processes)
                   .arg(takes)
                   .arg(kind)
                   .arg(longest > 0 ? double(Processes * takes) / longest : 0.0, 0, 'f', 0)
                   .arg(double(Processes * takes) / seconds, 0, 'f', 0)
                   .arg(ok ? QString() : QStringLiteral(" some takes failed"));
        out.flush();
    }

    // A run's record kept, one after another.
    for (const QString &kind : {QStringLiteral("JSON Lines"), QStringLiteral("SQLite"), QStringLiteral("PostgreSQL")}) {
        // Held by the base class, so the loop below times all three kinds through the same calls.
        std::unique_ptr<RecordStore> store;
        RunMessage refusal;
        if (kind == QLatin1String("JSON Lines")) {
            store.reset(new JsonLinesRecordStore(dir.filePath(QStringLiteral("commit.jsonl")), false, 0));
        } else {
            RecordTarget target;
            target.parse(kind == QLatin1String("SQLite") ? QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("commit.sqlite"))
                                                         : server.socketUrl(),
                         &refusal);
            store.reset(new SqlRecordStore(target, dir.filePath(QStringLiteral("spool.jsonl")), 1, QStringLiteral("default")));
        }
        if (!store->open(&refusal)) {
            out << refusal.text(true) << "\n";
            return 1;
        }
        QVector<double> times;
        for (int i = 0; i < stores; ++i) {
            // The record is made before the timer starts, so only the storing is measured.
            const RecordedRun record = sampleRun(quint32(i));
            QElapsedTimer timer;
            timer.start();
            // One refused run ends the bench, since percentiles over the runs that happened to
            // succeed would mislead.
            if (!store->store(record, &refusal)) {
                out << refusal.text(true) << "\n";
                return 1;
            }
            times << double(timer.nsecsElapsed()) / 1e6;
        }
        // The kind is padded to ten characters, the length of PostgreSQL and of JSON Lines, to
        // keep the columns in line. Runs still waiting are mentioned because their times are not
        // those of a commit in the database.
        out << QStringLiteral("| a run's record kept (%1 runs) | %2 | median %3 ms | 99th percentile %4 ms |%5\n")
                   .arg(stores)
                   .arg(kind, -10)
                   .arg(percentile(times, 0.5), 0, 'f', 2)
                   .arg(percentile(times, 0.99), 0, 'f', 2)
                   .arg(store->waitingCount() == 0 ? QString() : QStringLiteral(" some runs spooled"));
        out.flush();
    }

    // The station: boardCount paced boards, a JSON Lines record, then a PostgreSQL one.
    const QString loader = dir.filePath(QStringLiteral("loader.hex"));
    const QString program = dir.filePath(QStringLiteral("program.hex"));
    // A fixed seed gives the same image at every start of the bench, so figures from two occasions
    // come from the same bytes.
    QRandomGenerator generator(2024);
    QByteArray image(64 * 1024, '\0');
    for (char &b : image)
        b = char(generator.bounded(256));
    // The loader is the first 2048 bytes of the program's 65,536. The boards are virtual, and here
    // the bytes serve as a load to transfer and verify.
    if (!IntelHexWriter::writeImage(loader, 0x20000000, image.left(2048)) || !IntelHexWriter::writeImage(program, 0x08000000, image)) {
        out << "cannot write the HEX files\n";
        return 1;
    }
    // Index 0 is the JSON Lines round and 1 the PostgreSQL one, in the order of kinds; -1 marks a
    // round that failed.
    double slowest[2] = {0, 0};
    const QString kinds[2] = {QStringLiteral("JSON Lines"), QStringLiteral("PostgreSQL")};
    for (int k = 0; k < 2; ++k) {
        // Each round has its own folders, so the second station finds no links, logs or other
        // files left by the first.
        const QString folder = dir.filePath(QStringLiteral("ports-%1").arg(k));
        const QString work = dir.filePath(QStringLiteral("station-%1").arg(k));
        QDir().mkpath(folder);
        QDir().mkpath(work);
        QString record = dir.filePath(QStringLiteral("station.jsonl"));
        if (k == 1) {
            server.execute(QStringLiteral("CREATE DATABASE station"), &error, QStringLiteral("postgres"));
            record = server.socketUrl(QStringLiteral("station"));
        }
        std::vector<std::unique_ptr<Board>> boards;
        // The boards are started before the station, which is then given their folder to look for
        // ports in. Each link's name carries the board's number and so is unique within the
        // folder.
        for (int i = 0; i < boardCount; ++i)
            boards.emplace_back(new Board(folder + QStringLiteral("/usb-Bench_Board_%1-if00-port0").arg(i)));
        QProcess station;
        station.setWorkingDirectory(work);
        station.setStandardOutputFile(work + QStringLiteral("/station.log"));
        station.setStandardErrorFile(work + QStringLiteral("/station.log"), QIODevice::Append);
        station.start(QStringLiteral(VELKORA_STATION_EXE),
                      {QStringLiteral("--english"), QStringLiteral("--verify_bootloader"), QStringLiteral("--erase"),
                       QStringLiteral("--load"), QStringLiteral("--verify_program"), QStringLiteral("--run"),
                       QStringLiteral("--speed"), QStringLiteral("8"), QStringLiteral("--ports"), folder,
                       QStringLiteral("--serial"), QStringLiteral("0x0801FFFC:1"), QStringLiteral("--serial-overwrite"),
                       QStringLiteral("--record"), record, QStringLiteral("--once"), loader, program});
        // Twenty minutes for all boards together. A station that runs over, or ends with a status
        // other than 0, makes the round count as failed even if some runs were recorded.
        const bool done = station.waitForFinished(1200000) && station.exitCode() == 0;
        // Destroying the boards ends their processes, so those of the first round take no
        // processor time from the second.
        boards.clear();
        QVector<QPair<QDateTime, QDateTime>> runs;
        if (k == 0) {
            QFile file(record);
            if (file.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : file.readAll().split('\n')) {
                    // The piece after the file's last line end is empty and parses to an empty
                    // object. Its result is then no "passed", so it drops out without a test of
                    // its own.
                    const QJsonObject entry = QJsonDocument::fromJson(line).object();
                    if (entry.value(QStringLiteral("result")).toString() == QLatin1String("passed"))
                        runs << qMakePair(QDateTime::fromString(entry.value(QStringLiteral("start")).toString(), Qt::ISODateWithMs),
                                          QDateTime::fromString(entry.value(QStringLiteral("end")).toString(), Qt::ISODateWithMs));
                }
            }
        } else {
            QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("check"));
            // A host that begins with a slash is taken by PostgreSQL's client library as the
            // folder of a Unix socket, so no network address is involved.
            check.setHostName(server.socketFolder());
            check.setPort(server.port());
            check.setUserName(server.user());
            check.setDatabaseName(QStringLiteral("station"));
            if (check.open()) {
                QSqlQuery query(check);
                // The epoch is in seconds with a fraction; times 1000 it gives milliseconds, the
                // unit the QDateTime calls below expect. Only passed runs are selected, as in the
                // JSON Lines branch, so both rounds are judged alike.
                query.exec(QStringLiteral("SELECT EXTRACT(EPOCH FROM started_at) * 1000, EXTRACT(EPOCH FROM ended_at) * 1000 "
                                          "FROM runs WHERE result = 'passed'"));
                while (query.next())
                    runs << qMakePair(QDateTime::fromMSecsSinceEpoch(qint64(query.value(0).toDouble()), Qt::UTC),
                                      QDateTime::fromMSecsSinceEpoch(qint64(query.value(1).toDouble()), Qt::UTC));
                check.close();
            }
        }
        // The station's own verdict comes first. Only then do the rows count, and there must be
        // exactly one passed run a board.
        slowest[k] = done ? slowestRun(runs, boardCount) : -1;
        out << QStringLiteral("| %1 paced boards, the station's record in %2 | slowest run %3 s |%4\n")
                   .arg(boardCount)
                   .arg(kinds[k], -10)
                   .arg(slowest[k], 0, 'f', 2)
                   .arg(slowest[k] > 0 ? QString() : QStringLiteral(" some runs failed"));
        out.flush();
    }
    // Done after the loop, where the check handle has gone out of scope and no longer holds the
    // connection.
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    // Printed only when both rounds have a time, since -1 would make the ratio meaningless.
    // Slowest runs of 20 s with JSON Lines and 21 s with PostgreSQL give 1.050 and 5.0 %; a
    // negative percentage means PostgreSQL's round was the quicker.
    if (slowest[0] > 0 && slowest[1] > 0)
        out << QStringLiteral("| PostgreSQL record / JSON Lines record, slowest run | %1 (%2 %) |\n")
                   .arg(slowest[1] / slowest[0], 0, 'f', 3)
                   .arg(100.0 * (slowest[1] / slowest[0] - 1.0), 0, 'f', 1);
    return 0;
}
