#include <QtTest>

#include <QLoggingCategory>
#include <QSemaphore>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QThread>

#include <asm/termbits.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "serial/LineRestorer.h"
#include "serial/PortBackend.h"
#include "serial/UART.h"
#include "target/WireFormat.h"

namespace {

// The board's end of a pseudo-terminal, driven with plain POSIX calls.
class PtyPeer
{
public:
    PtyPeer()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return;
        if (const char *name = ::ptsname(master))
            path = QString::fromLocal8Bit(name);
    }
    ~PtyPeer()
    {
        join();
        hangUp();
    }
    PtyPeer(const PtyPeer &) = delete;
    PtyPeer &operator=(const PtyPeer &) = delete;

    bool isValid() const { return master >= 0 && !path.isEmpty(); }
    QString slavePath() const { return path; }
    int fd() const { return master; }

    bool write(const QByteArray &bytes)
    {
        qint64 done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    // Reads until count bytes came or timeoutMs passed.
    QByteArray read(int count, int timeoutMs)
    {
        QByteArray bytes;
        QDeadlineTimer deadline(timeoutMs);
        while (bytes.size() < count && !deadline.hasExpired()) {
            pollfd pfd{master, POLLIN, 0};
            if (::poll(&pfd, 1, int(qMax<qint64>(1, deadline.remainingTime()))) <= 0)
                continue;
            char chunk[512];
            const ssize_t n = ::read(master, chunk, size_t(qMin(count - bytes.size(), int(sizeof(chunk)))));
            if (n <= 0)
                break;
            bytes.append(chunk, int(n));
        }
        return bytes;
    }

    // Answers one command later, from a thread of its own, while the link waits.
    void answerLater(int commandBytes, const QByteArray &reply)
    {
        join();
        worker = std::thread([this, commandBytes, reply] {
            read(commandBytes, 10000);
            write(reply);
        });
    }

    // Sends back every byte the link writes, from a thread of its own, until stopEcho or until the
    // link's end is gone.
    void startEcho()
    {
        join();
        echoing = true;
        worker = std::thread([this] {
            while (echoing.load()) {
                pollfd pfd{master, POLLIN, 0};
                if (::poll(&pfd, 1, 20) <= 0)
                    continue;
                char chunk[256];
                const ssize_t n = ::read(master, chunk, sizeof(chunk));
                if (n <= 0 || !write(QByteArray(chunk, int(n))))
                    break;
            }
        });
    }

    void stopEcho()
    {
        echoing = false;
        join();
    }

    void hangUpLater(int delayMs)
    {
        join();
        worker = std::thread([this, delayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            hangUp();
        });
    }

    void hangUp()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }

    void join()
    {
        if (worker.joinable())
            worker.join();
    }

private:
    int master = -1;
    QString path;
    std::thread worker;
    std::atomic<bool> echoing {false};
};

QStringList capturedLines;

void captureMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg)
        capturedLines << message;
}

// Collects the debug lines printed while it lives.
class MessageCapture
{
public:
    MessageCapture()
    {
        capturedLines.clear();
        previous = qInstallMessageHandler(captureMessage);
    }
    ~MessageCapture() { qInstallMessageHandler(previous); }
    QStringList lines() const { return capturedLines; }

private:
    QtMessageHandler previous;
};

QLoggingCategory::CategoryFilter previousFilter = nullptr;

void keepDebugOn(QLoggingCategory *category)
{
    if (previousFilter)
        previousFilter(category);
    if (qstrcmp(category->categoryName(), "default") == 0)
        category->setEnabled(QtDebugMsg, true);
}

qint64 processCpuNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool sameLine(const termios2 &a, const termios2 &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag
        && a.c_ispeed == b.c_ispeed && a.c_ospeed == b.c_ospeed;
}

long timerSlackNs()
{
    return long(::prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL));
}

QString quoted(const QString &text)
{
    QString out;
    QDebug(&out) << text;
    return out.trimmed();
}

} // namespace

// The serial link over a real pseudo-terminal; the test plays the board.
class tst_UART : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void unopenedLink();
    void byteAtOutOfRange_data();
    void byteAtOutOfRange();
    void keepsNewestBytes_data();
    void keepsNewestBytes();
    void fullBufferLeavesRestInPort();
    void floodWithoutClearStaysBounded();
    void commandTakesWireTime_data();
    void commandTakesWireTime();
    void silentPeerEndsWithinBound_data();
    void silentPeerEndsWithinBound();
    void hangUpEndsWaitAtOnce();
    void commandsInFlight();
    void waitForReceivedEndsAtDeadline();
    void heldOutputIsWaitedFor_data();
    void heldOutputIsWaitedFor();
    void clearReceiveDiscardsPendingInput();
    void pauseOnlyWhereLateBytesPossible_data();
    void pauseOnlyWhereLateBytesPossible();
    void syncBurst_data();
    void syncBurst();
    void lineSettingsOnMaster_data();
    void lineSettingsOnMaster();
    void errorSlotPrints_data();
    void errorSlotPrints();
    void openFailure_data();
    void openFailure();
    void linksInThreads();

