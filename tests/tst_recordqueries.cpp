// The record's questions answered by the database: on a generated record of a few thousand runs,
// imported into SQLite and into a PostgreSQL server of the test's own, each summary the database
// computes equals the one the program's own stream reader computes from the same runs exported as
// JSON Lines (unfinished runs among them, kept as their rows were left, "started", or as imported);
// the statements of find and summary use an index where a filter is given; a database of the first
// schema is read as it is, and gets the indexes when a writer opens it.

#include <QtTest>

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>

#include "records/JsonLinesReader.h"
#include "records/RecordDatabaseReader.h"
#include "records/RecordQuerySql.h"
#include "records/RecordConnection.h"
#include "records/RecordSchema.h"
#include "records/RecordSummary.h"
#include "records/RecordSummaryJson.h"
#include "records/RecordSummaryQuery.h"
#include "records/RecordTarget.h"
#include "support/CommandRun.h"
#include "support/PostgresServer.h"
#include "support/RecordGenerator.h"
#include "support/TestFixture.h"

namespace {

// The import's expected output in initTestCase() spells this number out as 2000, so the two change
// together.
constexpr int GeneratedRuns = 2000;

using Result = CommandRun;

// Runs the built velkora-records as a process of its own, so the tests see what a user gets: exit
// code, output and error text.
Result records(const QStringList &arguments)
{
    return CommandRun::run(QStringLiteral(VELKORA_RECORDS_EXE), arguments, 300000);
}

// Turns one JSON object per line into a list that can be compared. The final newline leaves an
// empty piece after split(), which is skipped. A line that is not JSON becomes an empty object, so
// it still makes a comparison fail instead of vanishing.
QList<QJsonObject> jsonLines(const QByteArray &bytes)
{
    QList<QJsonObject> objects;
    for (const QByteArray &line : bytes.split('\n')) {
        if (!line.isEmpty())
            objects << QJsonDocument::fromJson(line).object();
    }
    return objects;
}

// What the program's stream reader makes of a JSON Lines file.
bool streamSummary(const QString &path, RecordSummary::Grouping grouping, QList<QJsonObject> *groups, QString *error)
{
    // Works inside the test's process, with no database: the reader hands over one run at a time
    // and the summary counts it. This is the reference that the database's own answers are held
    // against.
    JsonLinesReader reader(path);
    if (!reader.open(error))
        return false;
    RecordSummary summary(grouping);
    RecordedRun run;
    // Ends on End, and leaves with the reader's error on Failed. The groups are added only after
    // the loop, so a failed read leaves the caller's list as it was.
    for (JsonLinesReader::Next next; (next = reader.next(&run, error)) != JsonLinesReader::End;) {
        if (next == JsonLinesReader::Failed)
            return false;
        summary.add(run);
    }
    for (const RecordSummary::Group &group : summary.groups())
        *groups << RecordSummaryJson::groupJson(group);
    return true;
}

// A statement with its place holders replaced by the values as SQL literals (PostgreSQL's
// EXPLAIN takes no parameters through Qt).
QString withValues(QSqlDatabase &database, QString statement, const QVariantList &values)
{
    // Each value takes the first '?' still left, so there must be as many values as place holders,
    // in the same order, and no value may hold a '?' itself. With 1234 and x, "a = ? AND b = ?"
    // becomes "a = 1234 AND b = 'x'".
    for (const QVariant &value : values) {
        // The field's type decides how the driver writes the literal: text is quoted, a number
        // stays bare.
        QSqlField field(QStringLiteral("v"), value.type());
        field.setValue(value);
        const int at = statement.indexOf(QLatin1Char('?'));
        statement.replace(at, 1, database.driver()->formatValue(field));
    }
    return statement;
}

} // namespace

// initTestCase() fills one record per database, and the summary and index tests only read it, so
// their rows can run in any order. The test of the first schema makes a database file of its own
// in the same folder and leaves the shared record alone.
class tst_RecordQueries : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void summaryAsFromTheExport_data();
    void summaryAsFromTheExport();
    void indexesServeTheFilters_data();
    void indexesServeTheFilters();
    void firstSchemaReadAsItIsThenGetsTheIndexes();

