#ifndef PRECISEWAIT_H
#define PRECISEWAIT_H

#include <QtGlobal>

// Waits on the monotonic clock with microsecond precision. Qt's port waits take whole
// milliseconds; a stop-and-wait exchange lasts well under one, so every wait of the link
// goes through here: it blocks in the kernel (ppoll, clock_nanosleep) until an absolute
// deadline, so a late wake-up never adds up over many waits.
class PreciseWait
{
public:
    // Monotonic time in nanoseconds.
    static qint64 nowNs();
    // The monotonic time `us` microseconds from now.
    static qint64 deadlineAfterUs(qint64 us);

    // Blocks until the descriptor reports one of `events`, a hang-up or an error, or until
    // deadlineNs. Returns the reported events, 0 when the deadline passed first, -1 when
    // the descriptor cannot be waited on. With events 0 it waits for a hang-up or an
    // error only: a sleep that a vanished device still ends at once.
    static int waitForDescriptor(int fd, short events, qint64 deadlineNs);

    // Sleeps until deadlineNs.
    static void sleepUntil(qint64 deadlineNs);

    // Cuts the calling thread's timer slack (50 us by default) to its minimum, so that
    // wake-ups come within the scheduler's own latency.
    static void useFineTimerSlack();
};

#endif // PRECISEWAIT_H
