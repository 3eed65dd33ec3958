// The POSIX implementation of PortBackend: the port's descriptor waited on with microsecond
// deadlines, the device locked with flock, the line's settings put back on a signal.
#include "serial/PortBackend.h"

#include <QSerialPort>

#include <poll.h>
#include <sys/ioctl.h>

#include "serial/LineRestorer.h"
#include "serial/PortLock.h"
#include "serial/PreciseWait.h"

namespace {

constexpr short FailureEvents = POLLHUP | POLLERR | POLLNVAL;

int descriptorOf(QSerialPort *port)
{
    return port ? int(port->handle()) : -1;
}

} // namespace

struct PortBackend::Private
{
    PortLock portLock;
    // This line's slot among every line the process puts back on an interrupt; -1 when none.
    int restorerSlot = -1;
    // The port opened on this hold: only then is the line ours to put back.
    bool attached = false;

    // The settings found now are the ones an interrupting signal puts back.
    void armLine()
    {
        disarmLine();
        restorerSlot = LineRestorer::arm(portLock.descriptor());
    }
    void disarmLine()
    {
        LineRestorer::disarm(restorerSlot);
        restorerSlot = -1;
    }
};

PortBackend::PortBackend()
    : d(new Private)
{
}

PortBackend::~PortBackend()
{
    detach();
}

const char *PortBackend::name()
{
    return "posix";
}

qint64 PortBackend::nowNs()
{
    return PreciseWait::nowNs();
}

qint64 PortBackend::deadlineAfterUs(qint64 us)
{
    return PreciseWait::deadlineAfterUs(us);
}

void PortBackend::sleepUntil(qint64 deadlineNs)
{
    PreciseWait::sleepUntil(deadlineNs);
}

PortBackend::LockResult PortBackend::lock(const QString &location)
{
    d->disarmLine();
    const PortLock::Result result = d->portLock.acquire(location);
    if (result == PortLock::Locked)
        d->armLine();
    return LockResult(result);
}

PortBackend::LockResult PortBackend::attach(QSerialPort *, const QString &location)
{
    if (!d->portLock.isHeld()) {
        const PortLock::Result late = d->portLock.acquire(location);
        if (late != PortLock::Locked)
            return LockResult(late);
        d->armLine();
    }
    d->attached = true;
    // Exchanges last well under a millisecond at the higher rates: wake-ups must be exact. The
    // slack belongs to the calling thread, the one that opens the port and then uses it.
    PreciseWait::useFineTimerSlack();
    return Locked;
}

void PortBackend::detach()
{
    // The port's close puts the line settings back but for a custom rate; the saved ones go back
    // whole. From here a signal ends the process by default again.
    if (d->attached)
        LineRestorer::restore(d->restorerSlot);
    d->attached = false;
    // Only this line's slot: the other open ports stay covered.
    d->disarmLine();
    d->portLock.release();
}

bool PortBackend::restoreAllLines()
{
    return LineRestorer::restoreAll();
}

void PortBackend::setInterruptHandlerEnabled(bool enabled)
{
    LineRestorer::setSignalHandlerEnabled(enabled);
}

int PortBackend::wait(QSerialPort *port, int watch, qint64 deadlineNs)
{
    short events = 0;
    if (watch & (Read | Peek))
        events |= POLLIN;
    if (watch & Write)
        events |= POLLOUT;
    const int ready = PreciseWait::waitForDescriptor(descriptorOf(port), events, deadlineNs);
    if (ready <= 0)
        return ready;
    int seen = 0;
    if (ready & POLLIN)
        seen |= Readable;
    if (ready & POLLOUT)
        seen |= Writable;
    if (ready & FailureEvents)
        seen |= Failed;
    return seen;
}

bool PortBackend::canPeek()
{
    return true;
}

bool PortBackend::inputPending(QSerialPort *port) const
{
    int pending = 0;
    return ::ioctl(descriptorOf(port), FIONREAD, &pending) == 0 && pending > 0;
}
