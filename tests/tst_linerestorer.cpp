// A run ended by SIGINT, SIGTERM or SIGHUP leaves the line with the settings it had before the run
// and ends by that signal; a signal the programmer was started to ignore stays ignored. A process
// with several lines in use puts every one of them back, however they were armed and disarmed.

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hex/IntelHexWriter.h"
#include "serial/LineRestorer.h"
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

const int lineSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A pseudo-terminal whose slave end stands for a serial line. It starts with settings a user might
// leave (7 data bits, parity, two stop bits, a custom rate, canonical input); programmerSettings
// are what a run would put on it.
struct PtyLine
{
    explicit PtyLine(int rate)
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return;
        if (const char *name = ::ptsname(master))
            fd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 || ::ioctl(fd, TCGETS2, &before) != 0)
            return;
        before.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT) | CSIZE);
        before.c_cflag |= BOTHER | (BOTHER << IBSHIFT) | CS7 | PARENB | CSTOPB;
        before.c_ispeed = before.c_ospeed = speed_t(rate);
        before.c_lflag |= ICANON | ECHO;
        programmerSettings = before;
        programmerSettings.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | CSTOPB);
        programmerSettings.c_cflag |= BOTHER | (BOTHER << IBSHIFT) | CS8;
        programmerSettings.c_ispeed = programmerSettings.c_ospeed = 230400;
        programmerSettings.c_lflag &= ~tcflag_t(ICANON | ECHO);
        if (::ioctl(fd, TCSETS2, &before) != 0 || ::ioctl(fd, TCGETS2, &before) != 0)
            return;
        valid = true;
    }
    ~PtyLine()
    {
        if (fd >= 0)
            ::close(fd);
        if (master >= 0)
            ::close(master);
    }
    PtyLine(const PtyLine &) = delete;
    PtyLine &operator=(const PtyLine &) = delete;

    bool takeProgrammerSettings() const { return ::ioctl(fd, TCSETS2, &programmerSettings) == 0; }
    struct termios2 current() const
    {
        struct termios2 now {};
        ::ioctl(fd, TCGETS2, &now);
        return now;
    }
    bool isAsBefore() const { return sameSettings(current(), before); }
    bool hasProgrammerSettings() const { return current().c_ospeed == programmerSettings.c_ospeed; }

    int master = -1;
    int fd = -1;
    bool valid = false;
    struct termios2 before {};
    struct termios2 programmerSettings {};
};

// The three signals at the default action for a test (the test framework has handlers of its own
// on them), and back as they were after it.
class DefaultDispositions
{
public:
    explicit DefaultDispositions(bool hangUpIgnored = false)
    {
        for (int i = 0; i < 3; ++i) {
            struct sigaction action {};
            action.sa_handler = lineSignals[i] == SIGHUP && hangUpIgnored ? SIG_IGN : SIG_DFL;
            sigemptyset(&action.sa_mask);
            ::sigaction(lineSignals[i], &action, &found[i]);
        }
    }
    ~DefaultDispositions()
    {
        for (int i = 0; i < 3; ++i)
            ::sigaction(lineSignals[i], &found[i], nullptr);
    }

private:
    struct sigaction found[3];
};

void (*dispositionOf(int signalNumber))(int)
{
    struct sigaction current {};
    ::sigaction(signalNumber, nullptr, &current);
    return current.sa_handler;
}

// Where a forked child tells the test it has armed its lines.
bool waitForByte(int fd, int timeoutMs)
{
    pollfd pfd {fd, POLLIN, 0};
    char byte = 0;
    return ::poll(&pfd, 1, timeoutMs) == 1 && ::read(fd, &byte, 1) == 1;
}

// Waits (bounded) for a child to end; kills it when it does not.
bool reap(pid_t child, int *status, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const pid_t ended = ::waitpid(child, status, WNOHANG);
        if (ended == child)
            return true;
        if (ended < 0 || deadline.hasExpired())
            break;
        QThread::msleep(5);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, status, 0);
    return false;
}

// A program that handles the signal itself: every line back, then an exit of its own.
void ownHandler(int)
{
    ::_exit(LineRestorer::restoreAll() ? 3 : 4);
}

} // namespace

