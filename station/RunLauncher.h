#ifndef RUNLAUNCHER_H
#define RUNLAUNCHER_H

#include <QObject>
#include <QString>

#include "programmer/PortEntry.h"
#include "programmer/RunInputs.h"
#include "station/RunEvent.h"

// Starts boards' runs for a station and tells their events, each keyed by the port's location,
// on the main thread, ending with runEnded once per run. The station's seam to the runs
// (BoardRunLauncher: one BoardRun on a thread of its own per board), so that the station's rules
// can be driven without a board. Owned by the main thread.
class RunLauncher : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~RunLauncher() override;

    // Whether another process holds the port now (its run would not touch the board).
    virtual bool heldElsewhere(const QString &location) = 0;
    // Starts the run on port with these images (the serial number patched in already).
    virtual void launch(const PortEntry &port, const RunInputs &inputs) = 0;
    // The milliseconds since the run at location began, or 0.
    virtual qint64 elapsedMs(const QString &location) const = 0;
    // Tells now the events the runs have posted and not told yet (a run that has ended, its
    // end queued), without the event loop.
    virtual void deliverQueued() = 0;
    // Lets every running run go: no event of theirs comes from now on, nothing waits for them, and
    // their threads are left to the end of the process (their lines are back already).
    virtual void detachAll() = 0;

signals:
    // Each event of the run, in the order it happened.
    void runEvent(const QString &location, const RunEvent &event);
    // After every other event of the run: its result and its last offset.
    void runEnded(const QString &location, bool passed, qint64 atMs);
};

#endif // RUNLAUNCHER_H
