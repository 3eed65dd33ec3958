/*
 * Makes a stop request lasting: nothing here reads the pipe, so one byte keeps each later poll()
 * of it ready.
 */
#include "board/StopSignal.h"

#include <csignal>
#include <poll.h>

#include "board/SignalPipe.h"

namespace {

int pipeFd = -1;

} // namespace

bool StopSignal::install()
{
    if (pipeFd >= 0)
        return true;
    pipeFd = SignalPipe::open({SIGINT, SIGTERM});
    ::signal(SIGPIPE, SIG_IGN);
    return pipeFd >= 0;
}

int StopSignal::fd()
{
    return pipeFd;
}

bool StopSignal::requested()
{
    if (pipeFd < 0)
        return false;
    struct pollfd fd = {pipeFd, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0; // a readiness check, not a wait
}

void StopSignal::request()
{
    // Before install(), -1 matches an empty slot in SignalPipe and nothing is written.
    SignalPipe::raise(pipeFd);
}
