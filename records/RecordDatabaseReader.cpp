#include "records/RecordDatabaseReader.h"

#include <QHash>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "records/RecordSchema.h"

namespace {

qint64 numberOr(const QVariant &value, qint64 missing)
{
    return value.isNull() ? missing : value.toLongLong();
}

QJsonArray jsonArray(const QVariant &value)
{
    return QJsonDocument::fromJson(value.toString().toUtf8()).array();
}

} // namespace

bool RecordDatabaseReader::read(QSqlDatabase &database, const RecordQuery &query, QVector<RecordedRun> *runs,
                                QString *error)
{
    const bool postgresql = RecordSchema::isPostgresql(database);
    // Times as the JSON line writes them, whichever the database; SQLite keeps that text itself.
    const QString timeColumn = postgresql
        ? QStringLiteral("to_char(%1 AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')")
        : QStringLiteral("%1");
    const QString timeValue = postgresql ? QStringLiteral("CAST(? AS TIMESTAMPTZ)") : QStringLiteral("?");
    // Older schemas (read as they are: a reader never migrates) have no series and no step positions.
    QString versionReason;
    const int version = RecordSchema::version(database, &versionReason);
    if (version < 0) {
        *error = versionReason;
        return false;
    }
    const bool current = version >= 3;

    QStringList conditions;
    QVariantList values;
    if (query.boardSerial >= 0) {
        conditions << QStringLiteral("board_serial = ?");
        values << query.boardSerial;
    }
    if (!query.adapterSerial.isEmpty()) {
        conditions << QStringLiteral("adapter_serial = ?");
        values << query.adapterSerial;
    }
    if (!query.portName.isEmpty()) {
        conditions << QStringLiteral("(port_name = ? OR port_location = ?)");
        values << query.portName << query.portName;
    }
    if (query.result == QLatin1String("unfinished")) {
        // Kept as the row the number left, or as imported.
        conditions << QStringLiteral("result IN ('unfinished', '%1')").arg(QLatin1String(RecordSchema::StartedResult));
    } else if (!query.result.isEmpty()) {
        conditions << QStringLiteral("result = ?");
        values << query.result;
    }
    if (query.since.isValid()) {
        conditions << QStringLiteral("started_at >= ") + timeValue;
        values << RecordedRun::timeText(query.since);
    }
    if (query.until.isValid()) {
        conditions << QStringLiteral("started_at < ") + timeValue;
        values << RecordedRun::timeText(query.until);
    }
    if (!query.series.isEmpty()) {
        if (!current) {
            runs->clear();
            return true; // no run of an older record has a series
        }
        conditions << QStringLiteral("series = ?");
        values << query.series;
    }
    if (!query.programPrefix.isEmpty()) {
        // The prefix is hexadecimal digits only: nothing in it means anything to LIKE.
        conditions << QStringLiteral("lower(program_sha256) LIKE ?");
        values << query.programPrefix + QLatin1Char('%');
    }
    const QString where = conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));

    QSqlQuery select(database);
    select.setForwardOnly(true);
    select.prepare(QStringLiteral("SELECT run_id, station_host, station_version, port_name, port_location, usb_vendor_id, "
                                  "usb_product_id, adapter_serial, board_serial, serial_address, bootloader_path, "
                                  "bootloader_sha256, program_path, program_sha256, switches, speed, baud, %1, %2, result, "
                                  "failure_step, failure_message, failure_values, blocks_written, %4 FROM runs%3 "
                                  "ORDER BY started_at, run_id")
                       .arg(timeColumn.arg(QStringLiteral("started_at")), timeColumn.arg(QStringLiteral("ended_at")), where,
                            current ? QStringLiteral("series") : QStringLiteral("NULL")));
    for (const QVariant &value : values)
        select.addBindValue(value);
    if (!select.exec()) {
        *error = RecordSchema::errorText(select.lastError());
        return false;
    }
    QVector<RecordedRun> read;
    QHash<QString, int> byId;
    while (select.next()) {
        RecordedRun run;
        int column = 0;
        const auto next = [&select, &column]() { return select.value(column++); };
        run.runId = next().toString();
        run.host = next().toString();
        run.version = next().toString();
        run.portName = next().toString();
        run.portLocation = next().toString();
        run.usbVendorId = int(numberOr(next(), -1));
        run.usbProductId = int(numberOr(next(), -1));
        run.adapterSerial = next().toString();
        run.boardSerial = numberOr(next(), -1);
        run.serialAddress = numberOr(next(), -1);
        run.bootloaderPath = next().toString();
        run.bootloaderSha256 = next().toString();
        run.programPath = next().toString();
        run.programSha256 = next().toString();
        for (const QJsonValue &value : jsonArray(next()))
            run.switches << value.toString();
        run.speed = int(numberOr(next(), 0));
        run.baud = int(numberOr(next(), 0));
        run.startedAt = QDateTime::fromString(next().toString(), Qt::ISODateWithMs).toUTC();
        run.endedAt = QDateTime::fromString(next().toString(), Qt::ISODateWithMs).toUTC();
        run.result = next().toString();
        run.failureStep = next().toString();
        run.failureMessage = next().toString();
        run.failureValues = jsonArray(next());
        run.blocksWritten = numberOr(next(), -1);
        run.series = next().toString();
        // A row its number left whose run never ended (the station crashed on the way).
        if (run.result == QLatin1String(RecordSchema::StartedResult)) {
            run.result = QStringLiteral("unfinished");
            run.endedAt = QDateTime();
        }
        byId.insert(run.runId, read.size());
        read.append(run);
    }
    select.finish();

    QSqlQuery steps(database);
    steps.setForwardOnly(true);
    steps.prepare(QStringLiteral("SELECT run_id, step, start_ms, duration_ms, result FROM run_steps "
                                 "WHERE run_id IN (SELECT run_id FROM runs%1) ORDER BY run_id, %2")
                      .arg(where, current ? QStringLiteral("position, start_ms") : QStringLiteral("start_ms")));
    for (const QVariant &value : values)
        steps.addBindValue(value);
    if (!steps.exec()) {
        *error = RecordSchema::errorText(steps.lastError());
        return false;
    }
    while (steps.next()) {
        const auto found = byId.constFind(steps.value(0).toString());
        if (found == byId.constEnd())
            continue;
        RecordedRun::Step step;
        step.step = steps.value(1).toString();
        step.startMs = steps.value(2).toLongLong();
        step.durationMs = numberOr(steps.value(3), 0);
        step.result = steps.value(4).toString();
        read[found.value()].steps.append(step);
    }
    runs->clear();
    for (const RecordedRun &run : qAsConst(read)) {
        if (query.matches(run))
            runs->append(run);
    }
    return true;
}
