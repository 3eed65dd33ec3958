/*
 * Folds recorded runs into one card per host and writes the cards as JSON. add() relies on getting
 * runs newest first: the first run seen of a host or port is taken as its latest, so nothing is
 * sorted or compared again for that. toJson() then works out each state from what was kept,
 * measured against the time given to the constructor and not the clock.
 */
#include "web/StationStates.h"

#include <QJsonArray>

StationStates::StationStates(const QDateTime &now) : m_now(now)
{
}

void StationStates::add(const RecordedRun &run)
{
    Station &station = m_stations[run.host];
    const bool newest = station.runs == 0;
    ++station.runs;
    if (newest)
        station.job = run.jobName;
    // An unfinished run counts as open only while no newer run of the host has ended: after one
    // that ended at 10:05, an open run from 09:50 is ignored. Among several open ones the earliest
    // start is kept.
    if (run.unfinished()) {
        if (!station.lastEnd.isValid() && (!station.openSince.isValid() || run.startedAt < station.openSince))
            station.openSince = run.startedAt;
    } else if (!station.lastEnd.isValid() || run.endedAt > station.lastEnd) {
        station.lastEnd = run.endedAt;
    }
    // Counts back to the newest pass and no further: fail, fail, pass, fail gives 2.
    if (!station.passSeen) {
        if (run.passed())
            station.passSeen = true;
        else if (!run.unfinished())
            ++station.leadingFailures;
    }
    Slot &slot = station.ports[run.portName];
    if (slot.passed + slot.failed == 0)
        slot.last = run;
    if (run.passed())
        ++slot.passed;
    else
        ++slot.failed;
}

QJsonObject StationStates::toJson() const
{
    QJsonArray stations;
    for (auto it = m_stations.cbegin(); it != m_stations.cend(); ++it) {
        const Station &station = it.value();
        QString state = QStringLiteral("idle");
        qint64 idleMs = station.lastEnd.isValid() ? station.lastEnd.msecsTo(m_now) : -1;
        // An open run outranks the other rules, and idleMs is then -1. Without one, five leading
        // failures win over a recent end; failing that, an end 90 s ago (90000 < 120000) is
        // running and one exactly 120 s ago is idle.
        if (station.openSince.isValid()) {
            state = station.openSince.msecsTo(m_now) >= StuckAfterMs ? QStringLiteral("stuck") : QStringLiteral("running");
            idleMs = -1;
        } else if (station.leadingFailures >= StuckFailures) {
            state = QStringLiteral("stuck");
        } else if (idleMs >= 0 && idleMs < RunningForMs) {
            state = QStringLiteral("running");
        }
        QJsonArray ports;
        for (auto slot = station.ports.cbegin(); slot != station.ports.cend(); ++slot) {
            const RecordedRun &last = slot->last;
            QJsonObject json;
            json.insert(QStringLiteral("port"), slot.key());
            json.insert(QStringLiteral("location"), last.portLocation);
            json.insert(QStringLiteral("result"), last.result);
            json.insert(QStringLiteral("start"), RecordedRun::timeText(last.startedAt));
            if (last.endedAt.isValid())
                json.insert(QStringLiteral("end"), RecordedRun::timeText(last.endedAt));
            json.insert(QStringLiteral("failureStep"), last.failureStep);
            json.insert(QStringLiteral("boardSerial"), last.boardSerial);
            json.insert(QStringLiteral("passed"), slot->passed);
            json.insert(QStringLiteral("failed"), slot->failed);
            ports.append(json);
        }
        QJsonObject json;
        json.insert(QStringLiteral("host"), it.key());
        json.insert(QStringLiteral("job"), station.job);
        json.insert(QStringLiteral("state"), state);
        json.insert(QStringLiteral("idleMs"), idleMs);
        if (station.lastEnd.isValid())
            json.insert(QStringLiteral("lastEnd"), RecordedRun::timeText(station.lastEnd));
        json.insert(QStringLiteral("slots"), ports);
        stations.append(json);
    }
    QJsonObject json;
    json.insert(QStringLiteral("now"), RecordedRun::timeText(m_now));
    json.insert(QStringLiteral("stations"), stations);
    return json;
}