private:
    // Puts exactly these bytes into the link's receive buffer.
    static bool fill(UART &uart, PtyPeer &peer, const QByteArray &bytes);
};

void tst_UART::initTestCase()
{
    // The user's logging rules must not hide the lines under test.
    previousFilter = QLoggingCategory::installFilter(keepDebugOn);
}

bool tst_UART::fill(UART &uart, PtyPeer &peer, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return uart.receivedCount() == 0;
    if (!peer.write(bytes) || !uart.sendAndWait(QByteArrayLiteral("?"), bytes.size()))
        return false;
    peer.read(1, 5000);
    for (int i = 0; i < bytes.size(); ++i) {
        if (uart.byteAt(i) != quint8(bytes.at(i)))
            return false;
    }
    return uart.receivedCount() == bytes.size();
}

void tst_UART::unopenedLink()
{
    UART uart;
    QVERIFY(!uart.isOpen());
    QCOMPARE(uart.receivedCount(), 0);
    QCOMPARE(uart.byteAt(0), -1);
    QCOMPARE(uart.baudRate(), 9600);
    QVERIFY(!uart.setBaudRate(115200));
    QVERIFY(!uart.sendAndWait(QByteArrayLiteral("I"), 12));
    uart.sendSyncBurst();
    uart.clearReceive();
    uart.closePort();
    QCOMPARE(uart.receivedCount(), 0);
}

void tst_UART::byteAtOutOfRange_data()
{
    QTest::addColumn<QByteArray>("held");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("value");
    QTest::newRow("empty, index 0") << QByteArray() << 0 << -1;
    QTest::newRow("empty, negative") << QByteArray() << -1 << -1;
    QTest::newRow("two held, first") << QByteArray::fromHex("0d0a") << 0 << 0x0D;
    QTest::newRow("two held, last") << QByteArray::fromHex("0d0a") << 1 << 0x0A;
    QTest::newRow("two held, at count") << QByteArray::fromHex("0d0a") << 2 << -1;
    QTest::newRow("two held, negative") << QByteArray::fromHex("0d0a") << -1 << -1;
    QTest::newRow("two held, past the buffer") << QByteArray::fromHex("0d0a") << 255 << -1;
    QTest::newRow("FF reads as 255") << QByteArray::fromHex("ff") << 0 << 255;
}

void tst_UART::byteAtOutOfRange()
{
    QFETCH(QByteArray, held);
    QFETCH(int, index);
    QFETCH(int, value);
    PtyPeer peer;
    QVERIFY(peer.isValid());
    UART uart;
    QVERIFY(uart.openPort(peer.slavePath()));
    QVERIFY(fill(uart, peer, held));
    QCOMPARE(uart.byteAt(index), value);
    QCOMPARE(uart.receivedCount(), held.size());
}

void tst_UART::keepsNewestBytes_data()
{
    QTest::addColumn<QByteArray>("held");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QByteArray>("result");
    QTest::newRow("held 55 0D 0A 3E, wait for 3")
        << QByteArray::fromHex("550d0a3e") << QByteArray() << 3 << QByteArray::fromHex("0d0a3e");
    QTest::newRow("3 stale bytes are the reply")
        << QByteArray::fromHex("0d0a3e") << QByteArray() << 3 << QByteArray::fromHex("0d0a3e");
    QTest::newRow("stale byte before the reply")
        << QByteArray::fromHex("55") << QByteArray::fromHex("0d0a3e") << 3 << QByteArray::fromHex("0d0a3e");
    QTest::newRow("echo before the identity")
        << QByteArray() << QByteArrayLiteral("I1986BOOTUART") << 12 << QByteArrayLiteral("1986BOOTUART");
    QTest::newRow("one-byte reply") << QByteArray() << QByteArrayLiteral("K") << 1 << QByteArrayLiteral("K");
}

void tst_UART::keepsNewestBytes()
{
    QFETCH(QByteArray, held);
    QFETCH(QByteArray, reply);
    QFETCH(int, expected);
    QFETCH(QByteArray, result);
    PtyPeer peer;
    QVERIFY(peer.isValid());
    UART uart;
    QVERIFY(uart.openPort(peer.slavePath()));
    QVERIFY(fill(uart, peer, held));

    const QByteArray command = QByteArrayLiteral("CMD");
    if (!reply.isEmpty())
        peer.answerLater(command.size(), reply);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(uart.sendAndWait(command, expected));
    const qint64 elapsed = timer.elapsed();
    peer.join();

    QByteArray got;
    for (int i = 0; i < uart.receivedCount(); ++i)
        got.append(char(uart.byteAt(i)));
    QCOMPARE(got.toHex(' '), result.toHex(' '));
    QCOMPARE(uart.byteAt(expected), -1);
    // Bytes already held count: no wait for a reply that is not needed.
    if (reply.isEmpty())
        QVERIFY2(elapsed < UART::ReplyAllowanceMs / 2, qPrintable(QString::number(elapsed)));
}

