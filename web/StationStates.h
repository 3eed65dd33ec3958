#ifndef STATIONSTATES_H
#define STATIONSTATES_H

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include "records/RecordedRun.h"

// Each station's card from its latest runs, given newest first: its job, its slots (ports) with
// their last run, and its state at now: "running" (a run of its began and has not ended, for less
// than StuckAfterMs, or its last run ended less than RunningForMs ago), "stuck" (a run begun
// StuckAfterMs ago or more never ended, or its last StuckFailures runs all failed), else "idle",
// since its last run's end. Any thread; a value object.
class StationStates
{
public:
    explicit StationStates(const QDateTime &now);

    void add(const RecordedRun &run);
    QJsonObject toJson() const;

    static constexpr qint64 RunningForMs = 2 * 60 * 1000;
    static constexpr qint64 StuckAfterMs = 10 * 60 * 1000;
    static constexpr int StuckFailures = 5;

private:
    struct Slot
    {
        RecordedRun last;
        int passed = 0;
        int failed = 0;
    };
    struct Station
    {
        QString job;
        QDateTime lastEnd;
        QDateTime openSince; // the oldest run of its latest that has not ended
        int leadingFailures = 0; // failures among its newest runs before a pass
        bool passSeen = false;
        int runs = 0;
        QMap<QString, Slot> ports;
    };

    QDateTime m_now;
    QMap<QString, Station> m_stations;
};

#endif // STATIONSTATES_H
