#ifndef UART_H
#define UART_H

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QString>

#include "serial/PortBackend.h"

// The serial link to the board: one port, a 255-byte receive buffer filled by
// readyRead, and send-and-wait primitives whose every wait is bounded and
// blocks in the kernel.
class UART : public QObject
{
    Q_OBJECT
public:
    // Time bounds of the line, all in one place.
    // Time the peer may take to start answering a command (a USB adapter's
    // latency, a loaded host, the chip's own work on a flash block).
    static constexpr int ReplyAllowanceMs = 2000;
    // The full erase of the flash: a real chip takes seconds for it.
    static constexpr int EraseAllowanceMs = 25000;
    // Time a write may take beyond the wire time of its bytes.
    static constexpr int WriteAllowanceMs = 2000;
    // The wire time of the bytes still to cross the line counts this many times.
    static constexpr int WireTimeMargin = 2;
    // Bound and step of the wait until the port reports itself open.
    static constexpr int OpenWaitMs = 1000;
    static constexpr int OpenPollMs = 5;
    // The pause before a clear that lets late bytes land so that the clear discards them.
    // Taken only where late bytes are possible: after opening, a sync burst, a rate change
    // or an exchange that did not end cleanly, or when bytes are waiting unread.
    static constexpr int ClearPauseUs = 1000;

    static constexpr int ReceiveCapacity = 255;
    static constexpr int SyncBurstLength = 15;
    static constexpr int InitialBaudRate = 9600;
    // Most bytes the port holds unread beyond the kernel's own queue, however fast the peer sends:
    // far more than any reply, and memory stays bounded when the line floods.
    static constexpr qint64 PortReadBufferSize = 4096;

    explicit UART(QObject *parent = nullptr);

    bool openPort(const QSerialPortInfo &port);
    // A port name or a device path (/dev/pts/N, /dev/serial/by-id/...).
    bool openPort(const QString &location);
    void closePort();
    bool isOpen() const;
    // The last open failed because the device is held: by another process, or by another link of
    // this one (a run on another thread).
    bool openRefusedAsHeld() const;
    // The last open failed because there is no device under that name (not reported as a port error).
    bool openFoundNoDevice() const;

    bool setBaudRate(int rate);
    int baudRate() const;

    // Empties the buffer and discards the port's pending input, after the pause when late
    // bytes are possible. Output the port could not write is discarded too; bytes already
    // handed to the driver are left to reach the peer.
    void clearReceive();
    // True when the next clearReceive will pause first.
    bool lateBytesPossible() const;
    // 15 zero bytes, then waits at least their wire time at the rate in force,
    // collecting what arrives meanwhile. False when the port did not take them within
    // writeBoundMs; from then on the port sends nothing more (every send fails at once).
    bool sendSyncBurst();
    // True when the whole command was written; a port that cannot take it at once is waited
    // for, within writeBoundMs. When the write fails, nothing more is sent on this port and the
    // call returns at once, without waiting for a reply. Otherwise waits (bounded) until the buffer holds
    // `expected` bytes, then keeps the newest `expected` of them; returns no sooner than
    // the command's wire time. Bytes that arrive once the count is met stay in the port
    // for the next clear to find.
    bool sendAndWait(const QByteArray &command, int expected, int peerAllowanceMs = ReplyAllowanceMs);

    // Writes the command without waiting for a reply or for its wire time, so that several
    // commands can be in flight; true when the whole command was written (bounded, as for
    // sendAndWait; a write that fails leaves the port sending nothing more).
    bool send(const QByteArray &command);
    // Blocks until the buffer holds `count` bytes or deadlineNs (PreciseWait's clock) passes;
    // false when the port failed. A wait that ends short leaves the next clear to pause.
    bool waitForReceived(int count, qint64 deadlineNs);
    // Removes the oldest `count` bytes (a reply taken); the newer ones move to the front.
    void dropOldest(int count);

    int byteAt(int index) const;
    int receivedCount() const;

    // Longest wait for a reply: the peer's allowance plus the margin times the
    // wire time of the command and of the reply at baudRate.
    static qint64 replyBoundMs(int commandBytes, int expectedBytes, int baudRate, int peerAllowanceMs);
    // Longest wait for byteCount bytes to be written at baudRate.
    static qint64 writeBoundMs(int byteCount, int baudRate);

signals:
    // A port error worth reporting, as its enumerator's key and the port's text. With nothing
    // connected, the link prints the two lines itself.
    void portErrorReported(const QString &errorKey, const QString &errorText);

public slots:
    void errorSlot(QSerialPort::SerialPortError error);
    void readyReadSlot();

private:
    bool configureAndOpen(const QString &location);
    void reportPortError(const QString &errorKey, const QString &errorText);
    // False when the port is missing, closed or reports an error other than a time-out.
    bool portUsable() const;
    // Writes out the port's pending output until deadlineNs; true when nothing is left. When the
    // port had to be waited for, handedOverNs becomes the time it took the last byte.
    bool flushOutput(qint64 deadlineNs, qint64 *handedOverNs);
    // EAGAIN or EINTR reported as a port error: a condition to wait out, not a failure.
    bool isTransient(QSerialPort::SerialPortError error) const;
    // Blocks for incoming data until the buffer holds `wanted` bytes or deadlineNs
    // passes; false when the port failed.
    bool waitForBytes(int wanted, qint64 deadlineNs);
    // Lets the port move in what its descriptor has ready (readyRead fills the buffer);
    // false when the port failed.
    bool takeReady();
    // The same once the descriptor has reported itself ready.
    bool readReady();
    // Blocks until deadlineNs without reading; ends early (false) when the device fails.
    bool holdUntil(qint64 deadlineNs);
    // Bytes read by the port but not yet taken, or still in the kernel.
    bool bytesWaiting() const;
    void keepNewest(int count);

    QSerialPort *serialPort;
    quint8 receiveBuffer[ReceiveCapacity];
    quint8 receiveCount;
    int currentBaudRate;
    bool pauseBeforeClear;
    // The last hold watched the input until its end and nothing came.
    bool inputQuiet;
    // A write did not complete: the port is not written to again until it is reopened.
    bool writeFailed;
    bool heldElsewhere = false;
    bool noDevice = false;
    bool opening = false; // inside the port's own open
    // What Qt does not give: exact waits, the device lock, the line put back on an interrupt.
    PortBackend backend;
};

#endif // UART_H
