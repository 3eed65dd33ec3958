/*
 * Turns absolute deadlines on CLOCK_MONOTONIC into kernel waits and keeps no state between calls.
 * A deadline built on nowNs stays valid across retries, so interrupted waits resume without
 * growing longer. Linux gets nanosecond timeouts; elsewhere poll and relative sleeps stand in.
 */
#include "serial/PreciseWait.h"

#include <cerrno>
#include <poll.h>
#include <time.h>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

constexpr qint64 NsPerSecond = 1000000000;

// 1500000000 ns becomes 1 s and 500000000 ns; a negative ns would give fields the kernel rejects.
timespec toTimespec(qint64 ns)
{
    timespec ts {};
    ts.tv_sec = time_t(ns / NsPerSecond);
    ts.tv_nsec = long(ns % NsPerSecond);
    return ts;
}

} // namespace

qint64 PreciseWait::nowNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * NsPerSecond + now.tv_nsec;
}

qint64 PreciseWait::deadlineAfterUs(qint64 us)
{
    return nowNs() + qMax<qint64>(0, us) * 1000;
}

int PreciseWait::waitForDescriptor(int fd, short events, qint64 deadlineNs)
{
    if (fd < 0)
        return -1;
    for (;;) {
        // Clamped to zero, so a deadline already passed still polls once without blocking.
        const qint64 left = qMax<qint64>(0, deadlineNs - nowNs());
        pollfd pfd {fd, events, 0};
#ifdef Q_OS_LINUX
        const timespec timeout = toTimespec(left);
        const int ready = ::ppoll(&pfd, 1, &timeout, nullptr);
#else
        // Without ppoll the wait takes whole milliseconds, rounded up so it never ends early.
        const int ready = ::poll(&pfd, 1, int(qMin<qint64>((left + 999999) / 1000000, 1 << 30)));
#endif
        if (ready > 0)
            return pfd.revents;
        if (ready == 0) {
            // The capped poll timeout can run out before a distant deadline, so zero alone doesn't
            // prove it passed.
            if (nowNs() >= deadlineNs)
                return 0;
            continue;
        }
        if (errno != EINTR)
            return -1;
    }
}

void PreciseWait::sleepUntil(qint64 deadlineNs)
{
#ifdef Q_OS_LINUX
    const timespec until = toTimespec(deadlineNs);
    // The target is absolute, so a signal needs no recalculation; any other result ends the sleep.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
#else
    // No absolute sleep: relative ones until the deadline has passed.
    for (qint64 left = deadlineNs - nowNs(); left > 0; left = deadlineNs - nowNs()) {
        const timespec pause = toTimespec(left);
        ::nanosleep(&pause, nullptr);
    }
#endif
}

void PreciseWait::useFineTimerSlack()
{
#ifdef Q_OS_LINUX
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}