class tst_LineRestorer : public QObject
{
    Q_OBJECT

private slots:
    void interruptedRunRestoresLine_data();
    void interruptedRunRestoresLine();
    void armAndDisarmInAnyOrder_data();
    void armAndDisarmInAnyOrder();
    void signalRestoresEveryLine_data();
    void signalRestoresEveryLine();
    void armFromSeveralThreads();
    void handlerSwitchedOffOrReplaced();
    void slotsRunOut();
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

void tst_LineRestorer::armAndDisarmInAnyOrder_data()
{
    QTest::addColumn<QString>("steps"); // +N arms line N, -N disarms it
    QTest::addColumn<bool>("hangUpIgnored");
    QTest::newRow("disarmed in the order armed") << "+0 +1 +2 -0 -1 -2" << false;
    QTest::newRow("disarmed in reverse order") << "+0 +1 +2 -2 -1 -0" << false;
    QTest::newRow("the middle one first") << "+0 +1 +2 -1 -0 -2" << false;
    QTest::newRow("interleaved, a line armed again") << "+0 +1 -0 +2 -2 +0 -1 -0" << false;
    QTest::newRow("SIGHUP ignored stays ignored") << "+1 +0 -1 -0" << true;
}

// Every armed line is put back by restoreAll, no disarmed one is; the handler is in exactly while
// a line is armed, and the dispositions found come back after the last one.
void tst_LineRestorer::armAndDisarmInAnyOrder()
{
    QFETCH(QString, steps);
    QFETCH(bool, hangUpIgnored);
    DefaultDispositions dispositions(hangUpIgnored);
    PtyLine line0(4800), line1(1200), line2(57600);
    PtyLine *lines[] = {&line0, &line1, &line2};
    for (PtyLine *line : lines)
        QVERIFY(line->valid);
    int lineSlots[] = {-1, -1, -1};
    bool used[] = {false, false, false};
    QCOMPARE(LineRestorer::armedCount(), 0);
    // A failed step leaves nothing armed for the next test.
    const auto disarmAll = qScopeGuard([&lineSlots] {
        for (int slot : lineSlots)
            LineRestorer::disarm(slot);
    });

    for (const QString &step : steps.split(QLatin1Char(' '))) {
        const int i = step.mid(1).toInt();
        if (step.startsWith(QLatin1Char('+'))) {
            // A line armed again was put back by the close that ended its last use.
            if (used[i])
                QCOMPARE(::ioctl(lines[i]->fd, TCSETS2, &lines[i]->before), 0);
            lineSlots[i] = LineRestorer::arm(lines[i]->fd);
            QVERIFY(lineSlots[i] >= 0);
            used[i] = true;
            QVERIFY(lines[i]->takeProgrammerSettings());
        } else {
            const int slot = lineSlots[i];
            LineRestorer::disarm(slot);
            lineSlots[i] = -1;
            QVERIFY(!LineRestorer::restore(slot));
        }
        int armed = 0;
        for (int slot : lineSlots)
            armed += slot >= 0 ? 1 : 0;
        QCOMPARE(LineRestorer::armedCount(), armed);
        for (int signalNumber : lineSignals) {
            const auto handler = dispositionOf(signalNumber);
            if (signalNumber == SIGHUP && hangUpIgnored)
                QVERIFY2(handler == SIG_IGN, qPrintable(step));
            else
                QVERIFY2((handler != SIG_DFL) == (armed > 0), qPrintable(step));
        }

        QVERIFY(LineRestorer::restoreAll());
        for (int j = 0; j < 3; ++j) {
            if (lineSlots[j] >= 0) {
                QVERIFY2(lines[j]->isAsBefore(), qPrintable(step + QStringLiteral(": line %1 ").arg(j)
                                                            + describe(lines[j]->current())));
                // In use again, and put back by its own slot.
                QVERIFY(lines[j]->takeProgrammerSettings());
                QVERIFY(LineRestorer::restore(lineSlots[j]));
                QVERIFY(lines[j]->isAsBefore());
                QVERIFY(lines[j]->takeProgrammerSettings());
            } else if (used[j]) {
                QVERIFY2(lines[j]->hasProgrammerSettings(), qPrintable(step + QStringLiteral(": line %1").arg(j)));
            } else {
                QVERIFY(lines[j]->isAsBefore());
            }
        }
    }
    QCOMPARE(LineRestorer::armedCount(), 0);
    for (int signalNumber : lineSignals)
        QVERIFY(dispositionOf(signalNumber) == (signalNumber == SIGHUP && hangUpIgnored ? SIG_IGN : SIG_DFL));
}

void tst_LineRestorer::signalRestoresEveryLine_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("lineCount");
    QTest::addColumn<int>("disarmedLine"); // disarmed before the signal, as a run that ended; -1: none
    QTest::addColumn<bool>("ownHandling"); // handler off; the program's own calls restoreAll and exits 3
    QTest::newRow("SIGINT, two lines") << int(SIGINT) << 2 << -1 << false;
    QTest::newRow("SIGTERM, two lines") << int(SIGTERM) << 2 << -1 << false;
    QTest::newRow("SIGHUP, two lines") << int(SIGHUP) << 2 << -1 << false;
    QTest::newRow("SIGTERM, three lines, the middle one disarmed") << int(SIGTERM) << 3 << 1 << false;
    QTest::newRow("SIGINT handled by the program") << int(SIGINT) << 2 << -1 << true;
}

