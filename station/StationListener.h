#ifndef STATIONLISTENER_H
#define STATIONLISTENER_H

#include <QString>
#include <QVector>

#include "programmer/PortEntry.h"
#include "programmer/RunError.h"
#include "base/RunMessage.h"
#include "base/RunStep.h"

// Follows a station: its ports, each port's run step by step, and the station's own state. Ports
// are known by their system location. Every event comes on the station's (main) thread, with its
// texts in both languages, so that a view may change language at any time. Every call has an empty
// default, so a listener takes only what it needs: the terminal's view and the window are two.
class StationListener
{
public:
    enum class Result { Passed, Failed, Held, Interrupted };

    virtual ~StationListener();

    virtual void portAppeared(const PortEntry &port);
    virtual void portGone(const QString &location);
    // The board has waited longer than a moment (Station::NumberNoticeMs) for its serial number,
    // and still waits; runStarted follows once it is given.
    virtual void numberWaiting(const QString &location);
    // boardNumber: the serial number given to the board, or -1.
    virtual void runStarted(const QString &location, qint64 boardNumber);
    virtual void stepStarted(const QString &location, RunStep step, const RunMessage &line);
    // percent of the step done, as the programmer's console computes it; label begins the
    // programmer's progress line. Only when the whole per cent changes.
    virtual void stepProgress(const QString &location, RunStep step, int percent, const RunMessage &label);
    virtual void stepFinished(const QString &location, RunStep step, const RunMessage &line);
    // A line the port reports on its own (an error of the port).
    virtual void portMessage(const QString &location, const RunMessage &line);
    // The run is over and its record kept. step: where it ended (the last step when passed); error:
    // the failure's lines (empty when passed or interrupted); elapsedMs since the run began.
    virtual void runEnded(const QString &location, Result result, RunStep step, const QVector<RunMessage> &error,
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
