// The device lock: held across the names of one device, between two links of one process as
// between two processes, and what it means for two real programmers.

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include "hex/IntelHexWriter.h"
#include "serial/LineRestorer.h"
#include "serial/PortLock.h"
#include "serial/UART.h"
#include "support/BoardProcess.h"
#include "support/ProgrammerProcess.h"
#include "support/TestFixture.h"

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &)
{
}

bool sameLine(const struct termios2 &a, const struct termios2 &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag
        && a.c_ispeed == b.c_ispeed && a.c_ospeed == b.c_ospeed;
}

} // namespace

class tst_PortLock : public QObject
{
    Q_OBJECT

private slots:
    void devicePath_data();
    void devicePath();
    void lockHoldsAcrossNames_data();
    void lockHoldsAcrossNames();
    void secondLinkInProcessRefused_data();
    void secondLinkInProcessRefused();
    void secondProgrammerThroughLinkRefused();
};

void tst_PortLock::devicePath_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("path");
    QTest::newRow("port name") << "ttyUSB0" << "/dev/ttyUSB0";
    QTest::newRow("absolute path") << "/dev/serial/by-id/usb-velkora" << "/dev/serial/by-id/usb-velkora";
    QTest::newRow("relative path") << "./pts" << "./pts";
}

void tst_PortLock::devicePath()
{
    QFETCH(QString, location);
    QFETCH(QString, path);
    QCOMPARE(PortLock::devicePath(location), path);
}

void tst_PortLock::lockHoldsAcrossNames_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("same name") << false;
    QTest::newRow("symbolic link") << true;
}

// Two locks of one process: each opens the device afresh, and flock refuses a second open file
// description whoever holds it, so two runs of one process exclude each other as two processes do.

void tst_PortLock::lockHoldsAcrossNames()
{
    QFETCH(bool, throughLink);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString second = slave;
    if (throughLink) {
        second = dir.filePath(QStringLiteral("ttyVelkora"));
        QVERIFY(QFile::link(slave, second));
    }

    {
        PortLock first;
        QCOMPARE(first.acquire(slave), PortLock::Locked);
        QVERIFY(first.isHeld());
        PortLock other;
        QCOMPARE(other.acquire(second), PortLock::HeldElsewhere);
        QVERIFY(!other.isHeld());
        QCOMPARE(other.descriptor(), -1);
        first.release();
        QCOMPARE(other.acquire(second), PortLock::Locked);
        QCOMPARE(first.acquire(slave), PortLock::HeldElsewhere);
    }
    // Gone with the lock's owner.
    PortLock after;
    QCOMPARE(after.acquire(second), PortLock::Locked);
    QCOMPARE(after.acquire(dir.filePath(QStringLiteral("none"))), PortLock::NotOpened);
    ::close(master);
}

void tst_PortLock::secondLinkInProcessRefused_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<bool>("fromAnotherThread");
    QTest::newRow("same name") << false << false;
    QTest::newRow("symbolic link") << true << false;
    QTest::newRow("symbolic link, from another thread") << true << true;
}

