#ifndef RUNEVENT_H
#define RUNEVENT_H

#include <QMetaType>

#include "base/RunMessage.h"
#include "base/RunStep.h"
#include "programmer/RunError.h"

// One event of a board's run, as the relay makes it from the programmer's calls and as it reaches
// the recorder and every listener: a step's start, progress, end or failure, or a line the port
// reports on its own. A value: it crosses from the run's thread to the main thread queued.
struct RunEvent
{
    enum class Kind { StepStarted, StepProgress, StepFinished, StepFailed, PortMessage };

    Kind kind = Kind::StepStarted;
    RunStep step = RunStep::Connect; // every kind but PortMessage
    // The step's start or end line, the progress line's label (it begins the programmer's
    // progress line), or the port's line.
    RunMessage line;
    // StepProgress: the per cent as the programmer's console computes it, done of total units of
    // the step (blocks written, blocks read back).
    int percent = -1;
    int done = 0;
    int total = 0;
    RunError error; // StepFailed
    qint64 atMs = 0; // since the run began, taken where it happened

    static RunEvent stepStarted(RunStep step, const RunMessage &line, qint64 atMs = 0);
    static RunEvent stepProgress(RunStep step, int percent, const RunMessage &label, int done = 0, int total = 0,
                                 qint64 atMs = 0);
    static RunEvent stepFinished(RunStep step, const RunMessage &line, qint64 atMs = 0);
    static RunEvent stepFailed(RunStep step, const RunError &error, qint64 atMs = 0);
    static RunEvent portMessage(const RunMessage &line, qint64 atMs = 0);
};

Q_DECLARE_METATYPE(RunEvent)

#endif // RUNEVENT_H