void tst_UART::fullBufferLeavesRestInPort()
{
    PtyPeer peer;
    QVERIFY(peer.isValid());
    UART uart;
    QVERIFY(uart.openPort(peer.slavePath()));

    QByteArray stream;
    for (int i = 0; i < 300; ++i)
        stream.append(char(i & 0xFF));
    QVERIFY(peer.write(stream));
    QVERIFY(uart.sendAndWait(QByteArrayLiteral("V"), 255));
    QCOMPARE(uart.receivedCount(), 255);
    for (int i = 0; i < 255; ++i)
        QCOMPARE(uart.byteAt(i), i);

    // Room for the rest: keep the newest byte, then new input brings the 45
    // bytes that waited in the port, in order, ahead of it.
    QVERIFY(uart.sendAndWait(QByteArrayLiteral("V"), 1));
    QCOMPARE(uart.receivedCount(), 1);
    QCOMPARE(uart.byteAt(0), 254);
    QVERIFY(peer.write(QByteArray::fromHex("aa")));
    QVERIFY(uart.sendAndWait(QByteArrayLiteral("V"), 47));
    QCOMPARE(uart.receivedCount(), 47);
    QCOMPARE(uart.byteAt(0), 254);
    for (int i = 255; i < 300; ++i)
        QCOMPARE(uart.byteAt(i - 254), i & 0xFF);
    QCOMPARE(uart.byteAt(46), 0xAA);
    QCOMPARE(peer.read(3, 5000), QByteArrayLiteral("VVV"));
}

void tst_UART::floodWithoutClearStaysBounded()
{
    PtyPeer peer;
    QVERIFY(peer.isValid());
    UART uart;
    QVERIFY(uart.openPort(peer.slavePath()));
    QVERIFY(uart.setBaudRate(230400));
    QSerialPort *port = uart.findChild<QSerialPort *>();
    QVERIFY(port);
    // A peer that never stops sending, and exchanges that never clear: every look at the input
    // reads more from the driver than the receive buffer takes, and the port keeps the rest.
    // Its memory must stay within its bound however long this goes on.
    const int flags = ::fcntl(peer.fd(), F_GETFL);
    QVERIFY(flags >= 0 && ::fcntl(peer.fd(), F_SETFL, flags | O_NONBLOCK) == 0);
    std::atomic<bool> stop {false};
    std::thread flood([&] {
        const QByteArray chunk(4096, char(0x55));
        while (!stop) {
            pollfd pfd {peer.fd(), POLLOUT, 0};
            if (::poll(&pfd, 1, 10) > 0 && ::write(peer.fd(), chunk.constData(), size_t(chunk.size())) < 0)
                std::this_thread::yield();
        }
    });
    qint64 most = 0;
    for (int i = 0; i < 300; ++i) {
        uart.sendAndWait(QByteArrayLiteral("V"), 8);
        most = qMax(most, port->bytesAvailable());
    }
    stop = true;
    flood.join();
    QCOMPARE(uart.receivedCount(), 8);
    QCOMPARE(uart.byteAt(7), 0x55);
    QVERIFY2(most <= UART::PortReadBufferSize, qPrintable(QString::number(most)));
}

void tst_UART::commandTakesWireTime_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("commandSize");
    QTest::addColumn<int>("expected");
    QTest::newRow("64 bytes at 9600") << 9600 << 64 << 0;
    QTest::newRow("16 bytes at 1200") << 1200 << 16 << 0;
    QTest::newRow("5 bytes at 115200") << 115200 << 5 << 0;
    // Bytes held from before meet the count at once; the command still gets its wire time.
    QTest::newRow("1 byte at 9600, expected met by held bytes") << 9600 << 1 << 1;
    QTest::newRow("8 bytes at 1200, expected met by held bytes") << 1200 << 8 << 2;
}

void tst_UART::commandTakesWireTime()
{
    QFETCH(int, rate);
    QFETCH(int, commandSize);
    QFETCH(int, expected);
    PtyPeer peer;
    QVERIFY(peer.isValid());
    UART uart;
    QVERIFY(uart.openPort(peer.slavePath()));
    QVERIFY(uart.setBaudRate(rate));
    QVERIFY(fill(uart, peer, QByteArray::fromHex("0d0a")));
    QVERIFY(peer.write(QByteArray::fromHex("3e")));

    QByteArray command;
    for (int i = 0; i < commandSize; ++i)
        command.append(char('A' + i % 26));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(uart.sendAndWait(command, expected));
    const qint64 elapsedUs = timer.nsecsElapsed() / 1000;

    // Not before the bytes would have left the wire, and no wait for a reply.
    QVERIFY2(elapsedUs >= WireFormat::wireTimeUs(commandSize, rate), qPrintable(QString::number(elapsedUs)));
    QVERIFY2(elapsedUs < UART::ReplyAllowanceMs * 1000, qPrintable(QString::number(elapsedUs)));
    // With expected 0 nothing is dropped: held bytes stay, the byte that came meanwhile
    // joins them. Otherwise the newest bytes of that number stay.
    const QByteArray held = QByteArray::fromHex("0d0a3e").right(expected == 0 ? 3 : expected);
    QCOMPARE(uart.receivedCount(), held.size());
    for (int i = 0; i < held.size(); ++i)
        QCOMPARE(uart.byteAt(i), int(quint8(held.at(i))));
    QCOMPARE(peer.read(commandSize, 5000), command);
}

