/*
 * Gathers a shift's runs into hourly counts, the latest failures and the unfinished runs, then
 * writes them as one JSON object. Runs are added one by one, oldest first, and the output step
 * joins these figures with two summaries made by the caller, one overall and one by port. The
 * hourly tables are keyed by the hour's start in epoch milliseconds, so adding and writing must
 * round in the same way or the lookups would find nothing.
 */
#include "web/ShiftFigures.h"

#include <QJsonValue>

#include "records/ShiftReport.h"

namespace {

constexpr qint64 HourMs = 3600 * 1000;

// Gives the message up to its first line break, or all of it when there is none.
QString failureLine(const RecordedRun &run)
{
    QString line = run.failureMessage;
    const int end = line.indexOf(QLatin1Char('\n'));
    return end < 0 ? line : line.left(end);
}

} // namespace

ShiftFigures::ShiftFigures(const QDateTime &since, const QDateTime &until) : m_since(since), m_until(until)
{
}

void ShiftFigures::add(const RecordedRun &run)
{
    const qint64 start = run.startedAt.toMSecsSinceEpoch();
    // Rounds down to the full UTC hour: a start at 5400000 ms (01:30) has a remainder of 1800000
    // and goes under 3600000 (01:00).
    const qint64 hour = start - start % HourMs;
    // Unfinished and interrupted runs count here too, so boards less passed is not the number of
    // failures.
    ++m_boardsByHour[hour];
    if (run.passed())
        ++m_passedByHour[hour];
    // Measured back from until, not from the current time; a run begun exactly an hour before
    // still counts.
    if (m_until.toMSecsSinceEpoch() - start <= HourMs)
        ++m_lastHour;
    if (run.result == QLatin1String("interrupted"))
        ++m_interrupted;
    // Tested before the failure branch, so an unfinished run is listed apart and does not push a
    // real failure out of the list.
    if (run.unfinished()) {
        QJsonObject json;
        json.insert(QStringLiteral("start"), RecordedRun::timeText(run.startedAt));
        json.insert(QStringLiteral("host"), run.host);
        json.insert(QStringLiteral("port"), run.portName);
        json.insert(QStringLiteral("boardSerial"), run.boardSerial);
        m_unfinished.append(json);
    } else if (!run.passed()) {
        m_failures.append(run);
        // The front is the oldest failure as long as runs are added in order of time.
        if (m_failures.size() > LastFailures)
            m_failures.removeFirst();
    }
}

QJsonObject ShiftFigures::toJson(const QJsonObject &overall, const QJsonObject &ports) const
{
    QJsonArray hours;
    // Without since the hours begin at the earliest run, or at until when there are no runs.
    qint64 first = m_since.isValid() ? m_since.toMSecsSinceEpoch()
                                     : (m_boardsByHour.isEmpty() ? m_until.toMSecsSinceEpoch() : m_boardsByHour.firstKey());
    first -= first % HourMs;
    const qint64 last = m_until.toMSecsSinceEpoch();
    // Shows at most MaxHours hours, giving up the earliest ones. From 08:20 to 10:25 the entries
    // are 08:00, 09:00 and 10:00; an until of exactly 10:00 adds no entry for 10:00. An hour
    // without runs is written with zeros, leaving no gap.
    for (qint64 hour = qMax(first, last - last % HourMs - (MaxHours - 1) * HourMs); hour < last; hour += HourMs) {
        QJsonObject json;
        json.insert(QStringLiteral("hour"), RecordedRun::timeText(QDateTime::fromMSecsSinceEpoch(hour, Qt::UTC)));
        json.insert(QStringLiteral("boards"), m_boardsByHour.value(hour));
        json.insert(QStringLiteral("passed"), m_passedByHour.value(hour));
        hours.append(json);
    }
    QJsonArray failures;
    // Walks backwards so that the newest failure comes first.
    for (int i = m_failures.size() - 1; i >= 0; --i) {
        const RecordedRun &run = m_failures.at(i);
        QJsonObject json;
        json.insert(QStringLiteral("start"), RecordedRun::timeText(run.startedAt));
        json.insert(QStringLiteral("host"), run.host);
        json.insert(QStringLiteral("port"), run.portName);
        json.insert(QStringLiteral("boardSerial"), run.boardSerial);
        json.insert(QStringLiteral("result"), run.result);
        json.insert(QStringLiteral("step"), run.failureStep);
        json.insert(QStringLiteral("error"), failureLine(run));
        failures.append(json);
    }
    // The slots that fail more than the rest.
    const QJsonArray allGroups = overall.value(QStringLiteral("groups")).toArray();
    // The last group is taken as the station's total; with no groups the counts below are 0.
    const QJsonObject all = allGroups.isEmpty() ? QJsonObject() : allGroups.last().toObject();
    // Counted as the shift's report counts them: passed and failed runs, the interrupted apart.
    const auto counted = [](const QJsonObject &group) {
        // A group with 8 passed and 2 failed counts as 10.
        return group.value(QStringLiteral("passed")).toInt() + group.value(QStringLiteral("failed")).toInt();
    };
    const int totalFailed = all.value(QStringLiteral("failed")).toInt();
    const int totalCounted = counted(all);
    QJsonArray failing;
    for (const QJsonValue &value : ports.value(QStringLiteral("groups")).toArray()) {
        const QJsonObject group = value.toObject();
        // The total's row is no slot and must not be compared with itself.
        if (group.value(QStringLiteral("group")).toString() == QLatin1String("all"))
            continue;
        if (ShiftReport::failsMoreThanTheRest(group.value(QStringLiteral("failed")).toInt(), counted(group), totalFailed,
                                              totalCounted))
            failing.append(group);
    }
    QJsonObject json;
    // A missing since is written as null, so the key is there in either case.
    json.insert(QStringLiteral("since"), m_since.isValid() ? QJsonValue(RecordedRun::timeText(m_since)) : QJsonValue());
    json.insert(QStringLiteral("until"), RecordedRun::timeText(m_until));
    json.insert(QStringLiteral("summary"), overall);
    json.insert(QStringLiteral("hours"), hours);
    json.insert(QStringLiteral("boardsLastHour"), m_lastHour);
    json.insert(QStringLiteral("interrupted"), m_interrupted);
    json.insert(QStringLiteral("lastFailures"), failures);
    json.insert(QStringLiteral("unfinished"), m_unfinished);
    json.insert(QStringLiteral("failingSlots"), failing);
    return json;
}
