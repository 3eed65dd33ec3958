/*
 * Gathers a shift's figures run by run and answers questions about them: jobs, operators, passes
 * by hour, failed runs and the slots that fail most. Interrupted runs count towards the jobs, the
 * operators and the time span, but not towards passes, failures or slots. Failures by step are
 * taken from the summary group given at construction, not from the added runs, so both must cover
 * the same runs for the report to agree with itself.
 */
#include "records/ShiftReport.h"

#include <algorithm>

namespace {

QDateTime hourOf(const QDateTime &time)
{
    const QDateTime utc = time.toUTC();
    return QDateTime(utc.date(), QTime(utc.time().hour(), 0), Qt::UTC);
}

} // namespace

ShiftReport::ShiftReport(const RecordSummary::Group &all) : m_all(all)
{
}

void ShiftReport::add(const RecordedRun &run)
{
    if (!run.jobName.isEmpty())
        ++m_jobs[run.jobName];
    if (!run.operatorName.isEmpty())
        ++m_operators[run.operatorName];
    if (!m_first.isValid() || run.startedAt < m_first)
        m_first = run.startedAt;
    // A run without an end still stretches the span, by its start.
    const QDateTime end = run.endedAt.isValid() ? run.endedAt : run.startedAt;
    if (!m_last.isValid() || end > m_last)
        m_last = end;
    if (run.interrupted())
        return;
    // The host is part of the key, so the same port name on two stations makes two slots.
    Slot &slot = m_slots[run.host + QLatin1Char('/') + run.portName];
    slot.name = run.host + QLatin1Char('/') + run.portName;
    ++slot.counted;
    if (run.passed()) {
        // A pass belongs to the hour it ended in: one from 08:58 to 09:01 UTC counts for 09:00.
        ++m_passedByHour[hourOf(end)];
        return;
    }
    ++slot.failed;
    FailedRun failed;
    failed.startedAt = run.startedAt;
    failed.label = run.label;
    failed.boardSerial = run.boardSerial;
    failed.slot = slot.name;
    failed.step = run.failureStep.isEmpty() ? QStringLiteral("unknown") : run.failureStep;
    failed.message = run.failureMessage;
    // Keeps the list sorted by start whatever order the runs are added in; runs with equal starts
    // stay in the order they came.
    const auto at = std::upper_bound(m_failedRuns.begin(), m_failedRuns.end(), failed,
                                     [](const FailedRun &a, const FailedRun &b) { return a.startedAt < b.startedAt; });
    m_failedRuns.insert(at, failed);
}

QStringList ShiftReport::jobs() const
{
    return m_jobs.keys();
}

QStringList ShiftReport::operators() const
{
    return m_operators.keys();
}

QVector<QPair<QDateTime, int>> ShiftReport::passedPerHour() const
{
    QVector<QPair<QDateTime, int>> hours;
    if (!m_first.isValid())
        return hours;
    const QDateTime last = hourOf(m_last);
    // Hours without a pass are listed with 0, so the series has no gaps: a span from 08:50 to
    // 11:05 gives 08, 09, 10 and 11.
    for (QDateTime hour = hourOf(m_first); hour <= last; hour = hour.addSecs(3600))
        hours.append({hour, m_passedByHour.value(hour)});
    return hours;
}

QVector<QPair<QString, int>> ShiftReport::failuresByStep() const
{
    return RecordSummary::sortedFailures(m_all.failuresByStep);
}

QVector<ShiftReport::Slot> ShiftReport::failingSlots() const
{
    QVector<Slot> found;
    for (const Slot &slot : m_slots) {
        if (slot.failed > 0)
            found.append(slot);
    }
    // Most failures first; the stable sort leaves slots with equal counts in the order they had in
    // m_slots.
    std::stable_sort(found.begin(), found.end(), [](const Slot &a, const Slot &b) { return a.failed > b.failed; });
    return found;
}

bool ShiftReport::standsOut(const Slot &slot) const
{
    // The totals include the slot itself, which the comparison then subtracts again.
    int counted = 0;
    int failed = 0;
    for (const Slot &other : m_slots) {
        counted += other.counted;
        failed += other.failed;
    }
    return failsMoreThanTheRest(slot.failed, slot.counted, failed, counted);
}

bool ShiftReport::failsMoreThanTheRest(int failed, int counted, int totalFailed, int totalCounted)
{
    if (failed < SlotFailuresAtLeast)
        return false;
    const qint64 othersCounted = totalCounted - counted;
    const qint64 othersFailed = totalFailed - failed;
    // Compared as failed / counted > 2 x others' failed / others' counted, without a division.
    return othersCounted > 0 && qint64(failed) * othersCounted > 2 * othersFailed * counted;
}