void tst_UART::silentPeerEndsWithinBound_data()
{
    QTest::addColumn<int>("allowanceMs");
    QTest::addColumn<int>("commandSize");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QByteArray>("partial");
    QTest::newRow("short allowance") << 300 << 1 << 12 << QByteArray();
    QTest::newRow("long command's wire time counts") << 100 << 960 << 1 << QByteArray();
    QTest::newRow("default allowance") << int(UART::ReplyAllowanceMs) << 5 << 1 << QByteArray();
    QTest::newRow("reply comes short") << 300 << 1 << 12 << QByteArrayLiteral("1986");
}

// Several commands sent without waiting; their replies are taken one at a time from the front.
void tst_UART::commandsInFlight()
{
    PtyPeer peer;
    QVERIFY(peer.isValid());
    UART uart;
    QVERIFY(uart.openPort(peer.slavePath()));
    uart.clearReceive();
    const QByteArray replies = QByteArrayLiteral("AAAAAAAABBBBBBBBCCC");
    peer.answerLater(3, replies);
    QVERIFY(uart.send(QByteArrayLiteral("VVV")));
    const qint64 deadline = PortBackend::nowNs() + qint64(UART::ReplyAllowanceMs) * 1000000;
    QVERIFY(uart.waitForReceived(16, deadline));
    peer.join();
    QVERIFY(uart.receivedCount() >= 16);
    QCOMPARE(uart.byteAt(0), int('A'));
    uart.dropOldest(8);
    QCOMPARE(uart.byteAt(0), int('B'));
    QCOMPARE(uart.byteAt(7), int('B'));
    uart.dropOldest(8);
    // The bytes of a reply cut short stay; more than are held drops everything.
    QVERIFY(uart.waitForReceived(3, deadline));
    QCOMPARE(uart.receivedCount(), 3);
    QCOMPARE(uart.byteAt(2), int('C'));
    QCOMPARE(uart.byteAt(3), -1);
    uart.dropOldest(8);
    QCOMPARE(uart.receivedCount(), 0);
    QCOMPARE(uart.byteAt(0), -1);
}

