#ifndef SHIFTREPORT_H
#define SHIFTREPORT_H

#include <QDateTime>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include "records/RecordSummary.h"
#include "records/RecordedRun.h"

// What a shift's report tells, without drawing it: the summary of its runs (the figures
// velkora-records summary gives), the jobs and operators, the boards passed per hour, the
// failures by step, the slots that failed more than the rest, and the failed runs with their
// boards' labels and reasons. Runs are added in any order. Used on one thread.
class ShiftReport
{
public:
    struct Slot
    {
        QString name; // "host/port"
        int counted = 0; // passed and failed runs
        int failed = 0;
    };

    struct FailedRun
    {
        QDateTime startedAt;
        QString label;
        qint64 boardSerial = -1;
        QString slot;
        QString step;
        QString message;
    };

    // A slot's failures stand out: at least this many, at a rate of more than twice the
    // other slots' together.
    static constexpr int SlotFailuresAtLeast = 2;

    // all: the summary's "all" group of the same runs (a database computes it).
    explicit ShiftReport(const RecordSummary::Group &all);

    void add(const RecordedRun &run);

    const RecordSummary::Group &all() const { return m_all; }
    QStringList jobs() const;
    QStringList operators() const;
    QDateTime firstStart() const { return m_first; }
    QDateTime lastEnd() const { return m_last; }
    // From the first start's hour to the last run's (UTC), each hour with the runs that passed in it
    // (by their end).
    QVector<QPair<QDateTime, int>> passedPerHour() const;
    QVector<QPair<QString, int>> failuresByStep() const;
    // Every slot with a failure, the most failures first; standsOut tells those that failed more
    // than the rest.
    QVector<Slot> failingSlots() const;
    bool standsOut(const Slot &slot) const;
    // The one rule the report and the line's page share: a slot with failed of its counted runs
    // (passed and failed) against the shift's totalFailed of totalCounted.
    static bool failsMoreThanTheRest(int failed, int counted, int totalFailed, int totalCounted);
    // The failed runs (not the interrupted), in start order.
    const QVector<FailedRun> &failedRuns() const { return m_failedRuns; }

private:
    RecordSummary::Group m_all;
    QMap<QString, int> m_jobs; // name: runs
    QMap<QString, int> m_operators;
    QDateTime m_first;
    QDateTime m_last;
    QMap<QDateTime, int> m_passedByHour;
    QMap<QString, Slot> m_slots;
    QVector<FailedRun> m_failedRuns;
};

#endif // SHIFTREPORT_H
