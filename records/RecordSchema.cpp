#include "records/RecordSchema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "records/RecordConnection.h"
#include "records/SqlTransaction.h"

namespace {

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
    case 5:
        // The board's label, who ran the station and the system's user, with each run; a board's
        // history by its label, an operator's shift, and a job's runs in a period.
        return {
            QStringLiteral("ALTER TABLE runs ADD COLUMN label TEXT"),
            QStringLiteral("ALTER TABLE runs ADD COLUMN operator_name TEXT"),
            QStringLiteral("ALTER TABLE runs ADD COLUMN station_user TEXT"),
            QStringLiteral("CREATE INDEX runs_label ON runs (label, started_at)"),
            QStringLiteral("CREATE INDEX runs_operator ON runs (operator_name, started_at)"),
            QStringLiteral("CREATE INDEX runs_job ON runs (job_name, started_at)"),
        };
    case 6:
        // Per-board data: the provisioning lists and their rows, each given to one run; each run's
        // data fields as they were written into its board (a secret's digest only); a series' limit.
        return {
            QStringLiteral("CREATE TABLE provisioning_lists (name TEXT PRIMARY KEY, fields TEXT NOT NULL, created_at %1 NOT NULL)")
                .arg(time),
            QStringLiteral("CREATE TABLE provisioning_rows (list TEXT NOT NULL REFERENCES provisioning_lists(name), "
                           "position BIGINT NOT NULL, identifier TEXT NOT NULL, fields TEXT NOT NULL, state TEXT NOT NULL, "
                           "run_id TEXT, PRIMARY KEY (list, identifier))"),
            QStringLiteral("CREATE UNIQUE INDEX provisioning_rows_position ON provisioning_rows (list, position)"),
            QStringLiteral("CREATE INDEX provisioning_rows_state ON provisioning_rows (list, state, position)"),
            QStringLiteral("CREATE INDEX provisioning_rows_run_id ON provisioning_rows (run_id)"),
            QStringLiteral("CREATE TABLE run_data (run_id TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL, "
                           "PRIMARY KEY (run_id, name))"),
            // The line's last number of a series: no station takes a number past it.
            QStringLiteral("ALTER TABLE serial_series ADD COLUMN last_number BIGINT"),
        };
    default:
        return {};
    }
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

bool RecordSchema::open(const RecordTarget &target, const QString &connectionName, RunMessage *reason)
{
    if (!RecordConnection::connectTarget(target, connectionName, false, reason))
        return false;
    QSqlDatabase database = QSqlDatabase::database(connectionName, false);
    const bool ready = prepare(database, reason);
    if (!ready)
        database.close();
    return ready;
}

bool RecordSchema::openReader(const RecordTarget &target, const QString &connectionName, int *version, RunMessage *reason)
{
    if (!RecordConnection::connectTarget(target, connectionName, true, reason))
        return false;
    QSqlDatabase database = QSqlDatabase::database(connectionName, false);
    QString why;
    const int current = RecordSchema::version(database, &why);
    bool ready = current > 0 && current <= Version;
    if (current < 0) {
        *reason = RunMessage(why, why);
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
    const QString exists = RecordConnection::isPostgresql(database)
        ? QStringLiteral("SELECT 1 FROM pg_catalog.pg_tables WHERE tablename = 'schema_version' AND schemaname = current_schema()")
        : QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'");
    if (!query.exec(exists)) {
        *reason = RecordConnection::errorText(query.lastError());
        return -1;
    }
    if (!query.next())
        return 0;
    if (!query.exec(QStringLiteral("SELECT MAX(version) FROM schema_version"))) {
        *reason = RecordConnection::errorText(query.lastError());
        return -1;
    }
    return query.next() ? query.value(0).toInt() : 0;
}

bool RecordSchema::prepare(QSqlDatabase &database, RunMessage *reason)
{
    SqlTransaction transaction(database);
    const bool postgresql = transaction.isPostgresql();
    const auto failed = [&] {
        // Rolled back before the statements go (PostgreSQL's driver frees them on the connection).
        transaction.rollback();
        *reason = RunMessage(transaction.errorText(), transaction.errorText());
        return false;
    };
    if (!transaction.begin())
        return failed();
    if (postgresql) {
        // Migrating a year's record takes minutes, past the statements' usual bound (and so may the
        // wait for another station migrating it): this transaction's statements get half an hour,
        // unless the URL gives more. A lock it waits on keeps lock_timeout.
        if (!transaction.exec(QStringLiteral("SELECT set_config('statement_timeout', CASE WHEN current_setting('statement_timeout') = '0' "
                                             "OR CAST(current_setting('statement_timeout') AS INTERVAL) >= INTERVAL '%1 ms' "
                                             "THEN current_setting('statement_timeout') ELSE '%1ms' END, true)")
                                  .arg(SchemaStatementTimeoutMs))
            || !transaction.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(SchemaLockKey)))
            return failed();
        // The record's schema, made when the line's first station opens it.
        QSqlQuery schema(database);
        schema.prepare(QStringLiteral("SELECT current_schema() IS NULL, current_setting('search_path')"));
        if (!transaction.exec(schema))
            return failed();
        if (schema.next() && schema.value(0).toBool() && !transaction.exec(QStringLiteral("CREATE SCHEMA ") + schema.value(1).toString()))
            return failed();
    }
    QString why;
    const int current = version(database, &why);
    if (current < 0) {
        *reason = RunMessage(why, why);
        return false;
    }
    if (current > Version) {
        *reason = newerSchema(current);
        return false;
    }
    if (current < Version) {
        for (int next = current + 1; next <= Version; ++next) {
            for (const QString &statement : migration(next, postgresql)) {
                if (!transaction.exec(statement))
                    return failed();
            }
        }
        if (!transaction.exec(QStringLiteral("DELETE FROM schema_version"))
            || !transaction.exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(Version)))
            return failed();
    }
    return transaction.commit() || failed();
}