void tst_UART::waitForReceivedEndsAtDeadline()
{
    PtyPeer peer;
    QVERIFY(peer.isValid());
    UART uart;
    QVERIFY(uart.openPort(peer.slavePath()));
    uart.clearReceive();
    peer.answerLater(1, QByteArrayLiteral("1234"));
    QVERIFY(uart.send(QByteArrayLiteral("V")));
    QElapsedTimer timer;
    timer.start();
    const qint64 cpuStart = processCpuNs();
    QVERIFY(uart.waitForReceived(8, PortBackend::deadlineAfterUs(300000)));
    const qint64 cpuNs = processCpuNs() - cpuStart;
    peer.join();
    QVERIFY2(timer.elapsed() >= 299 && timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(uart.receivedCount(), 4);
    // The wait sleeps in the kernel, and a clear after it pauses for late bytes.
    QVERIFY2(cpuNs < 100000000, qPrintable(QString::number(cpuNs)));
    QVERIFY(uart.lateBytesPossible());
}

void tst_UART::silentPeerEndsWithinBound()
{
    QFETCH(int, allowanceMs);
    QFETCH(int, commandSize);
    QFETCH(int, expected);
    QFETCH(QByteArray, partial);
    PtyPeer peer;
    QVERIFY(peer.isValid());
    UART uart;
    QVERIFY(uart.openPort(peer.slavePath()));

    const QByteArray command(commandSize, 'P');
    if (!partial.isEmpty())
        peer.answerLater(commandSize, partial);
    const qint64 boundMs = UART::replyBoundMs(commandSize, expected, 9600, allowanceMs);
    QVERIFY(boundMs >= allowanceMs + WireFormat::wireTimeMs(commandSize + expected, 9600));
    QElapsedTimer timer;
    timer.start();
    const qint64 cpuStart = processCpuNs();
    QVERIFY(uart.sendAndWait(command, expected, allowanceMs));
    const qint64 cpuNs = processCpuNs() - cpuStart;
    const qint64 elapsedMs = timer.elapsed();

    QVERIFY2(elapsedMs >= boundMs - 1, qPrintable(QString::number(elapsedMs)));
    QVERIFY2(elapsedMs <= boundMs + 1500, qPrintable(QString::number(elapsedMs)));
    // The wait sleeps in the kernel; a polling loop would burn a core throughout.
    QVERIFY2(cpuNs < elapsedMs * 1000000 / 2, qPrintable(QString::number(cpuNs / 1000000)));
    peer.join();
    QCOMPARE(uart.receivedCount(), partial.size());
    QCOMPARE(uart.byteAt(partial.size()), -1);
    // The rest of a short reply may still come: the next clear pauses for it.
    QVERIFY(uart.lateBytesPossible());
    if (partial.isEmpty())
        QCOMPARE(peer.read(commandSize, 5000).size(), commandSize);
}

void tst_UART::heldOutputIsWaitedFor_data()
{
    QTest::addColumn<int>("releaseAfterMs"); // -1: never within the write's bound
    QTest::newRow("released after 50 ms") << 50;
    QTest::newRow("never released") << -1;
}

void tst_UART::heldOutputIsWaitedFor()
{
    QFETCH(int, releaseAfterMs);
    PtyPeer peer;
    QVERIFY(peer.isValid());
    // The peer stops the host's output before the link opens, as a board in reset or a
    // flow-controlled line does: the host's writes meet EAGAIN until it lets go.
    const int flow = ::open(qPrintable(peer.slavePath()), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(flow >= 0);
    QCOMPARE(::ioctl(flow, TCXONC, TCOOFF), 0);
    UART uart;
    QVERIFY(uart.openPort(peer.slavePath()));
    QSerialPort *port = uart.findChild<QSerialPort *>();
    QVERIFY(port);
    QList<QSerialPort::SerialPortError> errors;
    connect(port, &QSerialPort::errorOccurred, this, [&errors](QSerialPort::SerialPortError error) {
        if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError)
            errors << error;
    });
    MessageCapture capture;

    const QByteArray reply = QByteArrayLiteral("1986BOOTUART");
    QByteArray received;
    std::thread releaser;
    if (releaseAfterMs >= 0) {
        releaser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(releaseAfterMs));
            ::ioctl(flow, TCXONC, TCOON);
            received = peer.read(1, 5000);
            peer.write(reply);
        });
    }
    QElapsedTimer timer;
    timer.start();
    const bool written = uart.sendAndWait(QByteArrayLiteral("I"), reply.size());
    const qint64 elapsedMs = timer.elapsed();
    if (releaser.joinable())
        releaser.join();

    if (releaseAfterMs >= 0) {
        QVERIFY(written);
        QCOMPARE(received, QByteArrayLiteral("I"));
        QCOMPARE(uart.receivedCount(), reply.size());
        for (int i = 0; i < reply.size(); ++i)
            QCOMPARE(uart.byteAt(i), int(quint8(reply.at(i))));
        QVERIFY2(elapsedMs >= releaseAfterMs, qPrintable(QString::number(elapsedMs)));
    } else {
        // The write's own bound ends the wait; the step sees no reply.
        QVERIFY(!written);
        QCOMPARE(uart.receivedCount(), 0);
        QVERIFY2(elapsedMs >= UART::writeBoundMs(1, UART::InitialBaudRate), qPrintable(QString::number(elapsedMs)));
        QVERIFY2(elapsedMs < 3 * UART::writeBoundMs(1, UART::InitialBaudRate), qPrintable(QString::number(elapsedMs)));
        // A port that could not write sends nothing more, and says so at once: never a command
        // that silently goes nowhere, nor one that leaves long after its step has failed.
        // Neither call tries a write: one that did would wait for room until its own bound, as the
        // output is still stopped.
        const qint64 queued = port->bytesToWrite();
        timer.restart();
        QVERIFY(!uart.sendAndWait(QByteArrayLiteral("E"), 9));
        QVERIFY(!uart.sendSyncBurst());
        QVERIFY2(timer.elapsed() < UART::writeBoundMs(1, UART::InitialBaudRate), qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(port->bytesToWrite(), queued);
        uart.closePort();
        ::ioctl(flow, TCXONC, TCOON);
        QCOMPARE(peer.read(16, 200), QByteArray());
    }
    // Waiting for room is not an error: nothing reported, nothing printed.
    QCOMPARE(errors, QList<QSerialPort::SerialPortError>());
    QCOMPARE(capture.lines(), QStringList());
    ::close(flow);
}

void tst_UART::hangUpEndsWaitAtOnce()
{
    PtyPeer peer;
    QVERIFY(peer.isValid());
    UART uart;
    QVERIFY(uart.openPort(peer.slavePath()));
    MessageCapture capture;

    peer.hangUpLater(300);
    QElapsedTimer timer;
    timer.start();
    uart.sendAndWait(QByteArrayLiteral("E"), 9, UART::EraseAllowanceMs);
    const qint64 elapsedMs = timer.elapsed();
    peer.join();

    QVERIFY2(elapsedMs < UART::EraseAllowanceMs / 5, qPrintable(QString::number(elapsedMs)));
    QCOMPARE(uart.receivedCount(), 0);
    // The port stays failed: later waits end at once and writes report failure.
    timer.restart();
    QVERIFY(!uart.sendAndWait(QByteArrayLiteral("I"), 12));
    uart.sendSyncBurst();
    QVERIFY2(timer.elapsed() < UART::ReplyAllowanceMs / 2, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!capture.lines().isEmpty());
    QVERIFY2(capture.lines().first().startsWith(QLatin1String("Serial error: ")), qPrintable(capture.lines().join('\n')));
    uart.closePort();
    QVERIFY(!uart.isOpen());
}

