#include "board/SignalPipe.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Each signal's pipe, by the signal's number; 0 where a signal has none (descriptors are kept + 1).
int readEnds[NSIG];
int writeEnds[NSIG];

void writeByte(int writeEnd)
{
    const int saved = errno;
    const char byte = 1;
    // The pipe is non-blocking: a full pipe already says that a signal came.
    if (writeEnd > 0 && ::write(writeEnd - 1, &byte, 1) < 0) {
    }
    errno = saved;
}

void onSignal(int number)
{
    writeByte(writeEnds[number]);
}

} // namespace

int SignalPipe::open(std::initializer_list<int> signals)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : signals) {
        readEnds[number] = fds[0] + 1;
        writeEnds[number] = fds[1] + 1;
        if (::sigaction(number, &action, nullptr) != 0)
            return -1;
    }
    return fds[0];
}

void SignalPipe::raise(int readFd)
{
    for (int number = 1; number < NSIG; ++number) {
        if (readEnds[number] == readFd + 1) {
            writeByte(writeEnds[number]);
            return;
        }
    }
}

void SignalPipe::drain(int readFd)
{
    char bytes[64];
    while (readFd >= 0 && ::read(readFd, bytes, sizeof bytes) > 0) {
    }
}