private:
    // The record's address as velkora-records takes it, or an empty string when there is no server
    // for that kind; callers check for empty before use.
    QString database(const QString &kind) const;

    PostgresServer m_server;
    QTemporaryDir m_folder;
    // Path of the generated runs, the source of both imports and later a third input for the
    // summaries.
    QString m_jsonLines;
};

void tst_RecordQueries::initTestCase()
{
    // Set before any run is generated or any process started, so that local days do not depend on
    // the machine's zone. Berlin is one hour ahead of UTC in winter and two in summer, and the
    // filters' dates fall in both.
    qputenv("TZ", "Europe/Berlin");
    QVERIFY(m_folder.isValid());
    RecordGenerator::Shape shape;
    shape.runs = GeneratedRuns;
    // With 2000 runs this asks for about 20 unfinished ones, enough to leave some as they are and
    // turn others into 'started' below.
    shape.unfinishedPerThousand = 10;
    shape.withSeries = true;
    shape.withLabels = true;
    const RecordGenerator generator(shape);
    QByteArray lines;
    for (int i = 0; i < shape.runs; ++i)
        lines += generator.line(i);
    m_jsonLines = m_folder.filePath(QStringLiteral("runs.jsonl"));
    QVERIFY(TestFixture::writeFile(m_jsonLines, lines));

    QString error;
    // Without PostgreSQL's programs no server is made; the SQLite half still runs and the
    // PostgreSQL rows are skipped.
    if (!PostgresServer::binaryFolder().isEmpty())
        QVERIFY2(m_server.create(&error), qPrintable(error));
    for (const QString &kind : {QStringLiteral("sqlite"), QStringLiteral("postgresql")}) {
        if (database(kind).isEmpty())
            continue;
        const Result imported = records({QStringLiteral("import"), m_jsonLines, QStringLiteral("--into"), database(kind)});
        QVERIFY2(imported.exitCode == 0, imported.err.constData());
        // The full count of added runs shows that no two generated runs share an id and that the
        // database was empty before.
        QCOMPARE(imported.out, m_jsonLines.toUtf8() + ": 2000 runs, 2000 added, 0 already there\n");
        // Half the unfinished runs as a station that ended on the way leaves them: the row its
        // number wrote, never completed.
        const QString started = QStringLiteral("UPDATE runs SET result = 'started' WHERE result = 'unfinished' AND board_serial % 2 = 0");
        // The same UPDATE goes to both databases, past the program, because it imitates a row left
        // half-way. Even serials change and odd ones stay 'unfinished', so both forms are in the
        // record.
        if (kind == QLatin1String("postgresql")) {
            QVERIFY2(m_server.execute(started, &error), qPrintable(error));
        } else {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("started"));
            db.setDatabaseName(m_folder.filePath(QStringLiteral("runs.db")));
            QVERIFY(db.open());
            QSqlQuery update(db);
            QVERIFY2(update.exec(started), qPrintable(update.lastError().text()));
            // If no row changed, the later comparisons would pass without ever meeting a 'started'
            // run.
            QVERIFY(update.numRowsAffected() > 0);
            db.close();
        }
        // Stands after the block so that db and its query are gone by then. In the PostgreSQL pass
        // there is no connection of this name, and the call does nothing.
        QSqlDatabase::removeDatabase(QStringLiteral("started"));
    }
}

QString tst_RecordQueries::database(const QString &kind) const
{
    if (kind == QLatin1String("sqlite"))
        return QStringLiteral("sqlite:") + m_folder.filePath(QStringLiteral("runs.db"));
    return m_server.isRunning() ? m_server.socketUrl() : QString();
}