void tst_UART::clearReceiveDiscardsPendingInput()
{
    PtyPeer peer;
    QVERIFY(peer.isValid());
    UART uart;
    QVERIFY(uart.openPort(peer.slavePath()));

    uart.clearReceive();
    QCOMPARE(uart.receivedCount(), 0);

    // A full buffer with 45 more bytes waiting in the port.
    QVERIFY(peer.write(QByteArray(300, 'x')));
    QVERIFY(uart.sendAndWait(QByteArrayLiteral("?"), 255));
    QCOMPARE(uart.receivedCount(), 255);
    uart.clearReceive();
    QCOMPARE(uart.receivedCount(), 0);
    QCOMPARE(uart.byteAt(0), -1);

    // Only what comes after the clear arrives; the wait for a second byte runs out.
    QVERIFY(peer.write(QByteArray::fromHex("aa")));
    QVERIFY(uart.sendAndWait(QByteArrayLiteral("?"), 2, 200));
    QCOMPARE(uart.receivedCount(), 1);
    QCOMPARE(uart.byteAt(0), 0xAA);
}

void tst_UART::pauseOnlyWhereLateBytesPossible_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QByteArray>("trailing");
    QTest::addColumn<int>("idleBeforeClearMs");
    QTest::addColumn<bool>("pause");
    // 10-byte commands at 1200 baud: the link holds about 80 ms after a quick reply.
    QTest::newRow("clean reply") << QByteArrayLiteral("K") << 1 << QByteArray() << 0 << false;
    QTest::newRow("clean 12-byte reply") << QByteArrayLiteral("1986BOOTUART") << 12 << QByteArray() << 0 << false;
    QTest::newRow("short reply") << QByteArrayLiteral("1986") << 12 << QByteArray() << 0 << true;
    QTest::newRow("more bytes than expected") << QByteArrayLiteral("KK") << 1 << QByteArray() << 0 << true;
    QTest::newRow("byte trailing the reply during the hold") << QByteArrayLiteral("K") << 1
                                                             << QByteArray::fromHex("a5") << 0 << true;
    QTest::newRow("byte waiting unread at the clear") << QByteArrayLiteral("K") << 1 << QByteArray::fromHex("a5")
                                                      << 30 << true;
}

void tst_UART::pauseOnlyWhereLateBytesPossible()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, expected);
    QFETCH(QByteArray, trailing);
    QFETCH(int, idleBeforeClearMs);
    QFETCH(bool, pause);
    PtyPeer peer;
    QVERIFY(peer.isValid());
    UART uart;
    QVERIFY(uart.openPort(peer.slavePath()));
    // Opening may follow an earlier user of the line: the first clear pauses.
    QVERIFY(uart.lateBytesPossible());
    QVERIFY(uart.setBaudRate(1200));
    uart.clearReceive();
    QVERIFY(!uart.lateBytesPossible());

    const QByteArray command(10, 'C');
    // The trailing byte is written once the link has taken the reply (the port's read takes all
    // there is) and before it holds for the command's wire time: however soon or late the link
    // reads, it takes the reply alone, and the byte comes during the hold.
    QSerialPort *port = uart.findChild<QSerialPort *>();
    QVERIFY(port);
    QMetaObject::Connection trailer;
    if (!trailing.isEmpty()) {
        trailer = connect(port, &QSerialPort::readyRead, this, [&peer, &trailer, trailing]() {
            disconnect(trailer);
            peer.write(trailing);
        });
    }
    peer.answerLater(command.size(), reply);
    QVERIFY(uart.sendAndWait(command, expected, 300));
    disconnect(trailer);
    // The reply is judged on what came before the count was met; a trailing byte waits in the port.
    QCOMPARE(uart.byteAt(0), int(quint8(reply.at(reply.size() >= expected ? reply.size() - expected : 0))));
    peer.join();
    QThread::msleep(idleBeforeClearMs);
    QCOMPARE(uart.lateBytesPossible(), pause);

    // Whatever came late is gone after the clear; the next exchange sees only its own reply.
    uart.clearReceive();
    QVERIFY(!uart.lateBytesPossible());
    peer.answerLater(1, QByteArrayLiteral("R"));
    QVERIFY(uart.sendAndWait(QByteArrayLiteral("R"), 1, 2000));
    peer.join();
    QCOMPARE(uart.receivedCount(), 1);
    QCOMPARE(uart.byteAt(0), int('R'));
    QVERIFY(!uart.lateBytesPossible());

    // A rate change and a sync burst may leave answers in flight.
    QVERIFY(uart.setBaudRate(115200));
    QVERIFY(uart.lateBytesPossible());
    uart.clearReceive();
    uart.sendSyncBurst();
    QVERIFY(uart.lateBytesPossible());
}

void tst_UART::syncBurst_data()
{
    QTest::addColumn<int>("rate");
    QTest::newRow("9600") << 9600;
    QTest::newRow("1200") << 1200;
}

