#include "programmer/FlashReader.h"

#include "programmer/ReadAhead.h"
#include "serial/PortBackend.h"
#include "serial/UART.h"
#include "target/RamLoaderProtocol.h"

namespace {

constexpr qint64 NsPerUs = 1000;
constexpr qint64 NsPerMs = 1000000;
constexpr int ReadSize = RamLoaderProtocol::ReadSize;
// A quiet spell never takes longer than this, however slow a chunk's first reply came (a loaded
// machine): an adapter's latency is at most tens of milliseconds.
constexpr qint64 LongestQuietNs = 100 * NsPerMs;

} // namespace

FlashReader::FlashReader(UART *uart, int readAhead)
    : m_uart(uart)
    , m_readAhead(qMax(1, readAhead))
    , m_command(1, RamLoaderProtocol::CmdVerify)
{
}

void FlashReader::setReplyCheck(ReplyCheck check)
{
    m_check = std::move(check);
}

void FlashReader::setProgress(Progress progress)
{
    m_progress = std::move(progress);
}

FlashReader::Result FlashReader::read(quint32 address, int reads)
{
    m_base = address;
    m_reads = qMax(0, reads);
    m_done = 0;
    m_data = QByteArray(m_reads * ReadSize, char(0xFF));
    m_failedRead = -1;
    m_failedReply.clear();
    m_quietNs = UART::ClearPauseUs * NsPerUs;
    bool ahead = m_readAhead > 1;

    m_uart->clearReceive();
    m_uart->sendAndWait(RamLoaderProtocol::addressCommand(address), 1);
    if (m_uart->byteAt(0) != RamLoaderProtocol::AddressAck) {
        m_failedRead = 0;
        return AddressRefused;
    }

    for (int first = 0; first < m_reads; first += ChunkReads) {
        const int end = qMin(first + ChunkReads, m_reads);
        int from = first;
        if (ahead) {
            const ChunkResult chunk = readChunkAhead(first, end);
            if (chunk.outcome == ChunkOutcome::Vouched)
                continue;
            if (chunk.outcome == ChunkOutcome::Lost)
                ahead = false;
            from = chunk.readAgainFrom;
            const Result result = readdress(from);
            if (result != Completed)
                return result;
        }
        for (int read = from; read < end; ++read) {
            if (!readOne(read))
                return ReadFailed;
        }
    }
    return Completed;
}

FlashReader::ChunkResult FlashReader::readChunkAhead(int first, int end)
{
    // What is left from before (the last reply, a stray byte after the last count) would shift this chunk.
    m_uart->dropOldest(m_uart->receivedCount());
    ReadAhead pipeline(m_uart, m_command, ReadSize, m_readAhead, end - first);
    const qint64 started = PortBackend::nowNs();
    for (int read = first; read < end; ++read) {
        const ReadAhead::Outcome outcome = pipeline.next();
        if (outcome != ReadAhead::Reply) {
            // Nothing of this reply came: every reply before it came whole and nothing else, so the
            // loader stands at this read. Part of a reply means the count is off (an unasked byte, a
            // byte lost): the replies before it are trusted only where the check compared them.
            settle(0);
            const bool countHolds = outcome == ReadAhead::Missing || m_check;
            return {ChunkOutcome::Lost, countHolds ? read : first};
        }
        if (read == first)
            m_quietNs = qBound(qint64(UART::ClearPauseUs) * NsPerUs, PortBackend::nowNs() - started, LongestQuietNs);
        const QByteArray reply = heldReply();
        if (!accepts(read, reply)) {
            // Not reported yet: a shifted stream rejects good flash. It is read again on its own.
            settle(pipeline.inFlight() * ReadSize);
            return {ChunkOutcome::Rejected, read};
        }
        take(read, reply);
        // The chunk's last reply stays for the count below (and after the span's last chunk, as one
        // command at a time leaves it).
        if (read + 1 < end)
            pipeline.release();
    }
    // Every reply asked for has been taken: the count holds when nothing more comes.
    waitQuiet();
    if (m_uart->receivedCount() == ReadSize)
        return {ChunkOutcome::Vouched, end};
    settle(0);
    return {ChunkOutcome::Miscounted, first};
}

bool FlashReader::readOne(int read)
{
    m_uart->clearReceive();
    m_uart->sendAndWait(m_command, ReadSize);
    const QByteArray reply = heldReply();
    if (!accepts(read, reply)) {
        m_failedRead = read;
        m_failedReply = reply;
        return false;
    }
    take(read, reply);
    return true;
}

FlashReader::Result FlashReader::readdress(int read)
{
    m_uart->sendAndWait(RamLoaderProtocol::addressCommand(addressOf(read)), 1);
    m_failedRead = read;
    if (m_uart->receivedCount() == 0) {
        m_failedReply.clear();
        return ReadFailed;
    }
    if (m_uart->byteAt(0) != RamLoaderProtocol::AddressAck)
        return AddressRefused;
    m_failedRead = -1;
    return Completed;
}

void FlashReader::settle(int owedBytes)
{
    const int held = m_uart->receivedCount();
    if (owedBytes > held) {
        const qint64 bound = UART::replyBoundMs(0, owedBytes - held, m_uart->baudRate(), UART::ReplyAllowanceMs);
        m_uart->waitForReceived(owedBytes, PortBackend::nowNs() + bound * NsPerMs);
    }
    waitQuiet();
    m_uart->clearReceive();
}

void FlashReader::waitQuiet()
{
    const qint64 limit = PortBackend::nowNs() + UART::ReplyAllowanceMs * NsPerMs;
    for (;;) {
        const int held = m_uart->receivedCount();
        // A full buffer takes nothing more; the clear that follows discards the rest.
        if (held >= UART::ReceiveCapacity)
            return;
        const qint64 now = PortBackend::nowNs();
        if (now >= limit || !m_uart->waitForReceived(held + 1, qMin(now + m_quietNs, limit)))
            return;
        if (m_uart->receivedCount() == held)
            return;
    }
}

QByteArray FlashReader::heldReply() const
{
    QByteArray reply;
    for (int i = 0; i < ReadSize; ++i) {
        const int byte = m_uart->byteAt(i);
        if (byte < 0)
            break;
        reply.append(char(byte));
    }
    return reply;
}

bool FlashReader::accepts(int read, const QByteArray &reply) const
{
    return m_check ? m_check(read, reply) : reply.size() == ReadSize;
}

void FlashReader::take(int read, const QByteArray &reply)
{
    m_data.replace(read * ReadSize, ReadSize, reply);
    if (read + 1 > m_done) {
        m_done = read + 1;
        if (m_progress)
            m_progress(m_done);
    }
}

QByteArray FlashReader::data() const
{
    return m_data;
}

int FlashReader::failedRead() const
{
    return m_failedRead;
}

QByteArray FlashReader::failedReply() const
{
    return m_failedReply;
}

quint32 FlashReader::addressOf(int read) const
{
    return m_base + quint32(read) * ReadSize;
}

int FlashReader::readAhead() const
{
    return m_readAhead;
}
