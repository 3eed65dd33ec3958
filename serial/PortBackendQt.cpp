// The Qt-only implementation of PortBackend: Qt's API and nothing else, for a platform without an
// implementation of its own and as the reference the others are held to. Qt's port waits take
// whole milliseconds and read what they see, so input cannot be looked at without reading it:
// waits that only watch sleep, and input is taken as possibly pending.
#include "serial/PortBackend.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QThread>

#include <climits>

namespace {

constexpr qint64 NsPerMs = 1000000;

bool portFailed(QSerialPort *port)
{
    const QSerialPort::SerialPortError error = port->error();
    if (error == QSerialPort::TimeoutError)
        port->clearError();
    return error != QSerialPort::NoError && error != QSerialPort::TimeoutError;
}

} // namespace

struct PortBackend::Private
{
};

PortBackend::PortBackend()
    : d(new Private)
{
}

PortBackend::~PortBackend() = default;

const char *PortBackend::name()
{
    return "qt";
}

qint64 PortBackend::nowNs()
{
    // One clock for the whole process, started at the first look; the start runs once, whichever
    // threads look first.
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.nsecsElapsed();
}

qint64 PortBackend::deadlineAfterUs(qint64 us)
{
    return nowNs() + qMax<qint64>(0, us) * 1000;
}

void PortBackend::sleepUntil(qint64 deadlineNs)
{
    for (;;) {
        const qint64 left = deadlineNs - nowNs();
        if (left <= 0)
            return;
        QThread::usleep(quint64((left + 999) / 1000));
    }
}

PortBackend::LockResult PortBackend::lock(const QString &)
{
    // The port's own open refuses a port in use where the system lets it know.
    return Locked;
}

PortBackend::LockResult PortBackend::attach(QSerialPort *port, const QString &)
{
    return port && port->isOpen() ? Locked : NotOpened;
}

void PortBackend::detach()
{
}

bool PortBackend::restoreAllLines()
{
    // Nothing held here: each port's close puts its own line back.
    return true;
}

void PortBackend::setInterruptHandlerEnabled(bool)
{
}

int PortBackend::wait(QSerialPort *port, int watch, qint64 deadlineNs)
{
    if (!port || !port->isOpen())
        return -1;
    // A deadline that has passed still gets one look, which waits for nothing.
    bool looked = false;
    for (;;) {
        if (portFailed(port))
            return Failed;
        if ((watch & Read) && port->bytesAvailable() > 0)
            return Readable;
        if ((watch & Write) && port->bytesToWrite() == 0)
            return Writable;
        const qint64 left = deadlineNs - nowNs();
        if (left <= 0 && (looked || !(watch & (Read | Write))))
            return 0;
        looked = true;
        const int ms = int(qBound<qint64>(0, (left + NsPerMs - 1) / NsPerMs, INT_MAX));
        if (watch & Write) {
            port->waitForBytesWritten(ms);
        } else if (watch & Read) {
            if (port->waitForReadyRead(ms))
                return Readable;
        } else {
            // Nothing to read or write: a look at the port would read.
            sleepUntil(deadlineNs);
        }
    }
}

bool PortBackend::canPeek()
{
    return false;
}

bool PortBackend::inputPending(QSerialPort *) const
{
    return true;
}
