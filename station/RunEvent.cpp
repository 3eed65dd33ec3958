#include "station/RunEvent.h"

namespace {

RunEvent make(RunEvent::Kind kind, RunStep step, const RunMessage &line, qint64 atMs)
{
    RunEvent event;
    event.kind = kind;
    event.step = step;
    event.line = line;
    event.atMs = atMs;
    return event;
}

} // namespace

RunEvent RunEvent::stepStarted(RunStep step, const RunMessage &line, qint64 atMs)
{
    return make(Kind::StepStarted, step, line, atMs);
}

RunEvent RunEvent::stepProgress(RunStep step, int percent, const RunMessage &label, int done, int total, qint64 atMs)
{
    RunEvent event = make(Kind::StepProgress, step, label, atMs);
    event.percent = percent;
    event.done = done;
    event.total = total;
    return event;
}

RunEvent RunEvent::stepFinished(RunStep step, const RunMessage &line, qint64 atMs)
{
    return make(Kind::StepFinished, step, line, atMs);
}

RunEvent RunEvent::stepFailed(RunStep step, const RunError &error, qint64 atMs)
{
    RunEvent event = make(Kind::StepFailed, step, RunMessage(), atMs);
    event.error = error;
    return event;
}

RunEvent RunEvent::portMessage(const RunMessage &line, qint64 atMs)
{
    return make(Kind::PortMessage, RunStep::Connect, line, atMs);
}
