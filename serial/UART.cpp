#include "serial/UART.h"

#include <QDebug>
#include <QMetaEnum>
#include <QThread>

#include <climits>
#include <cstring>

#include "serial/LineRestorer.h"
#include "target/WireFormat.h"

namespace {

// Whole milliseconds left, rounded up so that a wait never turns into a
// zero-timeout poll before the deadline; 0 once it has passed.
int remainingMs(const QDeadlineTimer &deadline)
{
    const qint64 ns = deadline.remainingTimeNSecs();
    if (ns <= 0)
        return 0;
    return int(qMin<qint64>((ns + 999999) / 1000000, INT_MAX));
}

QDeadlineTimer preciseDeadlineUs(qint64 us)
{
    QDeadlineTimer deadline(Qt::PreciseTimer);
    deadline.setPreciseRemainingTime(0, us * 1000, Qt::PreciseTimer);
    return deadline;
}

} // namespace

UART::UART(QObject *parent)
    : QObject(parent)
    , serialPort(nullptr)
    , receiveCount(0)
    , currentBaudRate(InitialBaudRate)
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
    const auto refuseHeldPort = []() {
        qDebug() << "Serial error: " << QStringLiteral("PermissionError");
        qDebug() << QStringLiteral("Permission error while locking the device");
        return false;
    };
    const PortLock::Result lock = portLock.acquire(location);
    if (lock == PortLock::HeldElsewhere)
        return refuseHeldPort();
    // The settings found now are the ones an interrupting signal puts back.
    if (lock == PortLock::Locked)
        LineRestorer::arm(portLock.descriptor());
    // Not opened for the lock: the port's own open meets the same reason and reports it.
    if (!serialPort->open(QIODevice::ReadWrite)) {
        LineRestorer::disarm();
        portLock.release();
        return false;
    }
    if (!portLock.isHeld()) {
        const PortLock::Result late = portLock.acquire(location);
        if (late != PortLock::Locked) {
            serialPort->close();
            return late == PortLock::HeldElsewhere ? refuseHeldPort() : false;
        }
        LineRestorer::arm(portLock.descriptor());
    }

    const QDeadlineTimer openDeadline(OpenWaitMs);
    while (!serialPort->isOpen()) {
        if (openDeadline.hasExpired()) {
            LineRestorer::disarm();
            portLock.release();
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
    // close() puts the line settings back but for a custom rate; the saved ones go back whole. From
    // here a signal ends the process by default again.
    LineRestorer::restore();
    LineRestorer::disarm();
    portLock.release();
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
    return ok;
}

int UART::baudRate() const
{
    return currentBaudRate;
}

void UART::clearReceive()
{
    QThread::msleep(ClearPauseMs);
    if (isOpen())
        serialPort->clear(QSerialPort::AllDirections);
    std::memset(receiveBuffer, 0, receiveCount);
    receiveCount = 0;
}

void UART::sendSyncBurst()
{
    if (!isOpen())
        return;
    // The burst lasts at least its wire time even where a write returns before
    // the bytes have left; the time is spent collecting the peer's answer.
    const QDeadlineTimer wireDeadline = preciseDeadlineUs(WireFormat::wireTimeUs(SyncBurstLength, currentBaudRate));
    const QDeadlineTimer writeDeadline(writeBoundMs(SyncBurstLength, currentBaudRate), Qt::PreciseTimer);
    for (int i = 0; i < SyncBurstLength; ++i)
        serialPort->write(QByteArray(1, '\0'));
    flushOutput(writeDeadline);
    waitForBytes(INT_MAX, wireDeadline);
}

bool UART::sendAndWait(const QByteArray &command, int expected, int peerAllowanceMs)
{
    if (!isOpen())
        return false;
    expected = qBound(0, expected, int(ReceiveCapacity));
    const int rate = currentBaudRate;
    // All bounds run from the write.
    const QDeadlineTimer wireDeadline = preciseDeadlineUs(WireFormat::wireTimeUs(command.size(), rate));
    const QDeadlineTimer writeDeadline(writeBoundMs(command.size(), rate), Qt::PreciseTimer);
    const QDeadlineTimer replyDeadline(replyBoundMs(command.size(), expected, rate, peerAllowanceMs), Qt::PreciseTimer);

    const bool accepted = serialPort->write(command) == command.size();
    const bool written = flushOutput(writeDeadline) && accepted;
    waitOnce(AfterWriteWaitMs);
    // Not before the command has left the wire, even when bytes held from before already
    // meet the expected count: the caller may switch the rate, flush or close next, and
    // doing so while the bytes are still on their way would cut or garble them.
    waitForBytes(INT_MAX, wireDeadline);
    if (expected > 0) {
        waitForBytes(expected, replyDeadline);
        keepNewest(expected);
    }
    return written;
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
    const QMetaObject &meta = QSerialPort::staticMetaObject;
    const QMetaEnum errors = meta.enumerator(meta.indexOfEnumerator("SerialPortError"));
    qDebug() << "Serial error: " << QString::fromLatin1(errors.valueToKey(int(error)));
    qDebug() << (serialPort ? serialPort->errorString() : QString());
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

bool UART::portUsable() const
{
    if (!isOpen())
        return false;
    const QSerialPort::SerialPortError error = serialPort->error();
    return error == QSerialPort::NoError || error == QSerialPort::TimeoutError;
}

bool UART::flushOutput(const QDeadlineTimer &deadline)
{
    while (serialPort->bytesToWrite() > 0) {
        const int timeoutMs = remainingMs(deadline);
        if (timeoutMs <= 0 || !portUsable())
            return false;
        if (serialPort->waitForBytesWritten(timeoutMs))
            continue;
        if (serialPort->error() == QSerialPort::TimeoutError)
            serialPort->clearError();
        else
            return false;
    }
    return true;
}

bool UART::waitForBytes(int wanted, const QDeadlineTimer &deadline)
{
    while (receiveCount < wanted) {
        const int timeoutMs = remainingMs(deadline);
        if (timeoutMs <= 0)
            return true;
        if (!waitOnce(timeoutMs))
            return false;
    }
    return true;
}

bool UART::waitOnce(int timeoutMs)
{
    if (!portUsable())
        return false;
    if (serialPort->waitForReadyRead(timeoutMs))
        return true;
    // A wait that runs out is normal; anything else (device gone) ends the wait.
    if (serialPort->error() == QSerialPort::TimeoutError) {
        serialPort->clearError();
        return true;
    }
    return false;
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