void tst_RecordQueries::summaryAsFromTheExport_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("options");

    // The cases take the filters alone, together and with each grouping. Options are passed on as
    // typed, so the text forms count too: a date alone, a time with an offset, a port by name or
    // by its /dev path, program digits in upper case.
    const QList<QPair<const char *, QStringList>> cases {
        {"everything", {}},
        {"everything by station", {"--by", "station"}},
        {"a month by day", {"--by", "day", "--since", "2026-03-01", "--until", "2026-04-01"}},
        {"one day by port", {"--by", "port", "--since", "2026-06-10", "--until", "2026-06-11"}},
        {"failed by program", {"--by", "program", "--result", "failed"}},
        {"a program's digits, either case, by day", {"--by", "day", "--program", "B", "--until", "2026-02-01"}},
        {"a port by location, passed", {"--port", "/dev/ttyUSB3", "--result", "passed", "--by", "station"}},
        {"a port by name, half a year", {"--port", "ttyUSB7", "--since", "2026-07-01T12:00:00+02:00", "--by", "program"}},
        {"an adapter by day", {"--adapter", "A205", "--by", "day"}},
        {"one board", {"--board-serial", "1234", "--by", "station"}},
        {"every filter", {"--program", "3333", "--port", "ttyUSB1", "--result", "passed", "--since", "2026-02-01",
                          "--until", "2026-12-01", "--by", "port"}},
        {"none matches", {"--since", "2027-01-01", "--by", "station"}},
        {"unfinished by station", {"--result", "unfinished", "--by", "station"}},
        {"a series by day", {"--series", "product-1", "--by", "day", "--until", "2026-03-01"}},
        {"everything by job", {"--by", "job"}},
        {"everything by operator", {"--by", "operator"}},
        {"a job by station, a quarter", {"--job", "job-b", "--by", "station", "--since", "2026-04-01", "--until", "2026-07-01"}},
        {"a job by operator", {"--job", "job-a", "--by", "operator"}},
        {"a board's runs", {"--label", "B-17"}},
        {"an operator's failures by port", {"--operator", "op-1-2", "--result", "failed", "--by", "port"}},
    };
    for (const QString &kind : {QStringLiteral("sqlite"), QStringLiteral("postgresql")}) {
        // Rows are made for PostgreSQL even without a server, so that the report shows them as
        // skipped instead of leaving them out.
        for (const auto &entry : cases)
            QTest::newRow(qPrintable(kind + QStringLiteral(": ") + QLatin1String(entry.first))) << kind << entry.second;
    }
}

// Gets the same summary in three ways: computed by the database, by the stream reader from a
// filtered export, and by velkora-records from the generated file. The export is written anew for
// every row.
void tst_RecordQueries::summaryAsFromTheExport()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, options);
    if (database(kind).isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");

    const Result summary = records(QStringList {QStringLiteral("summary"), database(kind), QStringLiteral("--json")} + options);
    // Compared before the exit code, so that a failure shows the program's own message.
    QCOMPARE(summary.err, QByteArray());
    QCOMPARE(summary.exitCode, 0);

    // The same filters to export, the grouping to the stream reader.
    QStringList filters = options;
    RecordSummary::Grouping grouping = RecordSummary::None;
    // Cuts --by and its value out of the list. For "an adapter by day" it stands at index 2, so
    // items 2 and 3 go and "--adapter A205" stays. Without --by the grouping remains None.
    const int by = filters.indexOf(QStringLiteral("--by"));
    if (by >= 0) {
        QVERIFY(RecordSummary::parseGrouping(filters.at(by + 1), &grouping));
        filters.erase(filters.begin() + by, filters.begin() + by + 2);
    }
    const QString exported = m_folder.filePath(QStringLiteral("export.jsonl"));
    const Result written = records(QStringList {QStringLiteral("export"), database(kind), QStringLiteral("--format"),
                                                QStringLiteral("jsonl"), QStringLiteral("--output"), exported}
                                   + filters);
    QCOMPARE(written.err, QByteArray());
    // Read with last() below, so the stream summary must hold a group even when no run matches, as
    // in "none matches", where the last group may count no runs.
    QList<QJsonObject> expected;
    QString error;
    QVERIFY2(streamSummary(exported, grouping, &expected, &error), qPrintable(error));
    // The groups must come in the same order from both sides; the order of the keys within an
    // object does not matter.
    QCOMPARE(jsonLines(summary.out), expected);
    // Every case but the last has runs to count.
    QCOMPARE(expected.last().value(QStringLiteral("runs")).toInt() > 0, !options.contains(QStringLiteral("2027-01-01")));
    // The whole record has labelled boards run again, and interruptions, for both to compare.
    if (options.isEmpty()) {
        // Zeros on both sides would compare equal and prove nothing, so these counts must be above
        // zero.
        for (const char *key : {"boards", "firstPassed", "reworked", "interrupted"})
            QVERIFY2(expected.last().value(QLatin1String(key)).toInt() > 0, key);
    }

    // The generated file itself, read as a stream by velkora-records, gives the same.
    const Result fromFile = records(QStringList {QStringLiteral("summary"), m_jsonLines, QStringLiteral("--json")} + options);
    // This file still says "unfinished" where the databases now hold 'started', so equality also
    // shows that both are counted, and found by --result unfinished, as the same thing.
    QCOMPARE(jsonLines(fromFile.out), expected);
}

