#include "board/LinePacer.h"

#include "target/WireFormat.h"

#include <cerrno>
#include <poll.h>
#include <signal.h>
#include <time.h>

namespace {
constexpr qint64 LooseStepNs = 1000000;
}

LinePacer::LinePacer(bool enabled, int stopFd)
    : m_enabled(enabled)
    , m_stopFd(stopFd)
{
}

bool LinePacer::enabled() const
{
    return m_enabled;
}

void LinePacer::setRate(int baud)
{
    m_byteNs = baud > 0 ? qint64(WireFormat::BitsPerByte) * 1000000000 / baud : 0;
}

qint64 LinePacer::nowNs()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool LinePacer::consume(qint64 readTimeNs)
{
    if (!m_enabled)
        return true;
    m_receiveClock = qMax(m_receiveClock, readTimeNs) + m_byteNs;
    if (m_receiveClock - nowNs() >= LooseStepNs)
        return sleepUntil(m_receiveClock);
    return true;
}

bool LinePacer::settle()
{
    if (!m_enabled)
        return true;
    return sleepUntil(m_receiveClock);
}

bool LinePacer::send(qint64 byteCount)
{
    if (!m_enabled)
        return true;
    m_sendClock = qMax(qMax(m_sendClock, m_receiveClock), nowNs()) + byteCount * m_byteNs;
    return sleepUntil(m_sendClock);
}

bool LinePacer::sleepUntil(qint64 deadlineNs)
{
    for (;;) {
        const qint64 left = deadlineNs - nowNs();
        struct pollfd fd = {m_stopFd, POLLIN, 0};
        if (left <= 0)
            return ::poll(&fd, m_stopFd >= 0 ? 1 : 0, 0) <= 0; // a readiness check, not a wait
        const struct timespec timeout = {time_t(left / 1000000000), long(left % 1000000000)};
        const int ready = ::ppoll(&fd, m_stopFd >= 0 ? 1 : 0, &timeout, nullptr);
        if (ready > 0)
            return false;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}
