#include "programmer/ReadAhead.h"

#include "serial/PortBackend.h"
#include "serial/UART.h"

namespace {

constexpr qint64 NsPerMs = 1000000;

} // namespace

ReadAhead::ReadAhead(UART *uart, const QByteArray &command, int replyLength, int window, int total)
    : m_uart(uart)
    , m_command(command)
    , m_replyLength(qBound(1, replyLength, int(UART::ReceiveCapacity)))
    , m_total(qMax(0, total))
{
    // Every reply in flight must fit in the link's buffer, or its bytes would wait in the port.
    m_window = qBound(1, window, int(UART::ReceiveCapacity) / m_replyLength);
}

ReadAhead::Outcome ReadAhead::next()
{
    const int room = qMin(m_window - (m_sent - m_answered), m_total - m_sent);
    // One write for all the commands that fit: the first window leaves at once, later ones one by one.
    if (room > 0) {
        if (m_uart->send(m_command.repeated(room)))
            m_sent += room;
        else if (m_sent == m_answered)
            return Missing; // nothing in flight to wait for
    }
    // The oldest reply is due within one reply's allowance: the replies before it have come,
    // and the peer answers in order.
    const qint64 deadline = PortBackend::nowNs()
        + UART::replyBoundMs(m_command.size(), m_replyLength, m_uart->baudRate(), UART::ReplyAllowanceMs) * NsPerMs;
    m_uart->waitForReceived(m_replyLength, deadline);
    const int held = m_uart->receivedCount();
    if (held >= m_replyLength)
        return Reply;
    return held == 0 ? Missing : Partial;
}

void ReadAhead::release()
{
    m_uart->dropOldest(m_replyLength);
    ++m_answered;
}

int ReadAhead::answered() const
{
    return m_answered;
}

int ReadAhead::inFlight() const
{
    return m_sent - m_answered;
}

int ReadAhead::window() const
{
    return m_window;
}
