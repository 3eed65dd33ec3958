#include "board/ReleaseSignal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int pipeFds[2] = {-1, -1};

void onSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // The pipe is non-blocking: a full pipe already says "released".
    if (::write(pipeFds[1], &byte, 1) < 0) {
    }
    errno = saved;
}

} // namespace

bool ReleaseSignal::install()
{
    if (pipeFds[0] >= 0)
        return true;
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGUSR1, &action, nullptr) == 0;
}

int ReleaseSignal::fd()
{
    return pipeFds[0];
}

void ReleaseSignal::drain()
{
    char bytes[64];
    while (pipeFds[0] >= 0 && ::read(pipeFds[0], bytes, sizeof bytes) > 0) {
    }
}