// Two links of one process on one device: the second open fails and leaves the first one's line
// alone, its settings and what puts them back on an interrupt; once the first is closed the
// second opens.
void tst_PortLock::secondLinkInProcessRefused()
{
    QFETCH(bool, throughLink);
    QFETCH(bool, fromAnotherThread);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString second = slave;
    if (throughLink) {
        second = dir.filePath(QStringLiteral("ttyVelkora"));
        QVERIFY(QFile::link(slave, second));
    }
    struct termios2 found {};
    QCOMPARE(::ioctl(master, TCGETS2, &found), 0);

    UART first;
    QVERIFY(first.openPort(slave));
    QVERIFY(first.setBaudRate(115200));
    struct termios2 held {};
    QCOMPARE(::ioctl(master, TCGETS2, &held), 0);
    QCOMPARE(held.c_ospeed, 115200u);
    QCOMPARE(LineRestorer::armedCount(), 1);

    bool secondOpened = true;
    const auto tryOpen = [&secondOpened, second] {
        UART other;
        secondOpened = other.openPort(second) || other.isOpen();
    };
    const QtMessageHandler previous = qInstallMessageHandler(quiet); // the refusal's port-error lines
    if (fromAnotherThread)
        std::thread(tryOpen).join();
    else
        tryOpen();
    qInstallMessageHandler(previous);
    QVERIFY(!secondOpened);

    struct termios2 after {};
    QCOMPARE(::ioctl(master, TCGETS2, &after), 0);
    QVERIFY(sameLine(after, held));
    QCOMPARE(LineRestorer::armedCount(), 1);
    // The first link still talks to its peer.
    QCOMPARE(::write(master, "K", 1), ssize_t(1));
    QVERIFY(first.sendAndWait(QByteArrayLiteral("?"), 1));
    QCOMPARE(first.byteAt(0), int('K'));
    // And its line still goes back to what was found before it opened.
    QVERIFY(LineRestorer::restoreAll());
    QCOMPARE(::ioctl(master, TCGETS2, &after), 0);
    QVERIFY(sameLine(after, found));

    first.closePort();
    QCOMPARE(LineRestorer::armedCount(), 0);
    UART again;
    QVERIFY(again.openPort(second));
    again.closePort();
    ::close(master);
}

// Two programmers on one board through two names: the second fails at once with the open error, and
// the first, which held the port all along, programs the board undisturbed.
void tst_PortLock::secondProgrammerThroughLinkRefused()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString loader = dir.filePath(QStringLiteral("loader.hex"));
    const QString programFile = dir.filePath(QStringLiteral("program.hex"));
    // 16 blocks at 9600 baud on a paced line: the first run holds the port for several seconds.
    const QByteArray program = TestFixture::pattern(16 * 256, 11);
    QVERIFY(IntelHexWriter::writeImage(loader, 0x20000000, TestFixture::pattern(64, 3)));
    QVERIFY(IntelHexWriter::writeImage(programFile, 0x08000000, program));
    const QString link = dir.filePath(QStringLiteral("ttyVelkora"));

    BoardProcess board(QStringLiteral(VELKORA_BOARD_EXE),
                       {QStringLiteral("--once"), QStringLiteral("--pace"), QStringLiteral("--link"), link});
    QVERIFY(board.start());
    QVERIFY(QFileInfo(link).isSymLink());

    QProcess first;
    first.setStandardInputFile(QProcess::nullDevice());
    first.setReadChannel(QProcess::StandardError);
    first.start(QStringLiteral(VELKORA_PROGRAMMER_EXE),
                {loader, programFile, QStringLiteral("--port"), board.ptyPath(), QStringLiteral("--english"),
                 QStringLiteral("--erase"), QStringLiteral("--load"), QStringLiteral("--verify_program")});
    QVERIFY(first.waitForStarted(30000));
    QByteArray firstOutput;
    QVERIFY2(ProgrammerProcess::readErrorUntil(first, "Finished synchronization.", firstOutput),
             firstOutput.constData());

    ProgrammerProcess second(QStringLiteral(VELKORA_PROGRAMMER_EXE));
    const ProgrammerProcess::Result refused =
        second.run({loader, programFile, QStringLiteral("--port"), link, QStringLiteral("--english"),
                    QStringLiteral("--erase"), QStringLiteral("--load")}, 60000);
    // Refused while the first still runs: the two really overlapped.
    QCOMPARE(first.state(), QProcess::Running);
    QVERIFY(refused.finished);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.elapsedMs < 20000, qPrintable(QString::number(refused.elapsedMs)));
    const QStringList lines = refused.errorLines();
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.last(), QStringLiteral("An error occured when opening the serial port  \"%1\" !").arg(link));

    QVERIFY(first.waitForFinished(120000));
    firstOutput += first.readAllStandardError();
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QVERIFY2(firstOutput.endsWith("Completed verifying the main program.\n"), firstOutput.constData());
    QCOMPARE(first.exitCode(), 0);
    QVERIFY(board.waitForExit(30000));
    QCOMPARE(board.dump().left(program.size()), program);
}

QTEST_GUILESS_MAIN(tst_PortLock)
#include "tst_portlock.moc"
