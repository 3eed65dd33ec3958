#ifndef SHIFTFIGURES_H
#define SHIFTFIGURES_H

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QVector>

#include "records/RecordedRun.h"

// What the page shows of a shift besides the summary's figures, from the shift's runs given
// oldest first: boards per hour (each hour of the window, and the last hour's), the interruptions,
// the last failures (board, step, error line), the runs left unfinished, and the slots that fail
// more than the rest (a failure share above the shift's by half again, two failures at least,
// from the summary by port). Any thread; a value object.
class ShiftFigures
{
public:
    ShiftFigures(const QDateTime &since, const QDateTime &until);

    void add(const RecordedRun &run);
    // overall, ports: RecordSummaryJson of the same runs, by none and by port.
    QJsonObject toJson(const QJsonObject &overall, const QJsonObject &ports) const;

    static constexpr int LastFailures = 10;
    static constexpr int MaxHours = 24 * 31;

private:
    QDateTime m_since;
    QDateTime m_until;
    QMap<qint64, int> m_boardsByHour; // hour's start (ms) -> runs
    QMap<qint64, int> m_passedByHour;
    int m_interrupted = 0;
    int m_lastHour = 0;
    QVector<RecordedRun> m_failures; // the latest, at most LastFailures
    QJsonArray m_unfinished;
};

#endif // SHIFTFIGURES_H
