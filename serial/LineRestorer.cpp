#include "serial/LineRestorer.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
// termios2 holds a custom rate (BOTHER), which the classic termios calls lose.
#include <asm/termbits.h>
#include <sys/ioctl.h>
#else
#include <termios.h>
#endif

#include <cerrno>
#include <csignal>

namespace {

const int handledSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int SignalCount = int(sizeof(handledSignals) / sizeof(handledSignals[0]));

// Read by the handler: set before the handlers go in, cleared after they are out.
volatile std::sig_atomic_t armedFd = -1;
#ifdef Q_OS_LINUX
struct termios2 savedSettings {};

bool readSettings(int fd)
{
    return ::ioctl(fd, TCGETS2, &savedSettings) == 0;
}

// One ioctl: async-signal-safe.
bool writeSettings(int fd)
{
    return ::ioctl(fd, TCSETS2, &savedSettings) == 0;
}
#else
struct termios savedSettings {};

bool readSettings(int fd)
{
    return ::tcgetattr(fd, &savedSettings) == 0;
}

// tcsetattr is async-signal-safe.
bool writeSettings(int fd)
{
    return ::tcsetattr(fd, TCSANOW, &savedSettings) == 0;
}
#endif
struct sigaction previousActions[SignalCount];
bool installed[SignalCount] = {};

void restoreAndReraise(int signalNumber)
{
    const int savedErrno = errno;
    const int fd = armedFd;
    if (fd >= 0)
        writeSettings(fd);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signalNumber, &defaultAction, nullptr);
    // Pending until the handler returns and unblocks it; then the default action ends the process.
    ::raise(signalNumber);
    errno = savedErrno;
}

} // namespace

bool LineRestorer::arm(int fd)
{
    disarm();
    if (fd < 0 || !readSettings(fd))
        return false;
    armedFd = fd;
    for (int i = 0; i < SignalCount; ++i) {
        struct sigaction current {};
        if (::sigaction(handledSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = restoreAndReraise;
        sigemptyset(&action.sa_mask);
        // The other two wait while one of them restores the line.
        for (int other : handledSignals)
            sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        installed[i] = ::sigaction(handledSignals[i], &action, &previousActions[i]) == 0;
    }
    return true;
}

bool LineRestorer::restore()
{
    const int fd = armedFd;
    return fd >= 0 && writeSettings(fd);
}

void LineRestorer::disarm()
{
    for (int i = 0; i < SignalCount; ++i) {
        if (installed[i])
            ::sigaction(handledSignals[i], &previousActions[i], nullptr);
        installed[i] = false;
    }
    armedFd = -1;
}

bool LineRestorer::isArmed()
{
    return armedFd >= 0;
}