void tst_RecordQueries::indexesServeTheFilters_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("filter");

    for (const QString &kind : {QStringLiteral("sqlite"), QStringLiteral("postgresql")}) {
        // Plain names instead of queries, as the test builds the RecordQuery itself. A name added
        // here needs a branch there, or it would run with an empty query.
        for (const char *filter : {"board serial", "adapter", "port", "result", "unfinished", "series", "since", "until", "one day",
                                   "program", "label", "job", "operator"})
            QTest::newRow(qPrintable(kind + QStringLiteral(": ") + QLatin1String(filter))) << kind << QString::fromLatin1(filter);
    }
}

// Asks the database for the plan of every statement that find and summary would run with one
// filter, and reads the plan's text for a scan of runs.
void tst_RecordQueries::indexesServeTheFilters()
{
    QFETCH(QString, kind);
    QFETCH(QString, filter);
    if (database(kind).isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");

    RecordQuery query;
    // Sets the one field its name stands for. "since", "until" and "one day" match no branch here
    // and are handled by the two conditions after the chain.
    if (filter == QLatin1String("board serial"))
        query.boardSerial = 1234;
    else if (filter == QLatin1String("adapter"))
        query.adapterSerial = QStringLiteral("A205");
    else if (filter == QLatin1String("port"))
        query.portName = QStringLiteral("ttyUSB3");
    else if (filter == QLatin1String("result"))
        query.result = QStringLiteral("failed");
    else if (filter == QLatin1String("unfinished"))
        query.result = QStringLiteral("unfinished");
    else if (filter == QLatin1String("series"))
        query.series = QStringLiteral("product-2");
    else if (filter == QLatin1String("program"))
        query.programPrefix = QStringLiteral("bb");
    else if (filter == QLatin1String("label"))
        query.label = QStringLiteral("B-17");
    else if (filter == QLatin1String("job"))
        query.jobName = QStringLiteral("job-a");
    else if (filter == QLatin1String("operator"))
        query.operatorName = QStringLiteral("op-1-2");
    // "one day" passes both this condition and the next, which gives a range of 24 hours from
    // midnight UTC on 10 June.
    if (filter == QLatin1String("since") || filter == QLatin1String("one day"))
        query.since = QDateTime(QDate(2026, 6, 10), QTime(0, 0), Qt::UTC);
    if (filter == QLatin1String("until") || filter == QLatin1String("one day"))
        query.until = QDateTime(QDate(2026, 6, 11), QTime(0, 0), Qt::UTC);

    RecordTarget target;
    RunMessage error;
    QVERIFY2(target.parse(database(kind), &error), qPrintable(error.text(true)));
    const QString connection = QStringLiteral("explain");
    {
        QVERIFY2(RecordSchema::open(target, connection, &error), qPrintable(error.text(true)));
        // Takes up the connection that RecordSchema::open() registered under this name; false
        // keeps Qt from opening it by itself.
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        const bool postgresql = kind == QLatin1String("postgresql");
        // One query object on one connection serves all that follows: the planner setting below
        // belongs to the session and would not reach another connection.
        QSqlQuery explain(db);
        // PostgreSQL would rightly scan a table this small: asked not to, it still does when no
        // index can serve the condition.
        if (postgresql)
            QVERIFY(explain.exec(QStringLiteral("SET enable_seqscan = off")));

        // Every statement carries the same filters, so one list of values serves them all, in the
        // order of their place holders.
        const QVariantList values = RecordQuerySql(query, postgresql).values();
        QStringList statements;
        QList<QVariantList> statementValues;
        // Both sort orders are tried, each as a first page and as a page that goes on from a given
        // run. The second form has two more place holders after the filter's, filled with a start
        // time and a run id.
        for (bool newest : {false, true}) {
            statements << RecordDatabaseReader::pageStatement(query, postgresql, newest, false);
            statementValues << values;
            statements << RecordDatabaseReader::pageStatement(query, postgresql, newest, true);
            statementValues << (QVariantList(values) << QStringLiteral("2026-06-10T12:00:00.000Z") << QStringLiteral("8"));
        }
        // Every grouping is tried because each one's statements can lead the planner to another
        // index, or to none.
        for (RecordSummary::Grouping grouping : {RecordSummary::None, RecordSummary::ByStation, RecordSummary::ByProgram,
                                                 RecordSummary::ByDay, RecordSummary::ByPort, RecordSummary::ByJob,
                                                 RecordSummary::ByOperator}) {
            for (const QString &statement : RecordSummaryQuery::statements(query, grouping, postgresql)) {
                statements << statement;
                statementValues << values;
            }
        }
        // Statements and values are two lists matched by position, so whatever adds to one must
        // add to the other.
        for (int i = 0; i < statements.size(); ++i) {
            const QString sql = withValues(db, statements.at(i), statementValues.at(i));
            // Both forms of EXPLAIN only plan the statement and do not run it. The SQL goes into
            // the failure message, since one row checks many statements.
            QVERIFY2(explain.exec((postgresql ? QStringLiteral("EXPLAIN ") : QStringLiteral("EXPLAIN QUERY PLAN ")) + sql),
                     qPrintable(RecordConnection::errorText(explain.lastError()) + QStringLiteral(": ") + sql));
            QStringList plan;
            // PostgreSQL gives the plan as text in its first column; SQLite keeps the readable
            // detail in its fourth, after three numbers.
            while (explain.next())
                plan << explain.value(postgresql ? 0 : 3).toString();
            // Joined by newlines because the pattern for SQLite looks at what follows the table's
            // name: a scan through an index, "SCAN runs USING INDEX ...", counts as a scan too,
            // while "SEARCH runs USING INDEX ..." does not.
            const QString text = plan.join(QLatin1Char('\n'));
            // Every read of the runs table is an index's search, none a scan of the table.
            const bool scans = postgresql ? text.contains(QLatin1String("Seq Scan on runs"))
                                          : QRegularExpression(QStringLiteral("SCAN runs($|\\n| USING (COVERING )?INDEX)")).match(text).hasMatch();
            QVERIFY2(!scans, qPrintable(sql + QStringLiteral("\n") + text));
            // Finding no scan is not enough: a plan worded in some unexpected way would pass. It
            // must also name the use of an index.
            QVERIFY2(text.contains(postgresql ? QStringLiteral("Index") : QStringLiteral("SEARCH runs USING")),
                     qPrintable(sql + QStringLiteral("\n") + text));
        }
        if (postgresql)
            QVERIFY(explain.exec(QStringLiteral("RESET enable_seqscan")));
        db.close();
    }
    // Possible only here, after the block has ended db and explain.
    QSqlDatabase::removeDatabase(connection);
}

void tst_RecordQueries::firstSchemaReadAsItIsThenGetsTheIndexes()
{
    // A database of the first schema, with a run in it, as an older station left it.
    const QString path = m_folder.filePath(QStringLiteral("first.db"));
    // A fixed id, so that the run printed by find can be recognized.
    const QString runId = QStringLiteral("5d0c6d3e-2f0a-4c8e-9b1d-7e6f5a4b3c21");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("first"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery make(db);
        // The order counts: a table is made before the rows, the reference from run_steps and the
        // indexes that need it. Only the last statement has a %1 for the run id.
        for (const QString &statement : {
                 QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
                 QStringLiteral("INSERT INTO schema_version (version) VALUES (1)"),
                 QStringLiteral("CREATE TABLE runs (run_id TEXT PRIMARY KEY, station_host TEXT NOT NULL, station_version TEXT NOT NULL, "
                                "port_name TEXT, port_location TEXT, usb_vendor_id INTEGER, usb_product_id INTEGER, adapter_serial TEXT, "
                                "board_serial BIGINT, serial_address BIGINT, bootloader_path TEXT, bootloader_sha256 TEXT, "
                                "program_path TEXT, program_sha256 TEXT, switches TEXT, speed INTEGER, baud INTEGER, "
                                "started_at TEXT, ended_at TEXT, result TEXT NOT NULL, failure_step TEXT, failure_message TEXT, "
                                "failure_values TEXT, blocks_written INTEGER)"),
                 QStringLiteral("CREATE TABLE run_steps (run_id TEXT NOT NULL REFERENCES runs(run_id), step TEXT NOT NULL, "
                                "start_ms BIGINT NOT NULL, duration_ms BIGINT, result TEXT, PRIMARY KEY (run_id, step, start_ms))"),
                 QStringLiteral("CREATE TABLE serial_series (name TEXT PRIMARY KEY, next BIGINT NOT NULL)"),
                 QStringLiteral("CREATE INDEX runs_board_serial ON runs (board_serial)"),
                 QStringLiteral("CREATE INDEX runs_adapter_serial ON runs (adapter_serial)"),
                 QStringLiteral("CREATE INDEX runs_started_at ON runs (started_at)"),
                 QStringLiteral("CREATE INDEX runs_result ON runs (result)"),
                 QStringLiteral("INSERT INTO runs (run_id, station_host, station_version, port_name, started_at, ended_at, result, "
                                "program_sha256) VALUES ('%1', 'line-1', '1.1.1', 'ttyUSB0', '2026-12-15T09:30:00.000Z', "
                                "'2026-12-15T09:30:05.300Z', 'passed', 'AB12')").arg(runId)}) {
            QVERIFY2(make.exec(statement), qPrintable(make.lastError().text()));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("first"));

    // The stored digest is 'AB12' and the filter ab1, so a match needs both a comparison by prefix
    // and one that ignores case, on a table without the newer columns.
    const Result found = records({QStringLiteral("find"), QStringLiteral("sqlite:") + path, QStringLiteral("--program"),
                                  QStringLiteral("ab1"), QStringLiteral("--json")});
    QCOMPARE(found.err, QByteArray());
    // The whole output is parsed as one document, so more than one printed run would give no
    // object and an empty id.
    QCOMPARE(QJsonDocument::fromJson(found.out).object().value(QStringLiteral("run_id")).toString(), runId);
    // Reads the schema's version on a short connection of its own, so that nothing stays open
    // between the steps. Gives -1 when the file or the table cannot be read, which equals no
    // expected version.
    const auto version = [&path]() {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("version"));
        db.setDatabaseName(path);
        int found = -1;
        if (db.open()) {
            QSqlQuery read(db);
            if (read.exec(QStringLiteral("SELECT version FROM schema_version")) && read.next())
                found = read.value(0).toInt();
            // Ends the running SELECT before the close; the query had stopped at its first row.
            read.finish();
            db.close();
        }
        // Lets go of the last handle. Here db is still in scope, so the connection would otherwise
        // count as in use when it is removed.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("version"));
        return found;
    };
    // A reader never migrates: the record stays as its station left it.
    QCOMPARE(version(), 1);
    RecordTarget target;
    RunMessage error;
    QVERIFY(target.parse(QStringLiteral("sqlite:") + path, &error));
    // Opening through RecordSchema is the whole migration step: no run is written, yet the version
    // read next must be the current one.
    QVERIFY2(RecordSchema::open(target, QStringLiteral("writer"), &error), qPrintable(error.text(true)));
    // The handle is a temporary that is gone at the end of the statement, so the connection can be
    // removed on the next line.
    QSqlDatabase::database(QStringLiteral("writer"), false).close();
    QSqlDatabase::removeDatabase(QStringLiteral("writer"));
    QCOMPARE(version(), RecordSchema::Version);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("first"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery read(db);
        QVERIFY(read.exec(QStringLiteral("SELECT version FROM schema_version")) && read.next());
        QCOMPARE(read.value(0).toInt(), RecordSchema::Version);
        // In LIKE the '_' stands for any one character. The index SQLite makes for the primary key
        // begins with sqlite_autoindex and is not in the result. Sorting by name gives the list a
        // fixed order.
        QVERIFY(read.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'runs_%' ORDER BY name")));
        QStringList indexes;
        while (read.next())
            indexes << read.value(0).toString();
        // Three of the four first indexes are still there. runs_started_at is not: the migration
        // has to drop it, and runs_started_at_run_id stands in the list instead.
        QCOMPARE(indexes, QStringList({"runs_adapter_serial", "runs_board_serial", "runs_job", "runs_label",
                                       "runs_operator", "runs_port_location", "runs_port_name", "runs_program",
                                       "runs_result", "runs_series", "runs_started_at_run_id", "runs_station_port"}));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("first"));
}

QTEST_GUILESS_MAIN(tst_RecordQueries)
#include "tst_recordqueries.moc"
