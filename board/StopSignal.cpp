/*
 * Turns SIGINT and SIGTERM into a byte in a pipe that is never read here, so a stop, once
 * requested, stays visible to each later poll. install() has to come first: until then fd() is -1
 * and requested() is false.
 */
#include "board/StopSignal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

int pipeFds[2] = {-1, -1};

void onSignal(int)
{
    // write() may change errno, which the interrupted code could be about to test.
    const int saved = errno;
    const char byte = 1;
    // The pipe is non-blocking: a full pipe already says "stop".
    if (::write(pipeFds[1], &byte, 1) < 0) {
    }
    errno = saved;
}

} // namespace

bool StopSignal::install()
{
    if (pipeFds[0] >= 0)
        return true;
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0)
        return false;
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

int StopSignal::fd()
{
    return pipeFds[0];
}

bool StopSignal::requested()
{
    if (pipeFds[0] < 0)
        return false;
    struct pollfd fd = {pipeFds[0], POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0; // a readiness check, not a wait
}

void StopSignal::request()
{
    onSignal(0);
}
