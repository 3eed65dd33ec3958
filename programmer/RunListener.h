#ifndef RUNLISTENER_H
#define RUNLISTENER_H

#include "programmer/RunError.h"
#include "base/RunMessage.h"
#include "base/RunStep.h"

// Follows a run. The steps call it on the thread that runs them; a listener that hands the events
// to another thread posts them itself. Every call has an empty default, so a listener takes only
// what it needs.
class RunListener
{
public:
    virtual ~RunListener();

    virtual void stepStarted(RunStep step, const RunMessage &line);
    // `done` of `total` units of the step (blocks written, blocks read back), after each unit.
    // `label` begins the step's progress line.
    virtual void stepProgress(RunStep step, int done, int total, const RunMessage &label);
    virtual void stepFinished(RunStep step, const RunMessage &line);
    virtual void stepFailed(RunStep step, const RunError &error);
    // A line the serial port reports on its own (an error of the port).
    virtual void portMessage(const RunMessage &line);
};

#endif // RUNLISTENER_H