// A process with several lines at its own settings, ended by a signal: every armed line has the
// settings found at arm again, and the process ends by that signal (or as its own handler says).
void tst_LineRestorer::signalRestoresEveryLine()
{
    QFETCH(int, signalNumber);
    QFETCH(int, lineCount);
    QFETCH(int, disarmedLine);
    QFETCH(bool, ownHandling);
    PtyLine line0(4800), line1(1200), line2(57600);
    PtyLine *lines[] = {&line0, &line1, &line2};
    for (PtyLine *line : lines)
        QVERIFY(line->valid);

    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(ready[0]);
        // Started as a program is: the signals at their default action, not the test framework's.
        for (int other : lineSignals)
            ::signal(other, SIG_DFL);
        if (ownHandling) {
            LineRestorer::setSignalHandlerEnabled(false);
            struct sigaction own {};
            own.sa_handler = ownHandler;
            sigemptyset(&own.sa_mask);
            ::sigaction(signalNumber, &own, nullptr);
        }
        for (int i = 0; i < lineCount; ++i) {
            const int slot = LineRestorer::arm(lines[i]->fd);
            if (slot < 0 || !lines[i]->takeProgrammerSettings())
                ::_exit(90);
            if (i == disarmedLine)
                LineRestorer::disarm(slot);
        }
        // The layer left the program's own handler alone.
        if (ownHandling && dispositionOf(signalNumber) != ownHandler)
            ::_exit(91);
        const char byte = 'r';
        if (::write(ready[1], &byte, 1) != 1)
            ::_exit(92);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    const bool armed = waitForByte(ready[0], 30000);
    ::close(ready[0]);
    int status = 0;
    if (!armed) {
        reap(child, &status, 0);
        QFAIL(qPrintable(QStringLiteral("the child did not arm its lines: status %1").arg(status)));
    }
    for (int i = 0; i < lineCount; ++i)
        QVERIFY(lines[i]->hasProgrammerSettings());

    QCOMPARE(::kill(child, signalNumber), 0);
    QVERIFY(reap(child, &status, 30000));
    if (ownHandling) {
        QVERIFY2(WIFEXITED(status), qPrintable(QString::number(status)));
        QCOMPARE(WEXITSTATUS(status), 3);
    } else {
        QVERIFY2(WIFSIGNALED(status), qPrintable(QString::number(status)));
        QCOMPARE(WTERMSIG(status), signalNumber);
    }
    for (int i = 0; i < lineCount; ++i) {
        if (i == disarmedLine)
            QVERIFY(lines[i]->hasProgrammerSettings());
        else
            QVERIFY2(lines[i]->isAsBefore(), qPrintable(QStringLiteral("line %1: %2 / %3")
                                                            .arg(i)
                                                            .arg(describe(lines[i]->before), describe(lines[i]->current()))));
    }
}