void tst_UART::syncBurst()
{
    QFETCH(int, rate);
    PtyPeer peer;
    QVERIFY(peer.isValid());
    UART uart;
    QVERIFY(uart.openPort(peer.slavePath()));
    QVERIFY(uart.setBaudRate(rate));
    QVERIFY(peer.write(QByteArray::fromHex("0d0a3e")));

    QElapsedTimer timer;
    timer.start();
    uart.sendSyncBurst();
    const qint64 elapsedUs = timer.nsecsElapsed() / 1000;

    QVERIFY2(elapsedUs >= WireFormat::wireTimeUs(15, rate), qPrintable(QString::number(elapsedUs)));
    QVERIFY2(elapsedUs < UART::ReplyAllowanceMs * 1000, qPrintable(QString::number(elapsedUs)));
    QCOMPARE(peer.read(15, 5000), QByteArray(15, '\0'));
    // What the peer sent meanwhile is in the buffer, untouched.
    QCOMPARE(uart.receivedCount(), 3);
    QCOMPARE(uart.byteAt(0), 0x0D);
    QCOMPARE(uart.byteAt(2), 0x3E);
}

void tst_UART::lineSettingsOnMaster_data()
{
    QTest::addColumn<int>("rate");
    QTest::newRow("9600 at open") << 9600;
    QTest::newRow("86400, a custom rate") << 86400;
    QTest::newRow("115200") << 115200;
    QTest::newRow("230400") << 230400;
}

void tst_UART::lineSettingsOnMaster()
{
    QFETCH(int, rate);
    PtyPeer peer;
    QVERIFY(peer.isValid());
    UART uart;
    QVERIFY(uart.openPort(peer.slavePath()));
    QCOMPARE(uart.baudRate(), 9600);
    if (rate != 9600)
        QVERIFY(uart.setBaudRate(rate));
    QCOMPARE(uart.baudRate(), rate);

    termios2 tio{};
    QCOMPARE(::ioctl(peer.fd(), TCGETS2, &tio), 0);
    QCOMPARE(int(tio.c_ospeed), rate);
    QCOMPARE(int(tio.c_ispeed), rate);
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
}

void tst_UART::errorSlotPrints_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("prints");
    QTest::newRow("NoError") << int(QSerialPort::NoError) << QString() << false;
    QTest::newRow("TimeoutError") << int(QSerialPort::TimeoutError) << QString() << false;
    QTest::newRow("PermissionError") << int(QSerialPort::PermissionError) << QStringLiteral("PermissionError") << true;
    QTest::newRow("ResourceError") << int(QSerialPort::ResourceError) << QStringLiteral("ResourceError") << true;
    QTest::newRow("value without a key") << 14 << QString() << true;
}

void tst_UART::errorSlotPrints()
{
    QFETCH(int, error);
    QFETCH(QString, key);
    QFETCH(bool, prints);
    PtyPeer peer;
    QVERIFY(peer.isValid());
    UART uart;
    QVERIFY(uart.openPort(peer.slavePath()));
    auto *port = uart.findChild<QSerialPort *>();
    QVERIFY(port);

    QStringList lines;
    {
        MessageCapture capture;
        uart.errorSlot(QSerialPort::SerialPortError(error));
        lines = capture.lines();
    }
    QStringList expected;
    if (prints)
        expected << QStringLiteral("Serial error:  \"%1\"").arg(key) << quoted(port->errorString());
    QCOMPARE(lines, expected);
}

void tst_UART::openFailure_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("key");
    // No device: left to the caller, which reports a port that is not there.
    QTest::newRow("path that does not exist") << QStringLiteral("missing") << QString();
    QTest::newRow("regular file") << QStringLiteral("file") << QStringLiteral("UnsupportedOperationError");
    // Refused by the lock or by exclusive mode, depending on the user: any reason will do.
    QTest::newRow("held by another link") << QStringLiteral("busy") << QString();
}

void tst_UART::openFailure()
{
    QFETCH(QString, kind);
    QFETCH(QString, key);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PtyPeer peer;
    QVERIFY(peer.isValid());
    UART holder;
    QString location;
    if (kind == QLatin1String("missing")) {
        location = dir.filePath(QStringLiteral("no-such-tty"));
    } else if (kind == QLatin1String("file")) {
        location = dir.filePath(QStringLiteral("plain"));
        QFile file(location);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a terminal");
    } else {
        QVERIFY(holder.openPort(peer.slavePath()));
        location = peer.slavePath();
    }

    UART uart;
    QStringList lines;
    {
        MessageCapture capture;
        QVERIFY(!uart.openPort(location));
        lines = capture.lines();
    }
    QVERIFY(!uart.isOpen());
    QVERIFY(!uart.sendAndWait(QByteArrayLiteral("I"), 12));
    QCOMPARE(uart.openFoundNoDevice(), kind == QLatin1String("missing"));
    if (uart.openFoundNoDevice()) {
        QCOMPARE(lines, QStringList());
    } else {
        // The reason reaches the user through errorSlot.
        QVERIFY2(lines.size() >= 2 && lines.size() % 2 == 0, qPrintable(lines.join('\n')));
        QVERIFY2(lines.first().startsWith(QStringLiteral("Serial error:  \"%1").arg(key)), qPrintable(lines.first()));
    }

    // The same link opens a good port afterwards.
    holder.closePort();
    QVERIFY(uart.openPort(peer.slavePath()));
    QVERIFY(uart.isOpen());
    {
        MessageCapture capture;
        QVERIFY(!uart.openPort(QSerialPortInfo()));
    }
    QVERIFY(!uart.isOpen());
}

