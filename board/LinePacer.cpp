#include "board/LinePacer.h"

#include "serial/PreciseWait.h"
#include "target/WireFormat.h"

#include <cerrno>
#include <poll.h>
#include <signal.h>
#include <time.h>

namespace {
// A wake-up later than this is a loaded machine, not the timer's usual lateness.
constexpr qint64 MaxWakeLateNs = 200000;
}

LinePacer::LinePacer(bool pace, qint64 latencyNs, int stopFd)
    : m_pace(pace)
    , m_latencyNs(qMax<qint64>(0, latencyNs))
    , m_stopFd(stopFd)
{
}

bool LinePacer::enabled() const
{
    return m_pace || m_latencyNs > 0;
}

void LinePacer::setRate(int baud)
{
    m_byteNs = baud > 0 ? qint64(WireFormat::BitsPerByte) * 1000000000 / baud : 0;
}

void LinePacer::consume(qint64 readTimeNs)
{
    m_lastReadNs = readTimeNs;
    if (m_pace)
        m_receiveClock = qMax(m_receiveClock, readTimeNs) + m_byteNs;
}

bool LinePacer::awaitReply(qint64 byteCount)
{
    if (!enabled()) {
        m_sendClock = PreciseWait::nowNs();
        return true;
    }
    // A reply cannot overtake the one before it on its way to the host.
    if (m_pace)
        m_sendClock = qMax(m_receiveClock + m_latencyNs, m_sendClock) + byteCount * m_byteNs;
    else
        m_sendClock = qMax(m_lastReadNs + m_latencyNs, m_sendClock);
    return sleepUntil(m_sendClock);
}

bool LinePacer::awaitAfterReply(qint64 gapNs)
{
    m_sendClock += gapNs;
    return sleepUntil(m_sendClock);
}

qint64 LinePacer::arrivalNs() const
{
    return m_pace ? m_receiveClock : m_lastReadNs;
}

qint64 LinePacer::transmitUntilNs() const
{
    return m_pace ? m_sendClock - m_latencyNs : 0;
}

void LinePacer::watchInput(int fd, std::function<bool()> onReadable)
{
    m_inputFd = onReadable ? fd : -1;
    m_onInput = std::move(onReadable);
}

bool LinePacer::sleepUntil(qint64 deadlineNs)
{
    // Waking early by 3/4 of the average lateness leaves a small lateness on average, never
    // a reply that leaves clearly before its time.
    const qint64 wakeNs = deadlineNs - m_wakeLateNs * 3 / 4;
    bool slept = false;
    int inputFd = m_inputFd;
    for (;;) {
        // The time-out is recomputed from the absolute deadline on every pass.
        const qint64 left = wakeNs - PreciseWait::nowNs();
        struct pollfd fd = {m_stopFd, POLLIN, 0};
        if (left <= 0) {
            if (slept) {
                const qint64 late = qBound<qint64>(0, PreciseWait::nowNs() - wakeNs, MaxWakeLateNs);
                m_wakeLateNs += (late - m_wakeLateNs) / 8;
            }
            return ::poll(&fd, m_stopFd >= 0 ? 1 : 0, 0) <= 0; // a readiness check, not a wait
        }
        const struct timespec timeout = {time_t(left / 1000000000), long(left % 1000000000)};
        // The stop descriptor first; the input, when watched, second (a closed stop slot is skipped).
        struct pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {inputFd, POLLIN, 0}};
        const int ready = ::ppoll(fds, 2, &timeout, nullptr);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0 && fds[0].revents)
            return false;
        if (ready > 0 && fds[1].revents) {
            // Not a timed wake-up: it says nothing about the timer's lateness.
            if (!m_onInput())
                inputFd = -1;
            continue;
        }
        slept = true;
    }
}
