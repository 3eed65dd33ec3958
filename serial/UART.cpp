#include "serial/UART.h"

#include <QDebug>
#include <QMetaEnum>
#include <QMetaMethod>
#include <QDeadlineTimer>
#include <QThread>

#include <cerrno>
#include <climits>
#include <cstring>

#include "target/WireFormat.h"

namespace {

constexpr qint64 NsPerMs = 1000000;

} // namespace

UART::UART(QObject *parent)
    : QObject(parent)
    , serialPort(nullptr)
    , receiveCount(0)
    , currentBaudRate(InitialBaudRate)
    , pauseBeforeClear(true)
    , inputQuiet(false)
    , writeFailed(false)
{
    std::memset(receiveBuffer, 0, sizeof(receiveBuffer));
}

bool UART::openPort(const QSerialPortInfo &port)
{
    closePort();
    serialPort = new QSerialPort(port, this);
    return configureAndOpen(port.systemLocation());
}

bool UART::openPort(const QString &location)
{
    closePort();
    // QSerialPort takes a name starting with '/' as the device path itself.
    serialPort = new QSerialPort(location, this);
    return configureAndOpen(location);
}

bool UART::configureAndOpen(const QString &location)
{
    connect(serialPort, &QIODevice::readyRead, this, &UART::readyReadSlot);
    connect(serialPort, &QSerialPort::errorOccurred, this, &UART::errorSlot);

    // Applied before open: the port keeps them and uses them when it opens.
    if (!serialPort->setBaudRate(InitialBaudRate, QSerialPort::AllDirections))
        return false;
    currentBaudRate = InitialBaudRate;
    if (!serialPort->setDataBits(QSerialPort::Data8))
        return false;
    if (!serialPort->setStopBits(QSerialPort::OneStop))
        return false;
    if (!serialPort->setParity(QSerialPort::NoParity))
        return false;
    if (!serialPort->setFlowControl(QSerialPort::NoFlowControl))
        return false;
    serialPort->setReadBufferSize(PortReadBufferSize);

    // One programmer per device whatever its name: locked before open configures the line, so a
    // refused second programmer leaves the first one's settings alone. A refusal is reported as the
    // port reports its own lock file taken.
    const auto refuseHeldPort = [this]() {
        heldElsewhere = true;
        reportPortError(QStringLiteral("PermissionError"), QStringLiteral("Permission error while locking the device"));
        return false;
    };
    heldElsewhere = false;
    noDevice = false;
    if (backend.lock(location) == PortBackend::HeldElsewhere)
        return refuseHeldPort();
    // Not opened for the lock: the port's own open meets the same reason and reports it.
    opening = true;
    const bool opened = serialPort->open(QIODevice::ReadWrite);
    opening = false;
    if (!opened) {
        backend.detach();
        return false;
    }
    const PortBackend::LockResult attached = backend.attach(serialPort, location);
    if (attached != PortBackend::Locked) {
        serialPort->close();
        backend.detach();
        return attached == PortBackend::HeldElsewhere ? refuseHeldPort() : false;
    }
    // Whatever the line held before this run may still be arriving.
    pauseBeforeClear = true;
    writeFailed = false;

    const QDeadlineTimer openDeadline(OpenWaitMs);
    while (!serialPort->isOpen()) {
        if (openDeadline.hasExpired()) {
            backend.detach();
            return false;
        }
        QThread::msleep(OpenPollMs);
    }
    return true;
}

void UART::closePort()
{
    if (!serialPort)
        return;
    // Closing a port that is not open would only raise NotOpenError.
    if (serialPort->isOpen())
        serialPort->close();
    // What close() does not put back of the line goes back here; the device is free again.
    backend.detach();
    // A port on its way out must not feed the buffer or report errors any more.
    disconnect(serialPort, nullptr, this, nullptr);
    serialPort->deleteLater();
    // Forgotten at once: the object may be gone after the next event loop pass.
    serialPort = nullptr;
}

bool UART::isOpen() const
{
    return serialPort && serialPort->isOpen();
}

