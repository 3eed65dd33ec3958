// A run ended by SIGINT, SIGTERM or SIGHUP leaves the line with the settings it had before the run
// and ends by that signal; a signal the programmer was started to ignore stays ignored.

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "hex/IntelHexWriter.h"
#include "support/BoardProcess.h"
#include "support/ProgrammerProcess.h"
#include "support/TestFixture.h"

namespace {

bool sameSettings(const struct termios2 &a, const struct termios2 &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag
        && a.c_line == b.c_line && std::memcmp(a.c_cc, b.c_cc, sizeof(a.c_cc)) == 0 && a.c_ispeed == b.c_ispeed
        && a.c_ospeed == b.c_ospeed;
}

QString describe(const struct termios2 &t)
{
    return QStringLiteral("iflag %1 oflag %2 cflag %3 lflag %4 ispeed %5 ospeed %6")
        .arg(t.c_iflag, 0, 16).arg(t.c_oflag, 0, 16).arg(t.c_cflag, 0, 16).arg(t.c_lflag, 0, 16)
        .arg(t.c_ispeed).arg(t.c_ospeed);
}

} // namespace

class tst_LineRestorer : public QObject
{
    Q_OBJECT

private slots:
    void interruptedRunRestoresLine_data();
    void interruptedRunRestoresLine();
};

void tst_LineRestorer::interruptedRunRestoresLine_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("ignored"); // the programmer starts with the signal ignored, as under nohup
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    QTest::newRow("SIGHUP ignored") << int(SIGHUP) << true;
}

void tst_LineRestorer::interruptedRunRestoresLine()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, ignored);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString loader = dir.filePath(QStringLiteral("loader.hex"));
    const QString programFile = dir.filePath(QStringLiteral("program.hex"));
    QVERIFY(IntelHexWriter::writeImage(loader, 0x20000000, TestFixture::pattern(64, 3)));
    QVERIFY(IntelHexWriter::writeImage(programFile, 0x08000000, TestFixture::pattern(2 * 256, 4)));

    // Commands: sync, B, CR, L, R, I, then the erase: silent from there, so the programmer sits in the
    // erase, at 230400 baud, waiting for an answer for as long as an erase may take (far longer than the
    // test needs to signal it, however loaded the machine).
    BoardProcess board(QStringLiteral(VELKORA_BOARD_EXE), {QStringLiteral("--fault"), QStringLiteral("silent-from:7")});
    QVERIFY(board.start());

    // The line as a user left it: settings the programmer would never choose.
    const int fd = ::open(QFile::encodeName(board.ptyPath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    struct termios2 before {};
    QCOMPARE(::ioctl(fd, TCGETS2, &before), 0);
    before.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT) | CSIZE);
    before.c_cflag |= BOTHER | (BOTHER << IBSHIFT) | CS7 | PARENB | CSTOPB;
    before.c_ispeed = before.c_ospeed = 4800;
    before.c_lflag |= ICANON | ECHO;
    QCOMPARE(::ioctl(fd, TCSETS2, &before), 0);
    QCOMPARE(::ioctl(fd, TCGETS2, &before), 0);

    QProcess programmer;
    programmer.setStandardInputFile(QProcess::nullDevice());
    programmer.setReadChannel(QProcess::StandardError);
    struct sigaction previous {};
    if (ignored) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(signalNumber, &ignore, &previous); // inherited through fork and exec
    }
    programmer.start(QStringLiteral(VELKORA_PROGRAMMER_EXE),
                     {loader, programFile, QStringLiteral("--port"), board.ptyPath(), QStringLiteral("--english"),
                      QStringLiteral("--erase"), QStringLiteral("--load"), QStringLiteral("--speed"),
                      QStringLiteral("16")});
    const bool started = programmer.waitForStarted(30000);
    if (ignored)
        ::sigaction(signalNumber, &previous, nullptr);
    QVERIFY(started);

    QByteArray output;
    QVERIFY2(ProgrammerProcess::readErrorUntil(programmer, "Started a complete memory cleanup.", output),
             output.constData());
    struct termios2 during {};
    QCOMPARE(::ioctl(fd, TCGETS2, &during), 0);
    QCOMPARE(during.c_ospeed, 230400u); // the run has the line at its own settings

    QCOMPARE(::kill(pid_t(programmer.processId()), signalNumber), 0);
    // An ignored signal does nothing: the next one, not ignored, is the one that ends the run. A signal
    // that were handled after all would end it first, with its own number.
    if (ignored)
        QCOMPARE(::kill(pid_t(programmer.processId()), SIGTERM), 0);
    QVERIFY(programmer.waitForFinished(60000));
    output += programmer.readAllStandardError();
    QCOMPARE(programmer.exitStatus(), QProcess::CrashExit);
    QCOMPARE(programmer.exitCode(), ignored ? int(SIGTERM) : signalNumber); // the signal's own end
    // Ended by the signal while it waited, not by the end of its wait.
    QVERIFY2(!output.contains("Memory Clear Error!"), output.constData());

    struct termios2 after {};
    QCOMPARE(::ioctl(fd, TCGETS2, &after), 0);
    ::close(fd);
    QVERIFY2(sameSettings(before, after), qPrintable(describe(before) + QStringLiteral(" / ") + describe(after)));
}

QTEST_GUILESS_MAIN(tst_LineRestorer)
#include "tst_linerestorer.moc"
