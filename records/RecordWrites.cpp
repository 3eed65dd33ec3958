#include "records/RecordWrites.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSet>
#include <QSqlQuery>
#include <QVariant>

#include "records/RecordConnection.h"
#include "records/RecordSchema.h"
#include "records/ProvisioningList.h"
#include "records/RunDataTable.h"
#include "records/RecordedRun.h"
#include "records/SqlTransaction.h"

namespace {

constexpr qint64 NumberSpace = qint64(1) << 32;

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

const QString RunColumns = QStringLiteral(
    "run_id, station_host, station_version, port_name, port_location, usb_vendor_id, usb_product_id, adapter_serial, "
    "board_serial, serial_address, bootloader_path, bootloader_sha256, program_path, program_sha256, switches, speed, "
    "baud, started_at, ended_at, result, failure_step, failure_message, failure_values, blocks_written, series, job_name, "
    "job_sha256, label, operator_name, station_user");

// The values of RunColumns, in their order, for a prepared statement whose time placeholders cast
// on PostgreSQL.
QString runValues(bool postgresql)
{
    const QString time = postgresql ? QStringLiteral("CAST(? AS TIMESTAMPTZ)") : QStringLiteral("?");
    return QStringLiteral("?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, %1, %1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?").arg(time);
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
    query.addBindValue(text(recorded.label));
    query.addBindValue(text(recorded.operatorName));
    query.addBindValue(text(recorded.osUser));
}

// The transaction's failure, told to the caller. Rolled back at once, before the statements go:
// PostgreSQL's driver frees them on the connection, which an aborted transaction refuses.
bool failedWith(SqlTransaction &transaction, RunMessage *reason, RecordFailure *failure)
{
    transaction.rollback();
    *reason = driverMessage(transaction.errorText());
    if (failure)
        *failure = transaction.failure();
    return false;
}

// The run told to the listeners of the channel (the live page), at the transaction's commit.
bool announce(SqlTransaction &transaction, QSqlDatabase &database, const QString &runId)
{
    QSqlQuery notify(database);
    notify.prepare(QStringLiteral("SELECT pg_notify(?, ?)"));
    notify.addBindValue(QString::fromLatin1(RecordWrites::RunsChannel));
    notify.addBindValue(runId);
    return transaction.exec(notify);
}

// The series' next under its row's lock (SQLite: the transaction's write lock), so that a number
// past it is recorded as the move it makes; -1 when the series has no row yet.
bool lockedNext(SqlTransaction &transaction, QSqlDatabase &database, const QString &name, qint64 *next)
{
    QSqlQuery current(database);
    current.prepare(transaction.isPostgresql() ? QStringLiteral("SELECT next FROM serial_series WHERE name = ? FOR UPDATE")
                                               : QStringLiteral("SELECT next FROM serial_series WHERE name = ?"));
    current.addBindValue(name);
    if (!transaction.exec(current))
        return false;
    *next = current.next() ? current.value(0).toLongLong() : -1;
    return true;
}

} // namespace

bool RecordWrites::insertRun(QSqlDatabase &database, const RecordedRun &recorded, bool *inserted, RunMessage *reason,
                             RecordFailure *failure)
{
    *inserted = false;
    if (failure)
        *failure = RecordFailure();
    if (recorded.runId.isEmpty()) {
        *reason = RunMessage("the run has no run_id", "у запуска нет run_id");
        if (failure)
            *failure = RecordFailure::runRefused();
        return false;
    }
    SqlTransaction transaction(database);
    if (!transaction.begin())
        return failedWith(transaction, reason, failure);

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
                      .arg(RunColumns, runValues(transaction.isPostgresql()), updates.join(QStringLiteral(", ")),
                           QLatin1String(RecordSchema::StartedResult)));
    bindRun(query, recorded);
    if (!transaction.exec(query))
        return failedWith(transaction, reason, failure);
    const bool added = query.numRowsAffected() > 0;
    query.finish();
    if (added) {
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
            if (!transaction.exec(step))
                return failedWith(transaction, reason, failure);
        }
        // The board's data and its list's row, settled with the run's end.
        if (!RunDataTable::insert(transaction, database, recorded) || !ProvisioningList::settle(transaction, database, recorded))
            return failedWith(transaction, reason, failure);
    }
    if (added && transaction.isPostgresql() && !announce(transaction, database, recorded.runId))
        return failedWith(transaction, reason, failure);
    if (!transaction.commit())
        return failedWith(transaction, reason, failure);
    *inserted = added;
    return true;
}

