#ifndef PORTBACKEND_H
#define PORTBACKEND_H

#include <QScopedPointer>
#include <QString>
#include <QtGlobal>

class QSerialPort;

// What the link needs beyond Qt's port API: a monotonic clock and exact sleeps, waits on the port
// with a deadline, a look at input the port has not read yet, an exclusive hold on the device and
// a line put back when the process is interrupted. One implementation per platform, chosen when
// the program is built:
// - POSIX: ppoll waits with microsecond deadlines, a flock on the device, the line's settings put
//   back on SIGINT, SIGTERM and SIGHUP, FIONREAD, fine timer slack (Linux);
// - Windows: no lock (the system opens a COM port exclusively), Ctrl+C and a closed console
//   window close the port cleanly, waits through Qt's own with the system timer at 1 ms;
// - Qt: Qt's API alone, for any other platform and as the reference the others are held to.
// Several ports may be open at once, each with its own PortBackend on the thread that uses it:
// what the process shares (the interrupt handling, the timer period, the timer slack of each
// thread) covers every open port.
class PortBackend
{
public:
    PortBackend();
    ~PortBackend();
    PortBackend(const PortBackend &) = delete;
    PortBackend &operator=(const PortBackend &) = delete;

    // "posix", "windows" or "qt".
    static const char *name();

    // Monotonic time in nanoseconds, and that time `us` microseconds from now.
    static qint64 nowNs();
    static qint64 deadlineAfterUs(qint64 us);
    // Sleeps until deadlineNs without touching any port.
    static void sleepUntil(qint64 deadlineNs);

    enum LockResult { Locked, HeldElsewhere, NotOpened };
    // Before the port opens: an exclusive hold on the device at location (a port name or a device
    // path, as QSerialPort takes it). NotOpened leaves the reason to the port's own open.
    LockResult lock(const QString &location);
    // Once the port is open: takes the hold if lock could not, and arms what puts the line back on
    // an interrupt and what makes timed wake-ups exact. Not Locked: the port must be closed again.
    LockResult attach(QSerialPort *port, const QString &location);
    // After the port's close (or a failed open): the line as it was found, the hold released.
    void detach();

    enum Event { Readable = 0x1, Writable = 0x2, Failed = 0x4 };
    enum Watch { Read = 0x1, Write = 0x2, Peek = 0x4 };
    // Blocks until the port has input (Read: the port may move it in, emitting readyRead; Peek:
    // input is seen but left unread), can take output (Write), or fails, or deadlineNs passes.
    // With no watch it waits for a failure only. Returns the Event flags seen, 0 when the deadline
    // passed first, -1 when the port cannot be waited on.
    int wait(QSerialPort *port, int watch, qint64 deadlineNs);
    // Puts every open port's line back as it was found, now: for a program that handles the
    // interrupt itself (SIGINT, SIGTERM, SIGHUP; Ctrl+C or a closed console window on Windows) and
    // ends its runs on it. False when a line could not be put back. Async-signal-safe on POSIX.
    static bool restoreAllLines();
    // Whether this layer handles the interrupt while ports are open (the default): it puts every
    // line back and lets the process end as the interrupt ends it. A program with its own handling
    // turns it off before its first port opens, and calls restoreAllLines when it ends on one.
    static void setInterruptHandlerEnabled(bool enabled);

    // Whether Peek sees input here; without it a wait for Peek only sleeps.
    static bool canPeek();
    // True when input waits in the system that the port has not read yet, or when that cannot be
    // known.
    bool inputPending(QSerialPort *port) const;

private:
    struct Private;
    QScopedPointer<Private> d;
};

#endif // PORTBACKEND_H
