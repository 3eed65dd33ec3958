/*
 * Derives a row's state and run time from its phase, presence, result and timer.
 */
#include "view/PortRow.h"

bool PortRow::isRunning() const
{
    return phase == Phase::Running;
}

bool PortRow::isEmpty() const
{
    // An unplugged port is not empty while its run goes on.
    return !present && !isRunning();
}

bool PortRow::hasEnded() const
{
    return phase == Phase::Ended;
}

bool PortRow::endedWith(RunResult ended) const
{
    return phase == Phase::Ended && result == ended;
}

qint64 PortRow::elapsedMs() const
{
    if (isRunning())
        return started.isValid() ? started.elapsed() : 0;
    return runMs;
}
