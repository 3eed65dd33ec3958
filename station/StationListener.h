#ifndef STATIONLISTENER_H
#define STATIONLISTENER_H

#include <QString>
#include <QVector>

#include "base/RunMessage.h"
#include "base/RunStep.h"
#include "programmer/PortEntry.h"
#include "station/RunEvent.h"
#include "station/RunResult.h"

// Follows a station: its ports, each port's run step by step, and the station's own state. Ports
// are known by their system location. Every event comes on the station's (main) thread, with its
// texts in both languages, so that a view may change language at any time. Every call has an empty
// default, so a listener takes only what it needs: the terminal's view and the window are two.
class StationListener
{
public:
    virtual ~StationListener();

    virtual void portAppeared(const PortEntry &port);
    virtual void portGone(const QString &location);
    // The board has waited longer than a moment (Station::NumberNoticeMs) for its serial number,
    // and still waits; runStarted follows once it is given.
    virtual void numberWaiting(const QString &location);
    // The board waits for its label (the operator scans it); runStarted follows once it is taken.
    virtual void labelWaiting(const QString &location);
    // A label scanned was refused, with why; the board at location (empty: none waited) waits for
    // another.
    virtual void labelRefused(const QString &location, const RunMessage &reason);
    // The board's label was taken; its run starts next.
    virtual void labelTaken(const QString &location, const QString &label);
    // boardNumber: the serial number given to the board, or -1.
    virtual void runStarted(const QString &location, qint64 boardNumber);
    // Each event of the run, in order: a step's start, its progress (only when the whole per cent
    // changes), its end or failure (the failure's lines come again with runEnded), a line the port
    // reports on its own (an error of the port).
    virtual void runEvent(const QString &location, const RunEvent &event);
    // The run is over and its record kept. step: where it ended (the last step when passed); error:
    // the failure's lines (empty when passed or interrupted); elapsedMs since the run began.
    virtual void runEnded(const QString &location, RunResult result, RunStep step, const QVector<RunMessage> &error,
                          qint64 elapsedMs);
    // Records kept aside until the record can take them (0 once none waits).
    virtual void recordsWaiting(int count);
    // Stopping: no new boards are taken (first request) or the runs are being ended (second).
    virtual void stopping(bool interrupting);
    // A line of the station's own (a record that cannot be written, no port to program...).
    virtual void message(const RunMessage &line);
    // The number the series gives next, as the record holds it (stations sharing it included),
    // after each number given.
    virtual void nextSerialNumber(qint64 next);
    // The station is about to end or to be ended: show what is pending now.
    virtual void flush();
};

#endif // STATIONLISTENER_H
