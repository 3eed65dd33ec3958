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

void LinePacer::setRate(int baud)
{
    m_byteNs = baud > 0 ? qint64(WireFormat::BitsPerByte) * 1000000000 / baud : 0;
}

void LinePacer::setDeliver(std::function<bool(const QByteArray &)> deliver)
{
    m_deliver = std::move(deliver);
}

void LinePacer::consume(qint64 readTimeNs)
{
    m_lastReadNs = readTimeNs;
    if (m_pace)
        m_receiveClock = qMax(m_receiveClock, readTimeNs) + m_byteNs;
}

bool LinePacer::reply(const QByteArray &bytes, const QByteArray &unasked)
{
    if (!m_pace && m_latencyNs == 0) {
        m_sendClock = PreciseWait::nowNs();
        return m_deliver(unasked + bytes);
    }
    // Unpaced, the bytes take no wire time and leave when the command was read.
    const qint64 byteNs = m_pace ? m_byteNs : 0;
    const qint64 start = m_pace ? qMax(m_receiveClock, m_transmitEnd) : m_lastReadNs;
    const qint64 last = start + bytes.size() * byteNs;
    // Unasked bytes and their reply go to the host in one piece: held bytes due before the reply
    // has arrived whole go first, without them.
    const bool whole = !unasked.isEmpty();
    if (whole && !m_held.isEmpty() && m_heldDueNs < last && !flushReplies())
        return false;
    for (int i = 0; i < bytes.size(); ++i) {
        const qint64 arrived = start + (i + 1) * byteNs;
        // Held bytes that came due before this one arrived have gone to the host already.
        if (!m_held.isEmpty() && m_heldDueNs < arrived && !flushReplies())
            return false;
        // The adapter's timer: no reply waits longer than the latency after its last byte.
        if (m_held.isEmpty())
            m_heldDueNs = last + m_latencyNs;
        if (i == 0)
            m_held.append(unasked);
        m_held.append(bytes.at(i));
        const bool packetMayEnd = !whole || i == bytes.size() - 1;
        if (m_latencyNs > 0 && packetMayEnd && m_held.size() >= AdapterPacketBytes && !handOver(arrived))
            return false;
    }
    m_transmitEnd = last;
    // Without an adapter the reply is handed over as its last byte arrives.
    if (m_latencyNs == 0 && !m_held.isEmpty())
        return handOver(last);
    return true;
}

qint64 LinePacer::heldUntilNs() const
{
    return m_held.isEmpty() ? -1 : m_heldDueNs;
}

bool LinePacer::holdReplies()
{
    if (m_held.isEmpty())
        return true;
    bool inputArrived = false;
    if (!sleepUntil(heldUntilNs(), &inputArrived))
        return false;
    return inputArrived || flushReplies();
}

bool LinePacer::flushReplies()
{
    return m_held.isEmpty() || handOver(m_heldDueNs);
}

bool LinePacer::handOver(qint64 dueNs)
{
    // A packet cannot overtake the one before it on its way to the host.
    m_sendClock = qMax(m_sendClock, dueNs);
    if (!sleepUntil(m_sendClock))
        return false;
    const QByteArray packet = m_held;
    m_held.clear();
    return m_deliver(packet);
}

qint64 LinePacer::arrivalNs() const
{
    return m_pace ? m_receiveClock : m_lastReadNs;
}

qint64 LinePacer::transmitUntilNs() const
{
    return m_pace ? m_transmitEnd : 0;
}

void LinePacer::watchInput(int fd, std::function<bool()> onReadable)
{
    m_inputFd = onReadable ? fd : -1;
    m_onInput = std::move(onReadable);
}

bool LinePacer::sleepUntil(qint64 deadlineNs, bool *inputArrived)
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
        // The stop descriptor first; the input, when watched, second (a closed slot is skipped).
        struct pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {inputFd, POLLIN, 0}};
        const int ready = ::ppoll(fds, 2, &timeout, nullptr);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0 && fds[0].revents)
            return false;
        if (ready > 0 && fds[1].revents) {
            // Not a timed wake-up: it says nothing about the timer's lateness.
            if (!m_onInput()) {
                inputFd = -1;
            } else if (inputArrived) {
                *inputArrived = true;
                return true;
            }
            continue;
        }
        slept = true;
    }
}