bool UART::setBaudRate(int rate)
{
    if (!serialPort)
        return false;
    const bool ok = serialPort->setBaudRate(rate, QSerialPort::AllDirections);
    if (ok)
        currentBaudRate = rate;
    // Answers to the rate change may still be in flight.
    pauseBeforeClear = true;
    return ok;
}

int UART::baudRate() const
{
    return currentBaudRate;
}

void UART::clearReceive()
{
    // After a clean exchange nothing more can come, and the clear discards at once.
    if (lateBytesPossible())
        PortBackend::sleepUntil(PortBackend::deadlineAfterUs(ClearPauseUs));
    if (isOpen()) {
        // A command already handed to the driver must still reach the board: where the line has
        // no wire (a pseudo-terminal, an adapter's buffer) an output flush discards what the peer
        // has not taken yet, such as the rate command just before this clear. Only bytes the port
        // itself never got out (a write that ran out of time) are dropped.
        serialPort->clear(QSerialPort::Input);
        if (serialPort->bytesToWrite() > 0)
            serialPort->clear(QSerialPort::Output);
    }
    std::memset(receiveBuffer, 0, receiveCount);
    receiveCount = 0;
    pauseBeforeClear = false;
    inputQuiet = false;
}

bool UART::lateBytesPossible() const
{
    return pauseBeforeClear || (!inputQuiet && bytesWaiting());
}

bool UART::sendSyncBurst()
{
    if (!isOpen() || writeFailed)
        return false;
    // The burst lasts at least its wire time even where a write returns before
    // the bytes have left; the time is spent collecting the peer's answer.
    const qint64 start = PortBackend::nowNs();
    const qint64 writeDeadline = start + writeBoundMs(SyncBurstLength, currentBaudRate) * NsPerMs;
    for (int i = 0; i < SyncBurstLength; ++i)
        serialPort->write(QByteArray(1, '\0'));
    qint64 handedOverNs = start;
    const bool written = flushOutput(writeDeadline, &handedOverNs);
    // The prompt may be followed by more: the boot loader answers while bursts still arrive.
    pauseBeforeClear = true;
    if (!written)
        return false;
    waitForBytes(INT_MAX, handedOverNs + WireFormat::wireTimeUs(SyncBurstLength, currentBaudRate) * 1000);
    return true;
}

bool UART::sendAndWait(const QByteArray &command, int expected, int peerAllowanceMs)
{
    if (!isOpen() || writeFailed)
        return false;
    expected = qBound(0, expected, int(ReceiveCapacity));
    const int rate = currentBaudRate;
    const qint64 start = PortBackend::nowNs();
    const qint64 writeDeadline = start + writeBoundMs(command.size(), rate) * NsPerMs;
    inputQuiet = false;

    const bool accepted = serialPort->write(command) == command.size();
    // The other bounds run from when the port took the whole command: a port that held the write
    // (a peer or flow control stopping the output) sends the bytes only then.
    qint64 handedOverNs = start;
    if (!flushOutput(writeDeadline, &handedOverNs) || !accepted) {
        // Nothing more goes out on this port. Whatever the buffer held cannot be an answer to a
        // command that was not sent: the step sees no reply and fails at once.
        writeFailed = true;
        pauseBeforeClear = true;
        std::memset(receiveBuffer, 0, receiveCount);
        receiveCount = 0;
        return false;
    }
    const qint64 wireDeadline = handedOverNs + WireFormat::wireTimeUs(command.size(), rate) * 1000;
    const qint64 replyDeadline = handedOverNs + replyBoundMs(command.size(), expected, rate, peerAllowanceMs) * NsPerMs;
    // What has arrived meanwhile (an echo, a byte of an earlier reply) counts towards the reply;
    // the wait below moves it in, and so does this look when the count is met already.
    bool usable = receiveCount < expected || takeReady();
    usable = usable && waitForBytes(expected, replyDeadline);
    // Not before the command has left the wire, even when the reply or bytes held from before
    // already meet the count: the caller may switch the rate, flush or close next, and doing so
    // while the bytes are still on their way would cut or garble them. Nothing is read meanwhile.
    if (usable)
        usable = holdUntil(wireDeadline);
    // A short reply, extra bytes or a failed port: late bytes may follow.
    if (!usable || receiveCount != expected)
        pauseBeforeClear = true;
    if (expected > 0)
        keepNewest(expected);
    return true;
}

