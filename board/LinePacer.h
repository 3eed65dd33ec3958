#ifndef LINEPACER_H
#define LINEPACER_H

#include <QtGlobal>

// Makes the board as slow as a real wire with --pace: every byte it consumes or sends
// takes 10 bit times at the board's current rate. Waits block in ppoll() on the stop
// descriptor, so a stop signal ends them. Without pacing every call returns at once.
class LinePacer
{
public:
    LinePacer(bool enabled, int stopFd);

    bool enabled() const;
    void setRate(int baud);
    // One received byte, read from the line at readTimeNs: its wire time is added to the
    // receive clock. Waits only once the clock runs a millisecond or more ahead, so that a
    // long upload is not slowed down by the timer's own granularity. False on stop.
    bool consume(qint64 readTimeNs);
    // Waits until every byte consumed so far has had its full wire time. False on stop.
    bool settle();
    // Waits the wire time of byteCount bytes, after what was sent before. False on stop.
    bool send(qint64 byteCount);

    static qint64 nowNs(); // monotonic clock

private:
    bool sleepUntil(qint64 deadlineNs);

    bool m_enabled;
    int m_stopFd;
    qint64 m_byteNs = 0;
    qint64 m_receiveClock = 0;
    qint64 m_sendClock = 0;
};

#endif // LINEPACER_H
