#ifndef FLASHREADER_H
#define FLASHREADER_H

#include <QByteArray>
#include <QtGlobal>

#include <functional>

class UART;

// Reads a span of the flash through the RAM loader: 'A' sets the loader's address, then one 'V'
// command per 8 bytes. With read-ahead 1 every read is one exchange, cleared before and waited
// for, exactly as the verification has always done it. With read-ahead W > 1 up to W reads are in
// flight, in chunks of at most 2 KiB, and nothing is taken on trust:
// - at a chunk's end the replies in flight have landed and the bytes that came are counted: exactly
//   the chunk's reads times 8, or the chunk is read again from its start, one command at a time
//   (an unasked byte shifts every reply after it, and only the count shows it when nothing is
//   compared);
// - a wait that ends short (commands lost, or the loader slow) clears what is in flight and tells
//   the loader with 'A' where to stand: the first read without a reply; or, when part of a reply
//   came (the count is off) and no check vouched for the replies before it, the chunk's start.
//   From there one command at a time, for the rest of the span: a loader that lost commands once
//   will lose them again;
// - a reply the check rejects is read once more on its own after an 'A': only a reply rejected
//   one command at a time fails the read, so a shifted stream never reports a false difference.
// Read-ahead goes on with the next chunk after a chunk read again.
class FlashReader
{
public:
    static constexpr int ChunkReads = 256; // 2 KiB

    // Whether a reply is what the caller expects at that read (the verification compares it with
    // the image). A reply shorter than 8 bytes lacks the bytes that never came. Without a check a
    // reply is taken when it is whole.
    using ReplyCheck = std::function<bool(int read, const QByteArray &reply)>;
    // The reads done from the span's start; called once for each new read done, in order.
    using Progress = std::function<void(int readsDone)>;

    enum Result {
        Completed,      // every read's reply came and passed the check
        AddressRefused, // the loader answered an address command wrongly (failedRead: where it was to stand)
        ReadFailed      // failedRead's reply, read one command at a time, was missing, short or rejected
    };

    FlashReader(UART *uart, int readAhead);

    void setReplyCheck(ReplyCheck check);
    void setProgress(Progress progress);

    // Reads `reads` times 8 bytes from `address` on. The port stays open whatever the result; after
    // Completed the link's buffer holds the last reply, as after one command at a time.
    Result read(quint32 address, int reads);

    // The replies taken, in address order; whole after Completed.
    QByteArray data() const;
    int failedRead() const;
    // The failed read's reply as it came (shorter than 8 bytes where bytes are missing).
    QByteArray failedReply() const;
    quint32 addressOf(int read) const;
    int readAhead() const;

private:
    enum class ChunkOutcome { Vouched, Lost, Rejected, Miscounted };
    struct ChunkResult {
        ChunkOutcome outcome;
        int readAgainFrom;
    };

    ChunkResult readChunkAhead(int first, int end);
    // One command at a time; false (failedRead set) when the reply is not accepted.
    bool readOne(int read);
    // Sends 'A' for the read's address, after settle. A loader that does not answer at all gives
    // ReadFailed for that read, as its read would have one command at a time.
    Result readdress(int read);
    // Lets `owedBytes` (the replies still in flight) land, then a quiet spell, then clears.
    void settle(int owedBytes);
    // Waits until no byte has come for one quiet spell (bounded).
    void waitQuiet();
    QByteArray heldReply() const;
    bool accepts(int read, const QByteArray &reply) const;
    void take(int read, const QByteArray &reply);

    UART *m_uart;
    int m_readAhead;
    QByteArray m_command;
    ReplyCheck m_check;
    Progress m_progress;
    quint32 m_base = 0;
    int m_reads = 0;
    int m_done = 0;
    QByteArray m_data;
    int m_failedRead = -1;
    QByteArray m_failedReply;
    // How long a byte right behind the last one may take to come: the turnaround of a chunk's
    // first read (an adapter's latency shows there), at least the link's clear pause.
    qint64 m_quietNs = 0;
};

#endif // FLASHREADER_H
