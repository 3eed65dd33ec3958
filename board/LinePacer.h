#ifndef LINEPACER_H
#define LINEPACER_H

#include <QByteArray>
#include <QtGlobal>

#include <functional>

// Hands the board's replies to the host when a real line would have delivered them.
// With --pace every byte takes 10 bit times at the board's rate: a byte read at time t
// cannot have started arriving before the byte before it had arrived, a reply's first byte
// leaves once the command's last byte has arrived and the board's transmitter is free, and the
// reply reaches the host when its last byte would have arrived.
// --latency models a USB serial adapter between board and host: the reply bytes gather in its
// buffer and go to the host together when a full USB packet has gathered, and at the latest
// that long after the last byte of the oldest reply held. A lone reply thus reaches the host
// that long after its last byte (without --pace: after the command was read); replies that
// follow each other closely, as with commands in flight, flow on in packets.
// Unasked bytes the board has sent since its last reply (a fault) reach the host together with
// the next reply, in front of it and in the same hand-over: a host however slow or fast finds
// them with it, never on their own. They take no wire time of their own (they crossed while the
// line was idle) and no packet ends inside them or that reply.
// Every deadline is absolute, so a late wake-up never adds up; waits block in ppoll() on
// the stop descriptor, so a stop signal ends them. Timed wake-ups come tens of microseconds
// late even at the smallest timer slack (more in a virtual machine), which would add to every
// exchange: the pacer asks to be woken early by most of its running average lateness, so that
// replies still leave on time and never noticeably before it.
class LinePacer
{
public:
    // A full-speed FTDI packet: 64 bytes, 2 of them status.
    static constexpr int AdapterPacketBytes = 62;

    LinePacer(bool pace, qint64 latencyNs, int stopFd);

    void setRate(int baud);
    // Where replies go once they reach the host's end; false ends the board (stop).
    void setDeliver(std::function<bool(const QByteArray &)> deliver);
    // One received byte, read from the line at readTimeNs. Never waits.
    void consume(qint64 readTimeNs);
    // The board's reply to what was consumed so far: sent, and handed to the host when it
    // would arrive there (it may wait in the adapter for what follows), with unasked in front
    // of it. False on stop.
    bool reply(const QByteArray &bytes, const QByteArray &unasked = QByteArray());
    // Replies waiting in the adapter: until when they wait, -1 when none do.
    qint64 heldUntilNs() const;
    // Waits for the held replies to be due and hands them over, unless input arrives first
    // (a command whose reply may join them). False on stop.
    bool holdReplies();
    // Hands the held replies over as soon as they are due. False on stop.
    bool flushReplies();
    // When the last byte consumed had fully arrived (paced), or was read.
    qint64 arrivalNs() const;
    // Until when the board's own transmitter is busy with the replies sent so far (paced;
    // the adapter's holding is not the board's). 0 unpaced.
    qint64 transmitUntilNs() const;
    // While a wait blocks, bytes arriving on fd are taken at once with onReadable (which gives
    // false when the descriptor has nothing more to give, e.g. a hang-up, so that the rest of
    // that wait no longer watches it): a real receiver keeps receiving while the board answers.
    void watchInput(int fd, std::function<bool()> onReadable);

private:
    // Sleeps until deadlineNs; with inputArrived, returns early (true, *inputArrived set) once
    // input has been taken. False on stop.
    bool sleepUntil(qint64 deadlineNs, bool *inputArrived = nullptr);
    // Hands every held byte over at dueNs (or after the packet before it).
    bool handOver(qint64 dueNs);

    bool m_pace;
    qint64 m_latencyNs;
    int m_stopFd;
    qint64 m_byteNs = 0;
    qint64 m_receiveClock = 0; // when the last byte consumed has fully arrived (paced)
    qint64 m_lastReadNs = 0;   // when the last byte consumed was read
    qint64 m_transmitEnd = 0;  // when the board's last reply byte has left it (paced)
    qint64 m_sendClock = 0;    // when the last reply was handed to the host
    qint64 m_wakeLateNs = 0;   // running average of how late timed wake-ups come
    QByteArray m_held;         // reply bytes in the adapter, not yet handed to the host
    qint64 m_heldDueNs = 0;    // when they go to the host at the latest
    int m_inputFd = -1;
    std::function<bool()> m_onInput;
    std::function<bool(const QByteArray &)> m_deliver;
};

#endif // LINEPACER_H
