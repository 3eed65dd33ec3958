#include "records/RecordSchema.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "records/ConnectionFailure.h"
#include "records/RecordTarget.h"
#include "records/RecordedRun.h"

namespace {

// Held by the transaction that creates or migrates the schema on PostgreSQL, so that stations
// starting together do not create the tables twice.
constexpr qint64 SchemaLockKey = 0x56656c6b6f7261; // "Velkora"

constexpr qint64 NumberSpace = qint64(1) << 32;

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
    default:
        return {};
    }
}

// A write transaction: SQLite takes the write lock at once (waiting up to the busy timeout), so two
// stations never deadlock upgrading a read to a write.
bool begin(QSqlDatabase &database, QString *reason)
{
    QSqlQuery query(database);
    const bool begun = RecordSchema::isPostgresql(database) ? database.transaction()
                                                            : query.exec(QStringLiteral("BEGIN IMMEDIATE"));
    if (!begun)
        *reason = RecordSchema::errorText(RecordSchema::isPostgresql(database) ? database.lastError() : query.lastError());
    return begun;
}

bool commit(QSqlDatabase &database, QString *reason)
{
    if (RecordSchema::isPostgresql(database)) {
        if (database.commit())
            return true;
        *reason = RecordSchema::errorText(database.lastError());
        return false;
    }
    QSqlQuery query(database);
    if (query.exec(QStringLiteral("COMMIT")))
        return true;
    *reason = RecordSchema::errorText(query.lastError());
    return false;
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
    if (query.exec())
        return true;
    *reason = RecordSchema::errorText(query.lastError());
    return false;
}