bool RecordWrites::takeSerialNumber(QSqlDatabase &database, const QString &name, quint32 first, quint32 *number,
                                    bool *exhausted, RunMessage *reason, const RecordedRun *started, RecordFailure *failure,
                                    const QString &list, ProvisioningRow *row, qint64 last)
{
    // The list's row goes with the number, in its transaction.
    const auto takeRow = [&](SqlTransaction &transaction) {
        if (list.isEmpty() || !row || !started)
            return true;
        bool empty = false;
        *row = ProvisioningRow();
        if (!ProvisioningList::take(transaction, database, list, started->runId, row, &empty))
            return failedWith(transaction, reason, failure);
        if (empty) {
            transaction.rollback();
            *exhausted = true;
            *reason = RunMessage(QStringLiteral("its provisioning list \"%1\" has no row left").arg(list),
                                 QStringLiteral("в его списке данных \"%1\" не осталось строк").arg(list));
            return false;
        }
        return true;
    };
    *exhausted = false;
    if (failure)
        *failure = RecordFailure();
    SqlTransaction transaction(database);
    if (!transaction.begin())
        return failedWith(transaction, reason, failure);
    const bool postgresql = transaction.isPostgresql();
    const bool forRun = started && !started->runId.isEmpty();

    if (forRun) {
        // Asked again after a commit whose answer was lost: the run has its number already.
        QSqlQuery known(database);
        known.prepare(QStringLiteral("SELECT board_serial FROM runs WHERE run_id = ? AND series = ? AND board_serial IS NOT NULL"));
        known.addBindValue(started->runId);
        known.addBindValue(name);
        if (!transaction.exec(known))
            return failedWith(transaction, reason, failure);
        if (known.next()) {
            *number = quint32(known.value(0).toLongLong());
            known.finish();
            if (!takeRow(transaction))
                return false;
            return transaction.commit() || failedWith(transaction, reason, failure);
        }
    }

    QSqlQuery create(database);
    create.prepare(QStringLiteral("INSERT INTO serial_series (name, next) VALUES (?, ?) ON CONFLICT (name) DO NOTHING"));
    create.addBindValue(name);
    create.addBindValue(qint64(first));
    if (!transaction.exec(create))
        return failedWith(transaction, reason, failure);
    const bool created = create.numRowsAffected() > 0;

    // The series' next before this number, so that a first number above it is recorded as a move.
    qint64 before = -1;
    if (!created && !lockedNext(transaction, database, name, &before))
        return failedWith(transaction, reason, failure);

    // The line's last number, kept with the series (the last station's limit) for every station.
    if (last >= 0) {
        QSqlQuery limit(database);
        limit.prepare(QStringLiteral("UPDATE serial_series SET last_number = ? WHERE name = ?"));
        limit.addBindValue(last);
        limit.addBindValue(name);
        if (!transaction.exec(limit))
            return failedWith(transaction, reason, failure);
    }
    QSqlQuery limit(database);
    limit.prepare(QStringLiteral("SELECT last_number, next FROM serial_series WHERE name = ?"));
    limit.addBindValue(name);
    if (!transaction.exec(limit))
        return failedWith(transaction, reason, failure);
    if (limit.next() && !limit.value(0).isNull() && qMax(limit.value(1).toLongLong(), qint64(first)) > limit.value(0).toLongLong()) {
        const QString lastText = QString::number(limit.value(0).toLongLong());
        limit.finish();
        transaction.rollback();
        *exhausted = true;
        *reason = RunMessage(QStringLiteral("the series \"%1\" ends at its last number %2").arg(name, lastText),
                             QStringLiteral("серия \"%1\" кончается последним номером %2").arg(name, lastText));
        return false;
    }
    limit.finish();

    // The number given is the larger of the series' next and first; the row holds the one after.
    const QString larger = postgresql ? QStringLiteral("GREATEST(next, ?)") : QStringLiteral("MAX(next, ?)");
    QSqlQuery take(database);
    take.prepare(QStringLiteral("UPDATE serial_series SET next = %1 + 1 WHERE name = ? AND %1 < %2 RETURNING next - 1")
                     .arg(larger)
                     .arg(NumberSpace));
    take.addBindValue(qint64(first));
    take.addBindValue(name);
    take.addBindValue(qint64(first));
    if (!transaction.exec(take))
        return failedWith(transaction, reason, failure);
    if (!take.next()) {
        *exhausted = true;
        *reason = RunMessage(QStringLiteral("every 32-bit number of the series \"%1\" has been given").arg(name),
                             QStringLiteral("все 32-битные номера серии \"%1\" уже выданы").arg(name));
        return false;
    }
    *number = quint32(take.value(0).toLongLong());
    take.finish();

    if (before >= 0 && qint64(first) > before) {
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
        if (!transaction.exec(move))
            return failedWith(transaction, reason, failure);
    }

    if (forRun) {
        // The number is spent with a trace: the run's row, "started", in the same transaction; the
        // run's end completes it. A run that never ends (a crash) reads back as unfinished.
        RecordedRun row = *started;
        row.boardSerial = *number;
        row.endedAt = QDateTime();
        row.result = QLatin1String(RecordSchema::StartedResult);
        row.series = name;
        row.steps.clear();
        QSqlQuery insert(database);
        insert.prepare(QStringLiteral("INSERT INTO runs (%1) VALUES (%2)").arg(RunColumns, runValues(postgresql)));
        bindRun(insert, row);
        if (!transaction.exec(insert) || (postgresql && !announce(transaction, database, row.runId)))
            return failedWith(transaction, reason, failure);
        insert.finish();
        if (!takeRow(transaction))
            return false;
    }
    return transaction.commit() || failedWith(transaction, reason, failure);
}