// Lines armed and disarmed from several threads at once while another puts them all back: the
// count ends at zero and the dispositions are the ones found.
void tst_LineRestorer::armFromSeveralThreads()
{
    constexpr int Threads = 4;
    constexpr int Rounds = 300;
    DefaultDispositions dispositions;
    std::vector<std::unique_ptr<PtyLine>> lines;
    for (int t = 0; t < Threads; ++t) {
        lines.emplace_back(new PtyLine(1200 * (t + 1)));
        QVERIFY(lines.back()->valid);
    }
    std::atomic<int> failures {0};
    std::atomic<int> finished {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            const int fd = lines[size_t(t)]->fd;
            for (int round = 0; round < Rounds; ++round) {
                const int slot = LineRestorer::arm(fd);
                if (slot < 0 || !LineRestorer::restore(slot))
                    ++failures;
                LineRestorer::disarm(slot);
            }
            ++finished;
        });
    }
    int passes = 0;
    while (finished.load() < Threads) {
        LineRestorer::restoreAll();
        ++passes;
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(failures.load(), 0);
    QVERIFY(passes > 0);
    QCOMPARE(LineRestorer::armedCount(), 0);
    for (int signalNumber : lineSignals)
        QVERIFY(dispositionOf(signalNumber) == SIG_DFL);
    for (const auto &line : lines)
        QVERIFY(line->isAsBefore());
}

// A program that handles the signals itself: with the handler off, arming leaves the dispositions
// alone; on again, it goes in at once for the lines armed; a disposition the program sets while it
// is in is the program's, and the last disarm leaves it.
void tst_LineRestorer::handlerSwitchedOffOrReplaced()
{
    DefaultDispositions dispositions;
    PtyLine line(4800);
    QVERIFY(line.valid);
    const auto enableAgain = qScopeGuard([] { LineRestorer::setSignalHandlerEnabled(true); });
    LineRestorer::setSignalHandlerEnabled(false);
    QVERIFY(!LineRestorer::signalHandlerEnabled());
    const int slot = LineRestorer::arm(line.fd);
    const auto disarm = qScopeGuard([slot] { LineRestorer::disarm(slot); });
    QVERIFY(slot >= 0);
    for (int signalNumber : lineSignals)
        QVERIFY(dispositionOf(signalNumber) == SIG_DFL);

    LineRestorer::setSignalHandlerEnabled(true);
    for (int signalNumber : lineSignals)
        QVERIFY(dispositionOf(signalNumber) != SIG_DFL);
    ::signal(SIGINT, ownHandler);
    LineRestorer::disarm(slot);
    QVERIFY(dispositionOf(SIGINT) == ownHandler);
    QVERIFY(dispositionOf(SIGTERM) == SIG_DFL);
    QVERIFY(dispositionOf(SIGHUP) == SIG_DFL);
}

void tst_LineRestorer::slotsRunOut()
{
    DefaultDispositions dispositions;
    PtyLine line(4800);
    QVERIFY(line.valid);
    int notTerminal[2];
    QCOMPARE(::pipe(notTerminal), 0);
    QCOMPARE(LineRestorer::arm(notTerminal[0]), -1);
    ::close(notTerminal[0]);
    ::close(notTerminal[1]);
    QCOMPARE(LineRestorer::arm(-1), -1);
    QCOMPARE(LineRestorer::armedCount(), 0);

    std::vector<int> lineSlots;
    const auto disarmAll = qScopeGuard([&lineSlots] {
        for (int slot : lineSlots)
            LineRestorer::disarm(slot);
    });
    for (int i = 0; i < LineRestorer::Capacity; ++i) {
        lineSlots.push_back(LineRestorer::arm(line.fd));
        QVERIFY(lineSlots.back() >= 0);
    }
    QCOMPARE(LineRestorer::arm(line.fd), -1);
    QCOMPARE(LineRestorer::armedCount(), int(LineRestorer::Capacity));
    // A freed slot is taken by the next line.
    LineRestorer::disarm(lineSlots[10]);
    QCOMPARE(LineRestorer::arm(line.fd), lineSlots[10]);
    for (int slot : lineSlots)
        LineRestorer::disarm(slot);
    lineSlots.clear();
    QCOMPARE(LineRestorer::armedCount(), 0);
    QVERIFY(dispositionOf(SIGTERM) == SIG_DFL);
}

QTEST_GUILESS_MAIN(tst_LineRestorer)
#include "tst_linerestorer.moc"
