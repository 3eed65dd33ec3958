#include "view/PortRow.h"

bool PortRow::isRunning() const
{
    return state == State::Running;
}

bool PortRow::hasEnded() const
{
    return state != State::Waiting && state != State::Running && state != State::NumberWaiting;
}

qint64 PortRow::elapsedMs() const
{
    if (isRunning())
        return started.isValid() ? started.elapsed() : 0;
    return runMs;
}
