#ifndef LINEPACER_H
#define LINEPACER_H

#include <QtGlobal>

#include <functional>

// Hands the board's replies to the host when a real line would have delivered them.
// With --pace every byte takes 10 bit times at the board's rate: a byte read at time t
// cannot have started arriving before the byte before it had arrived, a reply's first byte
// leaves once the command's last byte has arrived, and the reply is handed over when its
// last byte would have arrived. --latency holds each reply before its first byte, as a USB
// serial adapter does (without --pace: counted from the moment the command was read).
// Every deadline is absolute, so a late wake-up never adds up; waits block in ppoll() on
// the stop descriptor, so a stop signal ends them. Timed wake-ups come tens of microseconds
// late even at the smallest timer slack (more in a virtual machine), which would add to every
// exchange: the pacer asks to be woken early by most of its running average lateness, so that
// replies still leave on time and never noticeably before it.
class LinePacer
{
public:
    LinePacer(bool pace, qint64 latencyNs, int stopFd);

    bool enabled() const; // paced, or replies held
    void setRate(int baud);
    // One received byte, read from the line at readTimeNs. Never waits.
    void consume(qint64 readTimeNs);
    // Waits until a reply of byteCount bytes to what was consumed so far is complete at the
    // host's end. False on stop.
    bool awaitReply(qint64 byteCount);
    // Waits until gapNs after the last reply was handed over. False on stop.
    bool awaitAfterReply(qint64 gapNs);
    // When the last byte consumed had fully arrived (paced), or was read.
    qint64 arrivalNs() const;
    // Until when the board's own transmitter is busy with the replies handed over so far
    // (paced; the held time of --latency is the adapter's, not the board's). 0 unpaced.
    qint64 transmitUntilNs() const;
    // While a wait blocks, bytes arriving on fd are taken at once with onReadable (which gives
    // false when the descriptor has nothing more to give, e.g. a hang-up, so that the rest of
    // that wait no longer watches it): a real receiver keeps receiving while the board answers.
    void watchInput(int fd, std::function<bool()> onReadable);

private:
    bool sleepUntil(qint64 deadlineNs);

    bool m_pace;
    qint64 m_latencyNs;
    int m_stopFd;
    qint64 m_byteNs = 0;
    qint64 m_receiveClock = 0; // when the last byte consumed has fully arrived (paced)
    qint64 m_lastReadNs = 0;   // when the last byte consumed was read
    qint64 m_sendClock = 0;    // when the last reply was handed to the host
    qint64 m_wakeLateNs = 0;   // running average of how late timed wake-ups come
    int m_inputFd = -1;
    std::function<bool()> m_onInput;
};

#endif // LINEPACER_H
