#ifndef RUNRELAY_H
#define RUNRELAY_H

#include <QElapsedTimer>
#include <QObject>

#include "programmer/RunListener.h"
#include "station/RunEvent.h"

// Hands a run's events from the worker thread that runs it to the main thread: each of the
// programmer's calls becomes one RunEvent, told by runEvent, which reaches receivers in the main
// thread queued. Every event carries the milliseconds since the run began, taken in the worker
// when it happened. Progress is passed on only when its whole per cent changes (a 64 KiB load
// reports 256 blocks); a step that fails first passes on the progress it held back, so the units
// done are exact at the step's end.
class RunRelay : public QObject, public RunListener
{
    Q_OBJECT
public:
    explicit RunRelay(QObject *parent = nullptr);

    // In the worker, as the run begins: the offsets count from here.
    void begin();
    qint64 elapsedMs() const;

    void stepStarted(RunStep step, const RunMessage &line) override;
    void stepProgress(RunStep step, int done, int total, const RunMessage &label) override;
    void stepFinished(RunStep step, const RunMessage &line) override;
    void stepFailed(RunStep step, const RunError &error) override;
    void portMessage(const RunMessage &line) override;

signals:
    void runEvent(const RunEvent &event);

private:
    QElapsedTimer m_clock;
    int m_lastPercent = -1;
    // The last progress not passed on (its per cent had been), if any.
    bool m_held = false;
    RunStep m_heldStep = RunStep::Connect;
    int m_heldDone = 0;
    int m_heldTotal = 0;
    RunMessage m_heldLabel;
};

#endif // RUNRELAY_H
