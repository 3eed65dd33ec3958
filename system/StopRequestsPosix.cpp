// The POSIX implementation of StopRequests: SIGINT, SIGTERM and SIGHUP counted by a handler that
// writes to a self-pipe, read in the main thread through a QSocketNotifier.
#include "system/StopRequests.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "serial/PortBackend.h"

namespace {

const int handledSignals[] = {SIGINT, SIGTERM, SIGHUP};

int wakeFds[2] = {-1, -1};
volatile std::sig_atomic_t requestCount = 0;
volatile std::sig_atomic_t lastSignal = 0;
volatile std::sig_atomic_t hangUp = 0;

// Every open port's line back as it was found. Async-signal-safe.
void restoreEveryLine()
{
    PortBackend::restoreAllLines();
}

void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    requestCount = requestCount + 1;
    lastSignal = signalNumber;
    if (signalNumber == SIGHUP)
        hangUp = 1;
    // The runs are about to end: their lines go back now, whatever the main thread is doing.
    if (requestCount >= 2 || hangUp)
        restoreEveryLine();
    const char wake = 1;
    ssize_t ignored = ::write(wakeFds[1], &wake, 1);
    (void)ignored;
    errno = savedErrno;
}

} // namespace

struct StopRequests::Private
{
    QScopedPointer<QSocketNotifier> notifier;
    bool stopSent = false;
    bool interruptSent = false;
};

StopRequests::StopRequests(QObject *parent)
    : QObject(parent), d(new Private)
{
}

StopRequests::~StopRequests() = default;

bool StopRequests::install()
{
    // From here the station ends its runs itself, and puts their lines back.
    PortBackend::setInterruptHandlerEnabled(false);
    if (::pipe(wakeFds) != 0)
        return false;
    for (int fd : wakeFds) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    d->notifier.reset(new QSocketNotifier(wakeFds[0], QSocketNotifier::Read));
    connect(d->notifier.data(), &QSocketNotifier::activated, this, &StopRequests::deliver);
    // A reader of the view that goes away (a pipe into head) must not end the station with lines
    // left at the programmer's settings: the write fails instead and the runs go on.
    ::signal(SIGPIPE, SIG_IGN);
    for (int signalNumber : handledSignals) {
        struct sigaction current {};
        if (::sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        for (int other : handledSignals)
            sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        if (::sigaction(signalNumber, &action, nullptr) != 0)
            return false;
    }
    return true;
}

void StopRequests::deliver()
{
    char drained[64];
    while (::read(wakeFds[0], drained, sizeof drained) > 0) {
    }
    if ((requestCount >= 2 || hangUp) && !d->interruptSent) {
        d->interruptSent = true;
        d->stopSent = true;
        emit interruptRequested();
    } else if (requestCount >= 1 && !d->stopSent) {
        d->stopSent = true;
        emit stopRequested();
    }
}

void StopRequests::endAsInterrupted()
{
    restoreEveryLine();
    const int signalNumber = lastSignal != 0 ? int(lastSignal) : SIGINT;
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signalNumber, &defaultAction, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signalNumber);
    // Only if the signal did not end the process.
    std::_Exit(128 + signalNumber);
}