// Several links at once, each opened and used by a thread of its own with its own port, as a
// station runs several boards: every one exchanges its bytes, gets exact wake-ups on its own
// thread, and keeps its line covered against an interrupt while another link closes.
void tst_UART::linksInThreads()
{
    constexpr int Links = 3;
    constexpr int Exchanges = 200;
    constexpr long DefaultSlackNs = 50000;
    const int rates[Links] = {115200, 230400, 86400};
    PtyPeer peers[Links];
    termios2 found[Links];
    for (int i = 0; i < Links; ++i) {
        QVERIFY(peers[i].isValid());
        QCOMPARE(::ioctl(peers[i].fd(), TCGETS2, &found[i]), 0);
    }
    // New threads start with their creator's slack: the usual one, whatever earlier tests did here.
    QCOMPARE(::prctl(PR_SET_TIMERSLACK, DefaultSlackNs, 0UL, 0UL, 0UL), 0);

    struct Link
    {
        long slackBeforeOpen = -1;
        long slackOpen = -1;
        bool opened = false;
        int exchanged = 0;
    };
    Link links[Links];
    QSemaphore opened, go, idle, mayClose;
    std::vector<std::unique_ptr<QThread>> threads;
    // However the test ends, no thread is left waiting or running.
    const auto finish = qScopeGuard([&] {
        go.release(Links);
        mayClose.release(Links);
        for (const auto &thread : threads)
            thread->wait();
        for (PtyPeer &peer : peers)
            peer.stopEcho();
    });
    for (int i = 0; i < Links; ++i) {
        threads.emplace_back(QThread::create([&, i] {
            Link &link = links[i];
            link.slackBeforeOpen = timerSlackNs();
            // Created here: the link and its port belong to this thread.
            UART uart;
            link.opened = uart.openPort(peers[i].slavePath()) && uart.setBaudRate(rates[i]);
            link.slackOpen = timerSlackNs();
            opened.release();
            go.tryAcquire(1, 60000);
            for (int n = 0; link.opened && n < Exchanges; ++n) {
                QByteArray command(8, char('a' + i));
                command[0] = char(n);
                uart.clearReceive();
                if (!uart.sendAndWait(command, command.size()))
                    break;
                bool same = uart.receivedCount() == command.size();
                for (int b = 0; same && b < command.size(); ++b)
                    same = uart.byteAt(b) == int(quint8(command.at(b)));
                if (!same)
                    break;
                ++link.exchanged;
            }
            if (i == 0)
                uart.closePort();
            idle.release();
            mayClose.tryAcquire(1, 60000);
            uart.closePort();
        }));
        threads.back()->start();
    }
    QVERIFY(opened.tryAcquire(Links, 60000));
    for (PtyPeer &peer : peers)
        peer.startEcho();
    go.release(Links);
    QVERIFY(idle.tryAcquire(Links, 120000));

    // The first link has closed: its line is as found, and the others are still covered.
    termios2 now{};
    QCOMPARE(::ioctl(peers[0].fd(), TCGETS2, &now), 0);
    QVERIFY(sameLine(now, found[0]));
    QCOMPARE(LineRestorer::armedCount(), Links - 1);
    for (int i = 1; i < Links; ++i) {
        QCOMPARE(::ioctl(peers[i].fd(), TCGETS2, &now), 0);
        QCOMPARE(int(now.c_ospeed), rates[i]);
    }
    QVERIFY(PortBackend::restoreAllLines());
    for (int i = 1; i < Links; ++i) {
        QCOMPARE(::ioctl(peers[i].fd(), TCGETS2, &now), 0);
        QVERIFY2(sameLine(now, found[i]), qPrintable(QString::number(i)));
    }
    mayClose.release(Links);
    for (const auto &thread : threads)
        QVERIFY(thread->wait(60000));
    QCOMPARE(LineRestorer::armedCount(), 0);

    for (int i = 0; i < Links; ++i) {
        QVERIFY2(links[i].opened, qPrintable(QString::number(i)));
        QCOMPARE(links[i].exchanged, Exchanges);
        QCOMPARE(links[i].slackBeforeOpen, DefaultSlackNs);
        // Set on the thread that opened the port, by the open itself.
        QCOMPARE(links[i].slackOpen, 1L);
    }
    // The slack belongs to each thread: this one, which opened nothing, keeps its own.
    QCOMPARE(timerSlackNs(), DefaultSlackNs);
}

QTEST_GUILESS_MAIN(tst_UART)
#include "tst_uart.moc"
