// The Windows implementation of PortBackend. The system opens a COM port exclusively, so no lock
// is taken. Waits go through Qt's own in slices of the system timer's period (1 ms while a port is
// attached); between slices the driver's input queue is looked at, so input the port has not been
// told about (its wait for a received character did not complete) is still read.
#include "serial/PortBackend.h"

#include <QSerialPort>
#include <QtGlobal>

#include <climits>

#include <windows.h>
#include <mmsystem.h>

namespace {

constexpr qint64 NsPerMs = 1000000;
constexpr int SliceMs = 1;

// Read by the console's control handler, which Windows runs on a thread of its own.
HANDLE volatile attachedHandle = INVALID_HANDLE_VALUE;
DCB savedLine {};

// Ctrl+C, Ctrl+Break, a closed console window, logoff or shutdown: the line goes back to the
// settings found when the port was opened and pending transfers end; then the next handler (the
// system's, which ends the process and so closes the port) runs as it would have without us.
BOOL WINAPI closeLineOnConsoleEvent(DWORD)
{
    const HANDLE handle = attachedHandle;
    if (handle != INVALID_HANDLE_VALUE) {
        ::PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
        ::SetCommState(handle, &savedLine);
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
    static LARGE_INTEGER frequency {};
    if (frequency.QuadPart == 0)
        ::QueryPerformanceFrequency(&frequency);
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
    DCB line {};
    line.DCBlength = sizeof(line);
    if (::GetCommState(handle, &line))
        savedLine = line;
    attachedHandle = handle;
    ::SetConsoleCtrlHandler(closeLineOnConsoleEvent, TRUE);
    ::timeBeginPeriod(1);
    d->attached = true;
    return Locked;
}

void PortBackend::detach()
{
    if (!d->attached)
        return;
    d->attached = false;
    ::timeEndPeriod(1);
    ::SetConsoleCtrlHandler(closeLineOnConsoleEvent, FALSE);
    attachedHandle = INVALID_HANDLE_VALUE;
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
