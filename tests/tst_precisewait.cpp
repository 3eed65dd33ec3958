#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include "serial/PreciseWait.h"

namespace {

// A pseudo-terminal pair: the link waits on the slave, the test plays the peer on the master.
struct PtyPair
{
    PtyPair()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return;
        if (const char *name = ::ptsname(master))
            slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
        // Raw, as the serial port sets it: a single byte is input at once.
        termios settings {};
        if (slave >= 0 && ::tcgetattr(slave, &settings) == 0) {
            ::cfmakeraw(&settings);
            ::tcsetattr(slave, TCSANOW, &settings);
        }
    }
    ~PtyPair()
    {
        if (worker.joinable())
            worker.join();
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }
    // After delayMs: writes one byte, or closes the master (a hang-up on the slave).
    void actLater(int delayMs, bool hangUp)
    {
        worker = std::thread([this, delayMs, hangUp] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            if (hangUp) {
                ::close(master);
                master = -1;
            } else {
                const char byte = 'x';
                (void)::write(master, &byte, 1);
            }
        });
    }
    int master = -1;
    int slave = -1;
    std::thread worker;
};

qint64 elapsedUsSince(qint64 startNs)
{
    return (PreciseWait::nowNs() - startNs) / 1000;
}

} // namespace

// The link's wait primitives on a real pseudo-terminal: they end at their deadline or at
// their event, never before the deadline without one, and without rounding to milliseconds.
class tst_PreciseWait : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void silentDescriptorWaitsUntilDeadline_data();
    void silentDescriptorWaitsUntilDeadline();
    void eventEndsWaitEarly_data();
    void eventEndsWaitEarly();
    void sleepUntilDeadline_data();
    void sleepUntilDeadline();
    void shortWaitsAreNotRoundedToMilliseconds();
};

// Bounds for a shared, loaded machine: the order of events is what is asserted; the upper
// bounds only rule out a wait that ignores its deadline or its event (or takes its time in a
// unit a thousand times too large), which a loaded machine's lateness of milliseconds never
// comes near.
static constexpr qint64 LateToleranceUs = 2000000;

void tst_PreciseWait::initTestCase()
{
    PreciseWait::useFineTimerSlack();
}

void tst_PreciseWait::silentDescriptorWaitsUntilDeadline_data()
{
    QTest::addColumn<qint64>("waitUs");
    QTest::addColumn<short>("events");
    QTest::newRow("150 us for input") << qint64(150) << short(POLLIN);
    QTest::newRow("3 ms for input") << qint64(3000) << short(POLLIN);
    QTest::newRow("3 ms for a hang-up only") << qint64(3000) << short(0);
    QTest::newRow("deadline already passed") << qint64(0) << short(POLLIN);
}

void tst_PreciseWait::silentDescriptorWaitsUntilDeadline()
{
    QFETCH(qint64, waitUs);
    QFETCH(short, events);
    PtyPair pty;
    QVERIFY(pty.slave >= 0);
    const qint64 start = PreciseWait::nowNs();
    QCOMPARE(PreciseWait::waitForDescriptor(pty.slave, events, start + waitUs * 1000), 0);
    const qint64 elapsed = elapsedUsSince(start);
    QVERIFY2(elapsed >= waitUs, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < waitUs + LateToleranceUs, qPrintable(QString::number(elapsed)));
}

void tst_PreciseWait::eventEndsWaitEarly_data()
{
    QTest::addColumn<bool>("hangUp");
    QTest::addColumn<short>("events");
    QTest::addColumn<bool>("endsEarly");
    QTest::newRow("input ends a wait for input") << false << short(POLLIN) << true;
    QTest::newRow("hang-up ends a wait for input") << true << short(POLLIN) << true;
    QTest::newRow("hang-up ends a wait for a hang-up") << true << short(0) << true;
    QTest::newRow("input does not end a wait for a hang-up") << false << short(0) << false;
}

void tst_PreciseWait::eventEndsWaitEarly()
{
    QFETCH(bool, hangUp);
    QFETCH(short, events);
    QFETCH(bool, endsEarly);
    PtyPair pty;
    QVERIFY(pty.slave >= 0);
    const qint64 deadlineUs = 1500000;
    const qint64 start = PreciseWait::nowNs();
    pty.actLater(20, hangUp);
    const int reported = PreciseWait::waitForDescriptor(pty.slave, events, start + deadlineUs * 1000);
    const qint64 elapsed = elapsedUsSince(start);
    if (endsEarly) {
        QVERIFY2(reported > 0, qPrintable(QString::number(reported)));
        QVERIFY(reported & (hangUp ? POLLHUP : POLLIN));
        QVERIFY2(elapsed >= 20000 && elapsed < deadlineUs, qPrintable(QString::number(elapsed)));
    } else {
        QCOMPARE(reported, 0);
        QVERIFY2(elapsed >= deadlineUs, qPrintable(QString::number(elapsed)));
    }
}

void tst_PreciseWait::sleepUntilDeadline_data()
{
    QTest::addColumn<qint64>("sleepUs");
    QTest::newRow("100 us") << qint64(100);
    QTest::newRow("2500 us") << qint64(2500);
    QTest::newRow("in the past") << qint64(-1000);
}

void tst_PreciseWait::sleepUntilDeadline()
{
    QFETCH(qint64, sleepUs);
    const qint64 start = PreciseWait::nowNs();
    PreciseWait::sleepUntil(start + sleepUs * 1000);
    const qint64 elapsed = elapsedUsSince(start);
    QVERIFY2(elapsed >= qMax<qint64>(0, sleepUs), qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < qMax<qint64>(0, sleepUs) + LateToleranceUs, qPrintable(QString::number(elapsed)));
}

void tst_PreciseWait::shortWaitsAreNotRoundedToMilliseconds()
{
    // Waits of 100 us: rounded up to whole milliseconds, every one would last 1 ms or more, however
    // idle the machine. A loaded machine makes waits late, never early: it may take more of them
    // to see one that ends within the millisecond, never none.
    PtyPair pty;
    QVERIFY(pty.slave >= 0);
    const qint64 waitUs = 100;
    const int mostWaits = 20000;
    qint64 fastestUs = std::numeric_limits<qint64>::max();
    int waits = 0;
    while (waits < mostWaits && fastestUs >= 1000) {
        const qint64 start = PreciseWait::nowNs();
        QCOMPARE(PreciseWait::waitForDescriptor(pty.slave, POLLIN, start + waitUs * 1000), 0);
        const qint64 elapsedUs = elapsedUsSince(start);
        QVERIFY2(elapsedUs >= waitUs, qPrintable(QString::number(elapsedUs)));
        fastestUs = qMin(fastestUs, elapsedUs);
        ++waits;
    }
    QVERIFY2(fastestUs < 1000, qPrintable(QStringLiteral("fastest of %1 waits: %2 us").arg(waits).arg(fastestUs)));
}

QTEST_GUILESS_MAIN(tst_PreciseWait)
#include "tst_precisewait.moc"
