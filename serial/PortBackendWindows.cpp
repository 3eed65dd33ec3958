// The Windows implementation of PortBackend. The system opens a COM port exclusively, so no lock
// is taken. Waits go through Qt's own in slices of the system timer's period (1 ms while a port is
// attached); between slices the driver's input queue is looked at, so input the port has not been
// told about (its wait for a received character did not complete) is still read. Ports open at
// once (each run on a thread of its own) share the timer period and the console's control
// handler, which cover all of them.
#include "serial/PortBackend.h"

#include <QMutex>
#include <QSerialPort>
#include <QtGlobal>

#include <atomic>
#include <climits>
#include <mutex>

#include <windows.h>
#include <mmsystem.h>

namespace {

constexpr qint64 NsPerMs = 1000000;
constexpr int SliceMs = 1;

// One attached port's line: its handle and the settings found when it was opened.
struct OpenLine
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    DCB saved {};
    OpenLine *next = nullptr;
};

// Every attached port's line, for the console's control handler, which Windows runs on a thread of
// its own, and for restoreAllLines. Trivially destructible, so the handler may still look at them
// while the process ends.
QBasicMutex linesMutex;
OpenLine *firstLine = nullptr; // under linesMutex
// Attached ports, under linesMutex: the system timer runs at 1 ms while there is one.
int attachedCount = 0;
std::atomic<bool> handlerEnabled {true};
std::once_flag handlerInstalled;

// With linesMutex held: the lines go back to the settings found when their ports were opened and
// pending transfers end.
bool putBackEveryLine()
{
    bool all = true;
    for (OpenLine *line = firstLine; line; line = line->next) {
        ::PurgeComm(line->handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
        if (!::SetCommState(line->handle, &line->saved))
            all = false;
    }
    return all;
}

// Ctrl+C, Ctrl+Break, a closed console window, logoff or shutdown: every line is put back; then the
// next handler (the program's own, or the system's, which ends the process and so closes the
// ports) runs as it would have without us. Installed once and for good: taking it out again could
// wait for the system's handler lock while this handler waits for linesMutex.
BOOL WINAPI closeLinesOnConsoleEvent(DWORD)
{
    if (handlerEnabled.load()) {
        QMutexLocker locker(&linesMutex);
        putBackEveryLine();
    }
    return FALSE;
}

HANDLE handleOf(QSerialPort *port)
{
    return port && port->isOpen() ? HANDLE(port->handle()) : INVALID_HANDLE_VALUE;
}

// Bytes in the driver's input queue; -1 when the device no longer answers.
qint64 queuedInput(HANDLE handle)
{
    COMSTAT status {};
    DWORD errors = 0;
    if (handle == INVALID_HANDLE_VALUE || !::ClearCommError(handle, &errors, &status))
        return -1;
    return qint64(status.cbInQue);
}

bool portFailed(QSerialPort *port)
{
    const QSerialPort::SerialPortError error = port->error();
    if (error == QSerialPort::TimeoutError)
        port->clearError();
    return error != QSerialPort::NoError && error != QSerialPort::TimeoutError;
}

int sliceUntil(qint64 deadlineNs)
{
    const qint64 left = deadlineNs - PortBackend::nowNs();
    return int(qBound<qint64>(0, (left + NsPerMs - 1) / NsPerMs, SliceMs));
}

} // namespace

struct PortBackend::Private
{
    OpenLine line;
    bool attached = false;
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
    return "windows";
}

qint64 PortBackend::nowNs()
{
    // Read once, whichever threads look first.
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER read {};
        ::QueryPerformanceFrequency(&read);
        return read;
    }();
    LARGE_INTEGER now {};
    ::QueryPerformanceCounter(&now);
    const qint64 seconds = now.QuadPart / frequency.QuadPart;
    const qint64 rest = now.QuadPart % frequency.QuadPart;
    return seconds * 1000000000 + rest * 1000000000 / frequency.QuadPart;
}