bool run(QSqlDatabase &database, const QString &statement, QString *reason)
{
    QSqlQuery query(database);
    if (query.exec(statement))
        return true;
    *reason = RecordSchema::errorText(query.lastError());
    return false;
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

QVariant jsonText(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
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

bool RecordSchema::open(const RecordTarget &target, const QString &connectionName, RunMessage *reason)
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
        database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(SqliteBusyTimeoutMs));
    } else {
        database.setDatabaseName(target.database());
        database.setHostName(target.host());
        database.setPort(target.port());
        database.setUserName(target.user());
        database.setConnectOptions(target.connectOptions().join(QLatin1Char(';')));
    }
    if (!database.open()) {
        *reason = target.kind() == RecordTarget::Kind::Postgresql ? ConnectionFailure::explained(errorText(database.lastError()))
                                                                  : driverMessage(errorText(database.lastError()));
        return false;
    }
    bool ready = true;
    if (target.kind() == RecordTarget::Kind::Sqlite) {
        // One station's commit is on the disk before it returns; readers never block the writer.
        QString why;
        ready = run(database, QStringLiteral("PRAGMA busy_timeout = %1").arg(SqliteBusyTimeoutMs), &why)
                && run(database, QStringLiteral("PRAGMA journal_mode = WAL"), &why)
                && run(database, QStringLiteral("PRAGMA synchronous = FULL"), &why)
                && run(database, QStringLiteral("PRAGMA foreign_keys = ON"), &why);
        if (!ready)
            *reason = driverMessage(why);
    }
    ready = ready && prepare(database, reason);
    if (!ready)
        database.close();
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
    bool done = !postgresql
        || run(database, QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(SchemaLockKey), &why);
    const int current = done ? version(database, &why) : -1;
    done = current >= 0;
    bool newer = false;
    if (done && current > Version) {
        *reason = RunMessage(QStringLiteral("its schema is version %1, newer than this program's %2; use a newer program")
                                 .arg(current)
                                 .arg(Version),
                             QStringLiteral("его схема версии %1, новее версии этой программы (%2); нужна более новая программа")
                                 .arg(current)
                                 .arg(Version));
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

bool RecordSchema::insertRun(QSqlDatabase &database, const RecordedRun &recorded, bool *inserted, RunMessage *reason)
{
    *inserted = false;
    const bool postgresql = isPostgresql(database);
    if (recorded.runId.isEmpty()) {
        *reason = RunMessage("the run has no run_id", "у запуска нет run_id");
        return false;
    }
    QString why;
    if (!begin(database, &why)) {
        *reason = driverMessage(why);
        return false;
    }

    const QString time = postgresql ? QStringLiteral("CAST(? AS TIMESTAMPTZ)") : QStringLiteral("?");
    QSqlQuery query(database);
    query.prepare(QStringLiteral("INSERT %1INTO runs (run_id, station_host, station_version, port_name, port_location, "
                                 "usb_vendor_id, usb_product_id, adapter_serial, board_serial, serial_address, "
                                 "bootloader_path, bootloader_sha256, program_path, program_sha256, switches, speed, baud, "
                                 "started_at, ended_at, result, failure_step, failure_message, failure_values, blocks_written) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, %2, %2, ?, ?, ?, ?, ?)%3")
                      .arg(postgresql ? QString() : QStringLiteral("OR IGNORE "), time,
                           postgresql ? QStringLiteral(" ON CONFLICT (run_id) DO NOTHING") : QString()));
    // What the run's line leaves out is NULL.
    const bool failed = !recorded.passed();
    const bool usb = recorded.usbVendorId >= 0 || recorded.usbProductId >= 0;
    query.addBindValue(recorded.runId);
    query.addBindValue(recorded.host);
    query.addBindValue(recorded.version);
    query.addBindValue(recorded.portName);
    query.addBindValue(recorded.portLocation);
    query.addBindValue(usb ? QVariant(qint64(qMax(0, recorded.usbVendorId))) : QVariant(QVariant::LongLong));
    query.addBindValue(usb ? QVariant(qint64(qMax(0, recorded.usbProductId))) : QVariant(QVariant::LongLong));
    query.addBindValue(recorded.adapterSerial.isEmpty() ? QVariant(QVariant::String) : QVariant(recorded.adapterSerial));
    query.addBindValue(number(recorded.boardSerial));
    query.addBindValue(recorded.boardSerial >= 0 ? QVariant(qint64(quint32(qMax<qint64>(0, recorded.serialAddress))))
                                            : QVariant(QVariant::LongLong));
    query.addBindValue(recorded.bootloaderPath);
    query.addBindValue(recorded.bootloaderSha256);
    query.addBindValue(recorded.programPath);
    query.addBindValue(recorded.programSha256);
    query.addBindValue(jsonText(QJsonArray::fromStringList(recorded.switches)));
    query.addBindValue(recorded.speed);
    query.addBindValue(recorded.baud);
    query.addBindValue(RecordedRun::timeText(recorded.startedAt));
    query.addBindValue(RecordedRun::timeText(recorded.endedAt));
    query.addBindValue(recorded.result);
    query.addBindValue(failed ? QVariant(recorded.failureStep) : QVariant(QVariant::String));
    query.addBindValue(failed ? QVariant(recorded.failureMessage) : QVariant(QVariant::String));
    query.addBindValue(failed ? jsonText(recorded.failureValues) : QVariant(QVariant::String));
    query.addBindValue(number(recorded.blocksWritten));
    bool done = run(query, &why);
    *inserted = done && query.numRowsAffected() > 0;
    if (*inserted) {
        QSqlQuery step(database);
        step.prepare(QStringLiteral("INSERT INTO run_steps (run_id, step, start_ms, duration_ms, result) VALUES (?, ?, ?, ?, ?)"));
        for (const RecordedRun::Step &entry : recorded.steps) {
            step.addBindValue(recorded.runId);
            step.addBindValue(entry.step);
            step.addBindValue(entry.startMs);
            step.addBindValue(entry.durationMs);
            step.addBindValue(entry.result);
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
        rollback(database);
        *reason = driverMessage(why);
    }
    return done;
}

bool RecordSchema::takeSerialNumber(QSqlDatabase &database, const QString &name, quint32 first, quint32 *number,
                                    bool *exhausted, RunMessage *reason)
{
    *exhausted = false;
    QString why;
    if (!begin(database, &why)) {
        *reason = driverMessage(why);
        return false;
    }
    const bool postgresql = isPostgresql(database);
    QSqlQuery create(database);
    create.prepare(postgresql ? QStringLiteral("INSERT INTO serial_series (name, next) VALUES (?, ?) ON CONFLICT (name) DO NOTHING")
                              : QStringLiteral("INSERT OR IGNORE INTO serial_series (name, next) VALUES (?, ?)"));
    create.addBindValue(name);
    create.addBindValue(qint64(first));
    bool done = run(create, &why);
    QSqlQuery take(database);
    if (done) {
        // The number given is the larger of the series' next and first; the row holds the one after.
        const QString larger = postgresql ? QStringLiteral("GREATEST(next, ?)") : QStringLiteral("MAX(next, ?)");
        take.prepare(QStringLiteral("UPDATE serial_series SET next = %1 + 1 WHERE name = ? AND %1 < %2 RETURNING next - 1")
                         .arg(larger)
                         .arg(NumberSpace));
        take.addBindValue(qint64(first));
        take.addBindValue(name);
        take.addBindValue(qint64(first));
        done = run(take, &why);
    }
    if (done) {
        if (take.next()) {
            *number = quint32(take.value(0).toLongLong());
        } else {
            *exhausted = true;
            done = false;
        }
    }
    take.finish();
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
