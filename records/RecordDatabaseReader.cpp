/*
 * Pages through the runs table and hands the runs that match a query to a callback. forEach runs
 * the SELECT that pageStatement builds, turns its rows into runs with runFrom, attaches steps and
 * data when asked, then calls visit; read is the same loop collecting into a vector. The SELECT's
 * column order ties pageStatement to runFrom, and the start and run_id of the last row fetched
 * lead from one page to the next.
 */
#include "records/RecordDatabaseReader.h"

#include <QHash>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "records/RecordQuerySql.h"
#include "records/RecordConnection.h"
#include "records/RecordSchema.h"
#include "records/RunDataTable.h"

namespace {

// toLongLong would turn NULL into 0, which could pass for a real value; the caller names what
// stands for a missing one, -1 for identifiers and serials.
qint64 numberOr(const QVariant &value, qint64 missing)
{
    return value.isNull() ? missing : value.toLongLong();
}

// NULL, or text that isn't a JSON array, gives an empty array rather than an error.
QJsonArray jsonArray(const QVariant &value)
{
    return QJsonDocument::fromJson(value.toString().toUtf8()).array();
}

RecordedRun runFrom(const QSqlQuery &select)
{
    RecordedRun run;
    int column = 0;
    // Columns are taken by position: each call moves on by one, so the statements below must keep
    // the order of pageStatement's SELECT, and a column added there needs its call at the same
    // place here.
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
    run.jobName = next().toString();
    run.jobSha256 = next().toString();
    run.label = next().toString();
    run.operatorName = next().toString();
    run.osUser = next().toString();
    // A row its number left whose run never ended (the station ended on the way).
    if (run.result == QLatin1String(RecordSchema::StartedResult)) {
        run.result = QStringLiteral("unfinished");
        // An invalid end time marks the run as not ended, whatever the row's ended_at holds.
        run.endedAt = QDateTime();
    }
    return run;
}

// The page's steps, in one query by the runs' ids, in their order (a record older than the steps'
// positions: in start order).
bool readSteps(QSqlDatabase &database, int schemaVersion, QVector<RecordedRun> &page, QString *error)
{
    // The steps arrive sorted by run_id while the page is sorted by start, so each step finds its
    // run through this index into page.
    QHash<QString, int> byId;
    QStringList marks;
    for (int i = 0; i < page.size(); ++i) {
        byId.insert(page.at(i).runId, i);
        // One place holder a run, matched by the bindings below. The page must not be empty, since
        // PostgreSQL rejects IN (); forEach returns before calling this with no runs.
        marks << QStringLiteral("?");
    }
    QSqlQuery steps(database);
    steps.setForwardOnly(true);
    steps.prepare(QStringLiteral("SELECT run_id, step, start_ms, duration_ms, result FROM run_steps "
                                 "WHERE run_id IN (%1) ORDER BY run_id, %2")
                      .arg(marks.join(QLatin1Char(',')),
                           schemaVersion >= 3 ? QStringLiteral("position, start_ms") : QStringLiteral("start_ms")));
    for (const RecordedRun &run : qAsConst(page))
        steps.addBindValue(run.runId);
    if (!steps.exec()) {
        *error = RecordConnection::errorText(steps.lastError());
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
        page[found.value()].steps.append(step);
    }
    return true;
}

} // namespace