qint64 PortBackend::deadlineAfterUs(qint64 us)
{
    return nowNs() + qMax<qint64>(0, us) * 1000;
}

void PortBackend::sleepUntil(qint64 deadlineNs)
{
    // Whole milliseconds are all Sleep knows; the deadline is never cut short.
    for (;;) {
        const qint64 left = deadlineNs - nowNs();
        if (left <= 0)
            return;
        ::Sleep(DWORD(qMin<qint64>((left + NsPerMs - 1) / NsPerMs, INT_MAX)));
    }
}

PortBackend::LockResult PortBackend::lock(const QString &)
{
    return Locked;
}

PortBackend::LockResult PortBackend::attach(QSerialPort *port, const QString &)
{
    detach();
    const HANDLE handle = handleOf(port);
    if (handle == INVALID_HANDLE_VALUE)
        return NotOpened;
    // The line as the port found it is what the port's close puts back; an interrupt does the same.
    d->line = OpenLine();
    d->line.handle = handle;
    d->line.saved.DCBlength = sizeof(d->line.saved);
    if (!::GetCommState(handle, &d->line.saved))
        d->line.saved = DCB();
    std::call_once(handlerInstalled, [] { ::SetConsoleCtrlHandler(closeLinesOnConsoleEvent, TRUE); });
    {
        QMutexLocker locker(&linesMutex);
        // A line whose settings could not be read is not put back: there is nothing to put back.
        if (d->line.saved.DCBlength != 0) {
            d->line.next = firstLine;
            firstLine = &d->line;
        }
        // The period is one for the process: raised by the first port, lowered after the last.
        if (attachedCount++ == 0)
            ::timeBeginPeriod(1);
    }
    d->attached = true;
    return Locked;
}

void PortBackend::detach()
{
    if (!d->attached)
        return;
    d->attached = false;
    QMutexLocker locker(&linesMutex);
    for (OpenLine **link = &firstLine; *link; link = &(*link)->next) {
        if (*link == &d->line) {
            *link = d->line.next;
            break;
        }
    }
    d->line = OpenLine();
    if (--attachedCount == 0)
        ::timeEndPeriod(1);
}

bool PortBackend::restoreAllLines()
{
    QMutexLocker locker(&linesMutex);
    return putBackEveryLine();
}

void PortBackend::setInterruptHandlerEnabled(bool enabled)
{
    handlerEnabled.store(enabled);
}

int PortBackend::wait(QSerialPort *port, int watch, qint64 deadlineNs)
{
    const HANDLE handle = handleOf(port);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    bool looked = false;
    for (;;) {
        if (portFailed(port))
            return Failed;
        if ((watch & Read) && port->bytesAvailable() > 0)
            return Readable;
        if ((watch & Write) && port->bytesToWrite() == 0)
            return Writable;
        const qint64 queued = queuedInput(handle);
        if (queued < 0)
            return Failed;
        if ((watch & Peek) && queued > 0)
            return Readable;
        // Input the driver holds that the port has not read: its wait for a received character
        // may never end (Wine on a pseudo-terminal). Setting the read buffer's size starts a read
        // of what is there; a read already under way is left as it is.
        if ((watch & Read) && queued > 0)
            port->setReadBufferSize(port->readBufferSize());
        // A deadline that has passed still gets one look, which waits for nothing.
        const int slice = sliceUntil(deadlineNs);
        if (slice == 0 && (looked || !(watch & (Read | Write))))
            return 0;
        looked = true;
        // Qt's waits run the port's completions (the reads that emit readyRead); a plain sleep
        // leaves the input alone.
        if (watch & Write) {
            port->waitForBytesWritten(slice);
        } else if (watch & Read) {
            if (port->waitForReadyRead(slice))
                return Readable;
        } else {
            ::Sleep(DWORD(qMax(slice, 1)));
        }
    }
}

bool PortBackend::canPeek()
{
    return true;
}

bool PortBackend::inputPending(QSerialPort *port) const
{
    return queuedInput(handleOf(port)) != 0;
}