bool RecordWrites::advanceSeries(QSqlDatabase &database, const QString &name, qint64 past, RunMessage *reason,
                                 const RecordedRun *brought, const QSet<qint64> &numbers)
{
    if (past < 0)
        return true;
    SqlTransaction transaction(database);
    if (!transaction.begin())
        return failedWith(transaction, reason, nullptr);
    const bool postgresql = transaction.isPostgresql();
    // The series' next before, so that the move is recorded as a station's is.
    qint64 before = -1;
    if (!lockedNext(transaction, database, name, &before))
        return failedWith(transaction, reason, nullptr);
    const QString larger = postgresql ? QStringLiteral("GREATEST") : QStringLiteral("MAX");
    const qint64 next = qMin(past + 1, NumberSpace);
    QSqlQuery advance(database);
    // Never backwards: a series further on already stays where it is.
    advance.prepare(QStringLiteral("INSERT INTO serial_series (name, next) VALUES (?, ?) ON CONFLICT (name) "
                                   "DO UPDATE SET next = %1(serial_series.next, excluded.next)").arg(larger));
    advance.addBindValue(name);
    advance.addBindValue(next);
    if (!transaction.exec(advance))
        return failedWith(transaction, reason, nullptr);
    // Numbers brought in that go on from the series' next, one after another, are the ones it would
    // have given; a number beyond a gap moves it on, as a station's first number does.
    int onFromNext = 0;
    for (const qint64 number : numbers)
        onFromNext += number >= before && number <= past ? 1 : 0;
    if (before >= 0 && past >= before && onFromNext != past - before + 1) {
        QSqlQuery move(database);
        move.prepare(QStringLiteral("INSERT INTO serial_series_moves (series, moved_at, from_next, to_next, station_host, run_id) "
                                    "VALUES (?, %1, ?, ?, ?, ?)")
                         .arg(postgresql ? QStringLiteral("CAST(? AS TIMESTAMPTZ)") : QStringLiteral("?")));
        move.addBindValue(name);
        move.addBindValue(RecordedRun::timeText(QDateTime::currentDateTimeUtc()));
        move.addBindValue(before);
        // As a station's move says it: to the number that moved the series.
        move.addBindValue(past);
        move.addBindValue(brought ? text(brought->host) : QVariant(QVariant::String));
        move.addBindValue(brought ? text(brought->runId) : QVariant(QVariant::String));
        if (!transaction.exec(move))
            return failedWith(transaction, reason, nullptr);
    }
    if (!transaction.commit())
        return failedWith(transaction, reason, nullptr);
    return true;
}

bool RecordWrites::checkPrivileges(QSqlDatabase &database, RunMessage *reason)
{
    if (!RecordConnection::isPostgresql(database))
        return true;
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral(
            "SELECT current_user, has_schema_privilege(current_schema(), 'USAGE') "
            "AND has_table_privilege('runs', 'INSERT') AND has_table_privilege('runs', 'UPDATE') "
            "AND has_table_privilege('runs', 'SELECT') AND has_table_privilege('run_steps', 'INSERT') "
            "AND has_table_privilege('serial_series', 'INSERT') AND has_table_privilege('serial_series', 'UPDATE') "
            "AND has_table_privilege('serial_series', 'SELECT') AND has_table_privilege('serial_series_moves', 'INSERT')"))
        || !query.next()) {
        *reason = driverMessage(RecordConnection::errorText(query.lastError()));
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