QString RecordDatabaseReader::pageStatement(const RecordQuery &query, bool postgresql, bool newestFirst, bool after,
                                            int schemaVersion)
{
    const RecordQuerySql sql(query, postgresql, schemaVersion);
    const QString direction = newestFirst ? QStringLiteral(" DESC") : QString();
    // A strict comparison of the pair, so that runs sharing a start are neither repeated nor
    // skipped. After the run (10:00, b), oldest first, (10:00, c) still follows while (10:00, b)
    // itself doesn't; by started_at alone, c would be lost.
    const QString next = after ? QStringLiteral("(started_at, run_id) %1 (%2, ?)")
                                     .arg(newestFirst ? QStringLiteral("<") : QStringLiteral(">"),
                                          RecordQuerySql::timeValue(postgresql))
                               : QString();
    // Columns an older schema lacks are selected as NULL, so each column keeps its position for
    // runFrom: a version 3 record yields series and then five NULLs. The direction applies to both
    // sort columns, as the pair comparison above requires.
    return QStringLiteral("SELECT run_id, station_host, station_version, port_name, port_location, usb_vendor_id, "
                          "usb_product_id, adapter_serial, board_serial, serial_address, bootloader_path, "
                          "bootloader_sha256, program_path, program_sha256, switches, speed, baud, %1, %2, result, "
                          "failure_step, failure_message, failure_values, blocks_written, %6, %7, %8 FROM runs%3 "
                          "ORDER BY started_at%4, run_id%4 LIMIT %5")
        .arg(RecordQuerySql::timeText(QStringLiteral("started_at"), postgresql),
             RecordQuerySql::timeText(QStringLiteral("ended_at"), postgresql), sql.where(next), direction,
             QString::number(PageSize), schemaVersion >= 3 ? QStringLiteral("series") : QStringLiteral("NULL"),
             schemaVersion >= 4 ? QStringLiteral("job_name, job_sha256") : QStringLiteral("NULL, NULL"),
             schemaVersion >= 5 ? QStringLiteral("label, operator_name, station_user") : QStringLiteral("NULL, NULL, NULL"));
}

// A false return may come after earlier pages have already gone to visit, so a caller that needs
// all or nothing collects first, as read does.
bool RecordDatabaseReader::forEach(QSqlDatabase &database, const RecordQuery &query, bool newestFirst, bool withSteps,
                                   const std::function<bool(const RecordedRun &)> &visit, QString *error)
{
    const bool postgresql = RecordConnection::isPostgresql(database);
    // Read as it is: a reader never migrates, and an older record has no series, step positions nor jobs.
    const int schemaVersion = RecordSchema::version(database, error);
    if (schemaVersion < 0)
        return false;
    const RecordQuerySql sql(query, postgresql, schemaVersion);
    QString lastStart;
    QString lastId;
    for (bool first = true;; first = false) {
        QVector<RecordedRun> page;
        {
            // The inner block destroys this query before the steps are read and visit is called.
            QSqlQuery select(database);
            select.setForwardOnly(true);
            select.prepare(pageStatement(query, postgresql, newestFirst, !first, schemaVersion));
            // Positional bindings: the query's own values come first because their place holders
            // stand before the two of the page's start.
            sql.bind(select);
            if (!first) {
                select.addBindValue(lastStart);
                select.addBindValue(lastId);
            }
            if (!select.exec()) {
                *error = RecordConnection::errorText(select.lastError());
                return false;
            }
            while (select.next()) {
                page.append(runFrom(select));
                // Column 17 is started_at. Its text is kept as the database gave it, so that the
                // next page compares with that and not with a date parsed and written again.
                lastStart = select.value(17).toString();
            }
        }
        if (page.isEmpty())
            return true;
        // Taken from the last run fetched, whether or not it matches the query below; the next
        // page would otherwise fetch rows already seen.
        lastId = page.last().runId;
        if (withSteps && !readSteps(database, schemaVersion, page, error))
            return false;
        // Records below version 6 are not asked for data fields; a run without an entry gets an
        // empty object.
        if (withSteps && schemaVersion >= 6) {
            // Each run's data fields, as its line carries them.
            QStringList ids;
            for (const RecordedRun &run : qAsConst(page))
                ids << run.runId;
            const QHash<QString, QJsonObject> data = RunDataTable::read(database, ids);
            for (RecordedRun &run : page)
                run.data = data.value(run.runId);
        }
        for (const RecordedRun &run : qAsConst(page)) {
            // visit sees only runs that pass the whole query, and its false ends the reading as a
            // success.
            if (query.matches(run) && !visit(run))
                return true;
        }
        // A short page is the last one. With 1000 matching rows, two full pages are followed by a
        // third, empty one, which ends the loop above.
        if (page.size() < PageSize)
            return true;
    }
}

bool RecordDatabaseReader::read(QSqlDatabase &database, const RecordQuery &query, QVector<RecordedRun> *runs,
                                QString *error)
{
    QVector<RecordedRun> read;
    // Runs gather in a local vector, so the caller's stays untouched when a later page fails.
    if (!forEach(database, query, false, true, [&read](const RecordedRun &run) { read.append(run); return true; }, error))
        return false;
    *runs = read;
    return true;
}