bool UART::send(const QByteArray &command)
{
    if (!isOpen() || writeFailed)
        return false;
    const qint64 writeDeadline = PortBackend::nowNs() + writeBoundMs(command.size(), currentBaudRate) * NsPerMs;
    inputQuiet = false;
    const bool accepted = serialPort->write(command) == command.size();
    qint64 handedOverNs = 0;
    if (!flushOutput(writeDeadline, &handedOverNs) || !accepted) {
        // Nothing more goes out on this port; replies to commands sent before may still come.
        writeFailed = true;
        pauseBeforeClear = true;
        return false;
    }
    return true;
}

bool UART::waitForReceived(int count, qint64 deadlineNs)
{
    count = qBound(0, count, int(ReceiveCapacity));
    bool usable = isOpen();
    // What the port holds already counts, as it does for sendAndWait.
    usable = usable && (receiveCount < count || takeReady());
    usable = usable && waitForBytes(count, deadlineNs);
    if (!usable || receiveCount < count)
        pauseBeforeClear = true;
    return usable;
}

void UART::dropOldest(int count)
{
    count = qBound(0, count, int(receiveCount));
    keepNewest(receiveCount - count);
}

int UART::byteAt(int index) const
{
    if (index < 0 || index >= receiveCount)
        return -1;
    return receiveBuffer[index];
}

int UART::receivedCount() const
{
    return receiveCount;
}

qint64 UART::replyBoundMs(int commandBytes, int expectedBytes, int baudRate, int peerAllowanceMs)
{
    return qMax(0, peerAllowanceMs)
        + WireTimeMargin * WireFormat::wireTimeMs(qint64(commandBytes) + expectedBytes, baudRate);
}

qint64 UART::writeBoundMs(int byteCount, int baudRate)
{
    return WriteAllowanceMs + WireTimeMargin * WireFormat::wireTimeMs(byteCount, baudRate);
}

void UART::errorSlot(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return;
    // No device under that name is the caller's to report, as a port that is not there: where a
    // name opens a device that no list shows (a COM port on Windows), the open is what finds it
    // missing, and the report must read as it does where the name was looked up first.
    if (opening && error == QSerialPort::DeviceNotFoundError) {
        noDevice = true;
        return;
    }
    // A port that cannot take or give bytes at this moment is waited for, not reported: the
    // error is cleared so that the port stays usable.
    if (serialPort && isTransient(error)) {
        serialPort->clearError();
        return;
    }
    pauseBeforeClear = true;
    const QMetaObject &meta = QSerialPort::staticMetaObject;
    const QMetaEnum errors = meta.enumerator(meta.indexOfEnumerator("SerialPortError"));
    reportPortError(QString::fromLatin1(errors.valueToKey(int(error))),
                    serialPort ? serialPort->errorString() : QString());
}

void UART::reportPortError(const QString &errorKey, const QString &errorText)
{
    // Whoever follows the run prints the lines; a link on its own prints them itself.
    if (isSignalConnected(QMetaMethod::fromSignal(&UART::portErrorReported))) {
        emit portErrorReported(errorKey, errorText);
        return;
    }
    qDebug() << "Serial error: " << errorKey;
    qDebug() << errorText;
}

bool UART::openRefusedAsHeld() const
{
    return heldElsewhere;
}

bool UART::openFoundNoDevice() const
{
    return noDevice;
}

void UART::readyReadSlot()
{
    if (!serialPort)
        return;
    // A full buffer leaves the rest in the port until there is room again.
    while (receiveCount < ReceiveCapacity && serialPort->bytesAvailable() > 0) {
        char byte = 0;
        if (serialPort->read(&byte, 1) != 1)
            break;
        receiveBuffer[receiveCount++] = quint8(byte);
    }
}

bool UART::isTransient(QSerialPort::SerialPortError error) const
{
#ifdef Q_OS_UNIX
    // The port reports EAGAIN (and would report EINTR) as a resource error, with the system's text.
    if (error != QSerialPort::ResourceError)
        return false;
    const QString text = serialPort->errorString();
    return text == qt_error_string(EAGAIN) || text == qt_error_string(EWOULDBLOCK) || text == qt_error_string(EINTR);
#else
    Q_UNUSED(error)
    return false;
#endif
}

