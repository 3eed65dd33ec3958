#include "records/RecordSchema.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include "records/ConnectionFailure.h"
#include "records/RecordTarget.h"
#include "records/RecordedRun.h"

namespace {

constexpr qint64 NumberSpace = qint64(1) << 32;

// The bound of each statement that creates or migrates the schema.
constexpr int SchemaStatementTimeoutMs = 30 * 60 * 1000;

QStringList migration(int toVersion, bool postgresql)
{
    const QString time = postgresql ? QStringLiteral("TIMESTAMPTZ") : QStringLiteral("TEXT");
    switch (toVersion) {
    case 1:
        return {
            QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"),
            QStringLiteral(
                "CREATE TABLE runs ("
                "run_id TEXT PRIMARY KEY, station_host TEXT NOT NULL, station_version TEXT NOT NULL, "
                "port_name TEXT, port_location TEXT, usb_vendor_id INTEGER, usb_product_id INTEGER, adapter_serial TEXT, "
                "board_serial BIGINT, serial_address BIGINT, "
                "bootloader_path TEXT, bootloader_sha256 TEXT, program_path TEXT, program_sha256 TEXT, "
                "switches TEXT, speed INTEGER, baud INTEGER, started_at %1, ended_at %1, result TEXT NOT NULL, "
                "failure_step TEXT, failure_message TEXT, failure_values TEXT, blocks_written INTEGER)")
                .arg(time),
            QStringLiteral("CREATE TABLE run_steps (run_id TEXT NOT NULL REFERENCES runs(run_id), step TEXT NOT NULL, "
                           "start_ms BIGINT NOT NULL, duration_ms BIGINT, result TEXT, PRIMARY KEY (run_id, step, start_ms))"),
            QStringLiteral("CREATE TABLE serial_series (name TEXT PRIMARY KEY, next BIGINT NOT NULL)"),
            QStringLiteral("CREATE INDEX runs_board_serial ON runs (board_serial)"),
            QStringLiteral("CREATE INDEX runs_adapter_serial ON runs (adapter_serial)"),
            QStringLiteral("CREATE INDEX runs_started_at ON runs (started_at)"),
            QStringLiteral("CREATE INDEX runs_result ON runs (result)"),
        };
    case 2:
        // For the questions' filters and groups: a period read in the order find and export give
        // (and a page starting after a run), the station and its ports, a port by name or by
        // location, and the program's digits in lower case, compared byte by byte.
        return {
            QStringLiteral("DROP INDEX IF EXISTS runs_started_at"),
            QStringLiteral("CREATE INDEX runs_started_at_run_id ON runs (started_at, run_id)"),
            QStringLiteral("CREATE INDEX runs_station_port ON runs (station_host, port_name)"),
            QStringLiteral("CREATE INDEX runs_port_name ON runs (port_name)"),
            QStringLiteral("CREATE INDEX runs_port_location ON runs (port_location)"),
            postgresql ? QStringLiteral("CREATE INDEX runs_program ON runs ((lower(program_sha256) COLLATE \"C\"))")
                       : QStringLiteral("CREATE INDEX runs_program ON runs (lower(program_sha256))"),
        };
    case 3:
        // The series a number came from, with the run; and each step's place in its run, so that
        // steps that started in the same millisecond read back in the order they ran. Old rows are
        // numbered in start order, the order they were written breaking ties.
        return {
            QStringLiteral("ALTER TABLE runs ADD COLUMN series TEXT"),
            QStringLiteral("ALTER TABLE run_steps ADD COLUMN position INTEGER"),
            postgresql ? QStringLiteral("UPDATE run_steps r SET position = o.n FROM (SELECT ctid AS c, "
                                        "ROW_NUMBER() OVER (PARTITION BY run_id ORDER BY start_ms, ctid) - 1 AS n "
                                        "FROM run_steps) o WHERE r.ctid = o.c")
                       : QStringLiteral("UPDATE run_steps SET position = (SELECT COUNT(*) FROM run_steps s "
                                        "WHERE s.run_id = run_steps.run_id AND (s.start_ms < run_steps.start_ms "
                                        "OR (s.start_ms = run_steps.start_ms AND s.rowid < run_steps.rowid)))"),
            QStringLiteral("CREATE INDEX runs_series ON runs (series, board_serial)"),
        };
    case 4:
        // The job file a run was made with (its name and its own digest), and each time a station's
        // first number moved a series on past its next: when, from where to where, by whom.
        return {
            QStringLiteral("ALTER TABLE runs ADD COLUMN job_name TEXT"),
            QStringLiteral("ALTER TABLE runs ADD COLUMN job_sha256 TEXT"),
            QStringLiteral("CREATE TABLE serial_series_moves (series TEXT NOT NULL, moved_at %1 NOT NULL, "
                           "from_next BIGINT NOT NULL, to_next BIGINT NOT NULL, station_host TEXT, run_id TEXT)")
                .arg(time),
            QStringLiteral("CREATE INDEX serial_series_moves_series ON serial_series_moves (series, moved_at)"),
        };
    default:
        return {};
    }
}

// SQLite's "database is locked" and "database table is locked": another station holds the file
// for a moment; waited out like a write.
bool sqliteBusy(const QSqlError &error)
{
    const int code = error.nativeErrorCode().toInt() & 0xff;
    return code == 5 || code == 6;
}

// A write transaction: SQLite takes the write lock at once (waiting up to the busy timeout), so two
// stations never deadlock upgrading a read to a write.
// The last failed statement's error on this thread (a connection lives on one thread), from which
// a write tells a refused run from a database gone.
thread_local QSqlError lastFailure;

bool failed(const QSqlError &error, QString *reason)
{
    lastFailure = error;
    *reason = RecordSchema::errorText(error);
    return false;
}

bool begin(QSqlDatabase &database, QString *reason)
{
    if (RecordSchema::isPostgresql(database)) {
        return database.transaction() || failed(database.lastError(), reason);
    }
    // The busy timeout covers most waits; the few SQLite reports at once (a file another station is
    // creating, its log being set up) are tried again within the same bound.
    QDeadlineTimer deadline(RecordSchema::SqliteBusyTimeoutMs);
    QSqlQuery query(database);
    while (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        if (!sqliteBusy(query.lastError()) || deadline.hasExpired())
            return failed(query.lastError(), reason);
        QThread::msleep(20);
    }
    return true;
}

bool commit(QSqlDatabase &database, QString *reason)
{
    if (RecordSchema::isPostgresql(database)) {
        return database.commit() || failed(database.lastError(), reason);
    }
    QSqlQuery query(database);
    return query.exec(QStringLiteral("COMMIT")) || failed(query.lastError(), reason);
}

void rollback(QSqlDatabase &database)
{
    if (!database.isOpen())
        return;
    if (RecordSchema::isPostgresql(database)) {
        database.rollback();
    } else {
        QSqlQuery query(database);
        query.exec(QStringLiteral("ROLLBACK"));
    }
}

bool run(QSqlQuery &query, QString *reason)
{
    return query.exec() || failed(query.lastError(), reason);
}

bool run(QSqlDatabase &database, const QString &statement, QString *reason)
{
    QSqlQuery query(database);
    return query.exec(statement) || failed(query.lastError(), reason);
}


// The driver's or server's own text, the same in either language.
RunMessage driverMessage(const QString &text)
{
    return RunMessage(text, text);
}

// A number the run may lack (-1): NULL then.
QVariant number(qint64 value)
{
    return value >= 0 ? QVariant(value) : QVariant(QVariant::LongLong);
}

QVariant text(const QString &value)
{
    return value.isEmpty() ? QVariant(QVariant::String) : QVariant(value);
}

QVariant jsonText(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// A name as an SQL identifier, whatever it holds.
QString identifier(const QString &name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

const QString RunColumns = QStringLiteral(
    "run_id, station_host, station_version, port_name, port_location, usb_vendor_id, usb_product_id, adapter_serial, "
    "board_serial, serial_address, bootloader_path, bootloader_sha256, program_path, program_sha256, switches, speed, "
    "baud, started_at, ended_at, result, failure_step, failure_message, failure_values, blocks_written, series, job_name, "
    "job_sha256");

// The values of RunColumns, in their order, for a prepared statement whose time placeholders cast
// on PostgreSQL.
QString runValues(bool postgresql)
{
    const QString time = postgresql ? QStringLiteral("CAST(? AS TIMESTAMPTZ)") : QStringLiteral("?");
    return QStringLiteral("?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, %1, %1, ?, ?, ?, ?, ?, ?, ?, ?").arg(time);
}

// What the run's line leaves out is NULL.
void bindRun(QSqlQuery &query, const RecordedRun &recorded)
{
    const bool failed = !recorded.passed();
    const bool usb = recorded.usbVendorId >= 0 || recorded.usbProductId >= 0;
    query.addBindValue(recorded.runId);
    query.addBindValue(recorded.host);
    query.addBindValue(recorded.version);
    query.addBindValue(recorded.portName);
    query.addBindValue(recorded.portLocation);
    query.addBindValue(usb ? QVariant(qint64(qMax(0, recorded.usbVendorId))) : QVariant(QVariant::LongLong));
    query.addBindValue(usb ? QVariant(qint64(qMax(0, recorded.usbProductId))) : QVariant(QVariant::LongLong));
    query.addBindValue(text(recorded.adapterSerial));
    query.addBindValue(number(recorded.boardSerial));
    query.addBindValue(recorded.boardSerial >= 0 && recorded.serialAddress >= 0 ? QVariant(qint64(quint32(recorded.serialAddress)))
                                                                              : QVariant(QVariant::LongLong));
    query.addBindValue(recorded.bootloaderPath);
    query.addBindValue(recorded.bootloaderSha256);
    query.addBindValue(recorded.programPath);
    query.addBindValue(recorded.programSha256);
    query.addBindValue(jsonText(QJsonArray::fromStringList(recorded.switches)));
    query.addBindValue(recorded.speed);
    query.addBindValue(recorded.baud);
    query.addBindValue(RecordedRun::timeText(recorded.startedAt));
    query.addBindValue(recorded.endedAt.isValid() ? QVariant(RecordedRun::timeText(recorded.endedAt)) : QVariant(QVariant::String));
    query.addBindValue(recorded.result);
    query.addBindValue(failed ? text(recorded.failureStep) : QVariant(QVariant::String));
    query.addBindValue(failed ? text(recorded.failureMessage) : QVariant(QVariant::String));
    query.addBindValue(failed ? jsonText(recorded.failureValues) : QVariant(QVariant::String));
    query.addBindValue(number(recorded.blocksWritten));
    query.addBindValue(text(recorded.series));
    query.addBindValue(text(recorded.jobName));
    query.addBindValue(text(recorded.jobSha256));
}

bool setUpSqlite(QSqlDatabase &database, QString *why)
{
    // One station's commit is on the disk before it returns; readers never block the writer. A new
    // file's log is set up by the first station while the second waits, within the busy bound.
    QDeadlineTimer deadline(RecordSchema::SqliteBusyTimeoutMs);
    const QStringList statements {QStringLiteral("PRAGMA busy_timeout = %1").arg(RecordSchema::SqliteBusyTimeoutMs),
                                  QStringLiteral("PRAGMA journal_mode = WAL"), QStringLiteral("PRAGMA synchronous = FULL"),
                                  QStringLiteral("PRAGMA foreign_keys = ON")};
    for (const QString &statement : statements) {
        while (!run(database, statement, why)) {
            if (!sqliteBusy(lastFailure) || deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
    }
    return true;
}

// Connects the driver to the target's database; PostgreSQL then finds the record's tables in the
// target's schema and nowhere else, whatever the role's search_path.
bool connectTarget(const RecordTarget &target, const QString &connectionName, bool readOnly, RunMessage *reason)
{
    QSqlDatabase database = QSqlDatabase::database(connectionName, false);
    if (!database.isValid())
        database = QSqlDatabase::addDatabase(target.driverName(), connectionName);
    if (!database.isValid()) {
        *reason = RunMessage(QStringLiteral("the Qt SQL driver %1 is not installed").arg(target.driverName()),
                             QStringLiteral("драйвер Qt SQL %1 не установлен").arg(target.driverName()));
        return false;
    }
    database.close();
    if (target.kind() == RecordTarget::Kind::Sqlite) {
        database.setDatabaseName(target.path());
        database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1%2")
                                       .arg(RecordSchema::SqliteBusyTimeoutMs)
                                       .arg(readOnly ? QStringLiteral(";QSQLITE_OPEN_READONLY") : QString()));
    } else {
        database.setDatabaseName(target.database());
        database.setHostName(target.host());
        database.setPort(target.port());
        database.setUserName(target.user());
        database.setConnectOptions(target.connectOptions().join(QLatin1Char(';')));
    }
    if (!database.open()) {
        const QString text = RecordSchema::errorText(database.lastError());
        *reason = target.kind() == RecordTarget::Kind::Postgresql ? ConnectionFailure::explained(text) : driverMessage(text);
        return false;
    }
    QString why;
    bool ready = true;
    if (target.kind() == RecordTarget::Kind::Sqlite) {
        ready = readOnly ? run(database, QStringLiteral("PRAGMA busy_timeout = %1").arg(RecordSchema::SqliteBusyTimeoutMs), &why)
                         : setUpSqlite(database, &why);
    } else {
        ready = run(database, QStringLiteral("SET search_path TO ") + identifier(target.schema()), &why)
                && (!readOnly || run(database, QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"), &why));
    }
    if (!ready) {
        *reason = driverMessage(why);
        database.close();
    }
    return ready;
}

RunMessage newerSchema(int current)
{
    return RunMessage(QStringLiteral("its schema is version %1, newer than this program's %2; use a newer program")
                          .arg(current)
                          .arg(RecordSchema::Version),
                      QStringLiteral("его схема версии %1, новее версии этой программы (%2); нужна более новая программа")
                          .arg(current)
                          .arg(RecordSchema::Version));
}

} // namespace

bool RecordSchema::isPostgresql(const QSqlDatabase &database)
{
    return database.driverName() == QLatin1String("QPSQL");
}

QString RecordSchema::errorText(const QSqlError &error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    if (text.isEmpty())
        text = QStringLiteral("unknown error");
    text = text.simplified();
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

RecordSchema::Failure RecordSchema::failureOf(const QSqlError &error, bool postgresql)
{
    const QString code = error.nativeErrorCode();
    if (postgresql) {
        // SQLSTATE classes of a statement the server refuses as such: data (22), a constraint (23),
        // the transaction's state (25, a read-only one), privileges, names and syntax (42), the
        // view's check (44). A lost connection has none; a bound hit (57014, 55P03) is the server's.
        static const QStringList refusedClasses {QStringLiteral("22"), QStringLiteral("23"), QStringLiteral("25"),
                                                 QStringLiteral("42"), QStringLiteral("44")};
        return refusedClasses.contains(code.left(2)) ? Failure::Refused : Failure::Connection;
    }
    // SQLite: SQLITE_ERROR (1, a missing table), TOOBIG (18), CONSTRAINT (19), MISMATCH (20), RANGE (25).
    switch (code.toInt() & 0xff) {
    case 1:
    case 18:
    case 19:
    case 20:
    case 25: return Failure::Refused;
    default: return Failure::Connection;
    }
}

bool RecordSchema::open(const RecordTarget &target, const QString &connectionName, RunMessage *reason)
{
    if (!connectTarget(target, connectionName, false, reason))
        return false;
    QSqlDatabase database = QSqlDatabase::database(connectionName, false);
    const bool ready = prepare(database, reason);
    if (!ready)
        database.close();
    return ready;
}

bool RecordSchema::openReader(const RecordTarget &target, const QString &connectionName, int *version, RunMessage *reason)
{
    if (!connectTarget(target, connectionName, true, reason))
        return false;
    QSqlDatabase database = QSqlDatabase::database(connectionName, false);
    QString why;
    const int current = RecordSchema::version(database, &why);
    bool ready = current > 0 && current <= Version;
    if (current < 0) {
        *reason = driverMessage(why);
    } else if (current == 0) {
        *reason = RunMessage("it holds no velkora-station record (no schema_version table)",
                             "в нём нет журнала velkora-station (нет таблицы schema_version)");
    } else if (current > Version) {
        *reason = newerSchema(current);
    }
    if (!ready)
        database.close();
    *version = current;
    return ready;
}

int RecordSchema::version(QSqlDatabase &database, QString *reason)
{
    QSqlQuery query(database);
    const QString exists = isPostgresql(database)
        ? QStringLiteral("SELECT 1 FROM pg_catalog.pg_tables WHERE tablename = 'schema_version' AND schemaname = current_schema()")
        : QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'");
    if (!query.exec(exists)) {
        *reason = errorText(query.lastError());
        return -1;
    }
    if (!query.next())
        return 0;
    if (!query.exec(QStringLiteral("SELECT MAX(version) FROM schema_version"))) {
        *reason = errorText(query.lastError());
        return -1;
    }
    return query.next() ? query.value(0).toInt() : 0;
}

bool RecordSchema::prepare(QSqlDatabase &database, RunMessage *reason)
{
    const bool postgresql = isPostgresql(database);
    QString why;
    if (!begin(database, &why)) {
        *reason = driverMessage(why);
        return false;
    }
    // Migrating a year's record takes minutes, past the statements' usual bound (and so may the
    // wait for another station migrating it): this transaction's statements get half an hour,
    // unless the URL gives more. A lock it waits on keeps lock_timeout.
    bool done = !postgresql
        || (run(database, QStringLiteral("SELECT set_config('statement_timeout', CASE WHEN current_setting('statement_timeout') = '0' "
                                         "OR CAST(current_setting('statement_timeout') AS INTERVAL) >= INTERVAL '%1 ms' "
                                         "THEN current_setting('statement_timeout') ELSE '%1ms' END, true)")
                                .arg(SchemaStatementTimeoutMs),
                &why)
            && run(database, QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(RecordSchema::SchemaLockKey), &why));
    if (done && postgresql) {
        // The record's schema, made when the line's first station opens it.
        QSqlQuery schema(database);
        done = schema.exec(QStringLiteral("SELECT current_schema() IS NULL, current_setting('search_path')"))
               || failed(schema.lastError(), &why);
        if (done && schema.next() && schema.value(0).toBool())
            done = run(database, QStringLiteral("CREATE SCHEMA ") + schema.value(1).toString(), &why);
    }
    const int current = done ? version(database, &why) : -1;
    done = current >= 0;
    bool newer = false;
    if (done && current > Version) {
        *reason = newerSchema(current);
        newer = true;
        done = false;
    }
    if (done && current < Version) {
        for (int next = current + 1; done && next <= Version; ++next) {
            for (const QString &statement : migration(next, postgresql)) {
                if (!run(database, statement, &why)) {
                    done = false;
                    break;
                }
            }
        }
        done = done && run(database, QStringLiteral("DELETE FROM schema_version"), &why)
               && run(database, QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(Version), &why);
    }
    if (done)
        done = commit(database, &why);
    if (!done) {
        rollback(database);
        if (!newer)
            *reason = driverMessage(why);
    }
    return done;
}

bool RecordSchema::checkWritable(QSqlDatabase &database, RunMessage *reason)
{
    if (!isPostgresql(database))
        return true;
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral(
            "SELECT current_user, has_schema_privilege(current_schema(), 'USAGE') "
            "AND has_table_privilege('runs', 'INSERT') AND has_table_privilege('runs', 'UPDATE') "
            "AND has_table_privilege('runs', 'SELECT') AND has_table_privilege('run_steps', 'INSERT') "
            "AND has_table_privilege('serial_series', 'INSERT') AND has_table_privilege('serial_series', 'UPDATE') "
            "AND has_table_privilege('serial_series', 'SELECT') AND has_table_privilege('serial_series_moves', 'INSERT')"))
        || !query.next()) {
        *reason = driverMessage(errorText(query.lastError()));
        return false;
    }
    if (query.value(1).toBool())
        return true;
    const QString role = query.value(0).toString();
    *reason = RunMessage(QStringLiteral("the role \"%1\" may not write the record (it needs SELECT, INSERT and UPDATE on "
                                        "runs and serial_series, INSERT on run_steps and serial_series_moves)").arg(role),
                         QStringLiteral("роль \"%1\" не может писать в журнал (нужны SELECT, INSERT и UPDATE на "
                                        "runs и serial_series, INSERT на run_steps и serial_series_moves)").arg(role));
    return false;
}

bool RecordSchema::insertRun(QSqlDatabase &database, const RecordedRun &recorded, bool *inserted, RunMessage *reason,
                             Failure *failure)
{
    *inserted = false;
    if (failure)
        *failure = Failure::None;
    const bool postgresql = isPostgresql(database);
    if (recorded.runId.isEmpty()) {
        *reason = RunMessage("the run has no run_id", "у запуска нет run_id");
        if (failure)
            *failure = Failure::Refused;
        return false;
    }
    QString why;
    if (!begin(database, &why)) {
        *reason = driverMessage(why);
        if (failure)
            *failure = failureOf(lastFailure, postgresql);
        return false;
    }

    // A run already there adds nothing; the row its number left when it started ("started") is
    // completed, keeping the series it was numbered from. Any other refusal (a missing field) is
    // an error, not a duplicate.
    QStringList updates;
    for (const QString &column : RunColumns.split(QStringLiteral(", "))) {
        if (column == QLatin1String("run_id"))
            continue;
        updates << (column == QLatin1String("series") ? QStringLiteral("series = COALESCE(runs.series, excluded.series)")
                                                      : QStringLiteral("%1 = excluded.%1").arg(column));
    }
    QSqlQuery query(database);
    query.prepare(QStringLiteral("INSERT INTO runs (%1) VALUES (%2) ON CONFLICT (run_id) DO UPDATE SET %3 "
                                 "WHERE runs.result = '%4'")
                      .arg(RunColumns, runValues(postgresql), updates.join(QStringLiteral(", ")), QLatin1String(StartedResult)));
    bindRun(query, recorded);
    bool done = run(query, &why);
    *inserted = done && query.numRowsAffected() > 0;
    if (*inserted) {
        QSqlQuery step(database);
        step.prepare(QStringLiteral("INSERT INTO run_steps (run_id, step, start_ms, duration_ms, result, position) "
                                    "VALUES (?, ?, ?, ?, ?, ?)"));
        for (int i = 0; i < recorded.steps.size(); ++i) {
            const RecordedRun::Step &entry = recorded.steps.at(i);
            step.addBindValue(recorded.runId);
            step.addBindValue(entry.step);
            step.addBindValue(entry.startMs);
            step.addBindValue(entry.durationMs);
            step.addBindValue(entry.result);
            step.addBindValue(i);
            if (!run(step, &why)) {
                done = false;
                break;
            }
        }
    }
    query.finish();
    if (done)
        done = commit(database, &why);
    if (!done) {
        *inserted = false;
        const QSqlError error = lastFailure;
        rollback(database);
        *reason = driverMessage(why);
        if (failure)
            *failure = failureOf(error, postgresql);
    }
    return done;
}

bool RecordSchema::takeSerialNumber(QSqlDatabase &database, const QString &name, quint32 first, quint32 *number,
                                    bool *exhausted, RunMessage *reason, const RecordedRun *started)
{
    *exhausted = false;
    QString why;
    if (!begin(database, &why)) {
        *reason = driverMessage(why);
        return false;
    }
    const bool postgresql = isPostgresql(database);
    bool done = true;
    bool given = false;
    if (started && !started->runId.isEmpty()) {
        // Asked again after a commit whose answer was lost: the run has its number already.
        QSqlQuery known(database);
        known.prepare(QStringLiteral("SELECT board_serial FROM runs WHERE run_id = ? AND series = ? AND board_serial IS NOT NULL"));
        known.addBindValue(started->runId);
        known.addBindValue(name);
        done = run(known, &why);
        if (done && known.next()) {
            *number = quint32(known.value(0).toLongLong());
            given = true;
        }
    }
    QSqlQuery create(database);
    bool created = false;
    if (done && !given) {
        create.prepare(QStringLiteral("INSERT INTO serial_series (name, next) VALUES (?, ?) ON CONFLICT (name) DO NOTHING"));
        create.addBindValue(name);
        create.addBindValue(qint64(first));
        done = run(create, &why);
        created = done && create.numRowsAffected() > 0;
    }
    // The series' next before this number, read under the row's lock (SQLite: the transaction's
    // write lock), so that a first number above it is recorded as the move it makes.
    qint64 before = -1;
    if (done && !given && !created) {
        QSqlQuery current(database);
        current.prepare(postgresql ? QStringLiteral("SELECT next FROM serial_series WHERE name = ? FOR UPDATE")
                                   : QStringLiteral("SELECT next FROM serial_series WHERE name = ?"));
        current.addBindValue(name);
        done = run(current, &why);
        if (done && current.next())
            before = current.value(0).toLongLong();
    }
    QSqlQuery take(database);
    if (done && !given) {
        // The number given is the larger of the series' next and first; the row holds the one after.
        const QString larger = postgresql ? QStringLiteral("GREATEST(next, ?)") : QStringLiteral("MAX(next, ?)");
        take.prepare(QStringLiteral("UPDATE serial_series SET next = %1 + 1 WHERE name = ? AND %1 < %2 RETURNING next - 1")
                         .arg(larger)
                         .arg(NumberSpace));
        take.addBindValue(qint64(first));
        take.addBindValue(name);
        take.addBindValue(qint64(first));
        done = run(take, &why);
        if (done) {
            if (take.next()) {
                *number = quint32(take.value(0).toLongLong());
            } else {
                *exhausted = true;
                done = false;
            }
        }
        take.finish();
    }
    if (done && !given && before >= 0 && qint64(first) > before) {
        // A first number above the series' next moves the whole series on: said with who did it.
        QSqlQuery move(database);
        move.prepare(QStringLiteral("INSERT INTO serial_series_moves (series, moved_at, from_next, to_next, station_host, run_id) "
                                    "VALUES (?, %1, ?, ?, ?, ?)")
                         .arg(postgresql ? QStringLiteral("CAST(? AS TIMESTAMPTZ)") : QStringLiteral("?")));
        move.addBindValue(name);
        move.addBindValue(RecordedRun::timeText(QDateTime::currentDateTimeUtc()));
        move.addBindValue(before);
        move.addBindValue(qint64(first));
        move.addBindValue(started ? text(started->host) : QVariant(QVariant::String));
        move.addBindValue(started ? text(started->runId) : QVariant(QVariant::String));
        done = run(move, &why);
    }
    if (done && !given && started && !started->runId.isEmpty()) {
        // The number is spent with a trace: the run's row, "started", in the same transaction; the
        // run's end completes it. A run that never ends (a crash) reads back as unfinished.
        RecordedRun row = *started;
        row.boardSerial = *number;
        row.endedAt = QDateTime();
        row.result = QLatin1String(StartedResult);
        row.series = name;
        row.steps.clear();
        QSqlQuery insert(database);
        insert.prepare(QStringLiteral("INSERT INTO runs (%1) VALUES (%2)").arg(RunColumns, runValues(postgresql)));
        bindRun(insert, row);
        done = run(insert, &why);
    }
    if (done)
        done = commit(database, &why);
    if (!done) {
        rollback(database);
        *reason = *exhausted ? RunMessage(QStringLiteral("every 32-bit number of the series \"%1\" has been given").arg(name),
                                          QStringLiteral("все 32-битные номера серии \"%1\" уже выданы").arg(name))
                             : driverMessage(why);
    }
    return done;
}

bool RecordSchema::advanceSeries(QSqlDatabase &database, const QString &name, qint64 past, RunMessage *reason)
{
    if (past < 0)
        return true;
    QString why;
    if (!begin(database, &why)) {
        *reason = driverMessage(why);
        return false;
    }
    const QString larger = isPostgresql(database) ? QStringLiteral("GREATEST") : QStringLiteral("MAX");
    QSqlQuery advance(database);
    // Never backwards: a series further on already stays where it is.
    advance.prepare(QStringLiteral("INSERT INTO serial_series (name, next) VALUES (?, ?) ON CONFLICT (name) "
                                   "DO UPDATE SET next = %1(serial_series.next, excluded.next)").arg(larger));
    advance.addBindValue(name);
    advance.addBindValue(qMin(past + 1, NumberSpace));
    bool done = run(advance, &why) && commit(database, &why);
    if (!done) {
        rollback(database);
        *reason = driverMessage(why);
    }
    return done;
}
