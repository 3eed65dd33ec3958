/*
 * Keeps one SIGUSR1 pipe for the whole process; until install() succeeds, fd() gives -1, which
 * poll() ignores and drain() skips.
 */
#include "board/ReleaseSignal.h"

#include <csignal>

#include "board/SignalPipe.h"

namespace {

int pipeFd = -1;

} // namespace

bool ReleaseSignal::install()
{
    if (pipeFd < 0)
        pipeFd = SignalPipe::open({SIGUSR1});
    return pipeFd >= 0;
}

int ReleaseSignal::fd()
{
    return pipeFd;
}

void ReleaseSignal::drain()
{
    SignalPipe::drain(pipeFd);
}