bool UART::portUsable() const
{
    if (!isOpen())
        return false;
    const QSerialPort::SerialPortError error = serialPort->error();
    return error == QSerialPort::NoError || error == QSerialPort::TimeoutError;
}

bool UART::flushOutput(qint64 deadlineNs, qint64 *handedOverNs)
{
    bool waited = false;
    for (;;) {
        if (!portUsable()) {
            writeFailed = true;
            return false;
        }
        if (serialPort->bytesToWrite() == 0)
            break;
        // Written only when the port can take bytes. A port that cannot (its buffer is full, or the
        // peer or flow control stopped the output) is waited for: a write into it would fail with
        // EAGAIN, which the port reports as an error (errorSlot clears it should it happen anyway).
        const int room = backend.wait(serialPort, PortBackend::Write, 0);
        if (room <= 0 || !(room & PortBackend::Writable)) {
            waited = true;
            const int events = backend.wait(serialPort, PortBackend::Write, deadlineNs);
            if (events <= 0 || ((events & PortBackend::Failed) && !(events & PortBackend::Writable))) {
                // Out of time, or the device failed: this port writes nothing more.
                writeFailed = true;
                return false;
            }
        }
        serialPort->flush();
    }
    if (waited)
        *handedOverNs = PortBackend::nowNs();
    return true;
}

bool UART::waitForBytes(int wanted, qint64 deadlineNs)
{
    while (receiveCount < wanted) {
        if (PortBackend::nowNs() >= deadlineNs)
            return true;
        // A full buffer takes nothing more: wait for the deadline, or a failing device.
        const int watch = receiveCount < ReceiveCapacity ? int(PortBackend::Read) : 0;
        const int ready = backend.wait(serialPort, watch, deadlineNs);
        if (ready == 0)
            return true;
        if (ready < 0 || !readReady())
            return false;
        // A hang-up with nothing left to read would report itself again at once.
        if ((ready & PortBackend::Failed) && !(ready & PortBackend::Readable))
            return false;
    }
    return true;
}

bool UART::takeReady()
{
    if (!portUsable())
        return false;
    // A look that does not wait: the deadline has passed already.
    if (backend.wait(serialPort, PortBackend::Read, 0) <= 0)
        return true;
    return readReady();
}

bool UART::readReady()
{
    // The descriptor is ready: the port's own read moves the data in and emits readyRead.
    if (!serialPort->waitForReadyRead(0)) {
        if (serialPort->error() == QSerialPort::TimeoutError)
            serialPort->clearError();
    }
    return portUsable();
}

bool UART::holdUntil(qint64 deadlineNs)
{
    // Input is watched too, but not read: a byte that arrives now is a late one, left for the
    // next clear, which pauses for it. A hold that ends without one saves that clear a look.
    // Where input cannot be seen without reading it, the hold only sleeps and proves nothing.
    int watch = pauseBeforeClear || !PortBackend::canPeek() ? 0 : int(PortBackend::Peek);
    for (;;) {
        if (PortBackend::nowNs() >= deadlineNs)
            return true;
        const int ready = backend.wait(serialPort, watch, deadlineNs);
        if (ready == 0) {
            inputQuiet = watch == PortBackend::Peek && serialPort->bytesAvailable() == 0;
            return true;
        }
        if (ready < 0 || (ready & PortBackend::Failed)) {
            // The device failed: let the port see it, so that its error is reported as always.
            takeReady();
            return false;
        }
        pauseBeforeClear = true;
        watch = 0;
    }
}

bool UART::bytesWaiting() const
{
    if (!isOpen())
        return false;
    if (serialPort->bytesAvailable() > 0)
        return true;
    return backend.inputPending(serialPort);
}

void UART::keepNewest(int count)
{
    if (receiveCount <= count)
        return;
    const int drop = receiveCount - count;
    std::memmove(receiveBuffer, receiveBuffer + drop, size_t(count));
    std::memset(receiveBuffer + count, 0, size_t(drop));
    receiveCount = quint8(count);
}
