// The virtual board as a process, driven over its pseudo-terminal by a host that uses
// plain POSIX calls, as the programmer's link would use the terminal.
#include "board/TerminalRate.h"
#include "board/VirtualBoard.h"
#include "support/BoardProcess.h"
#include "target/RamLoaderProtocol.h"
#include "target/RomBootloaderProtocol.h"
#include "target/WireFormat.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSerialPort>
#include <QThread>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int ReplyTimeoutMs = 10000; // a reply that must come (generous: loaded machine, sanitizers)
constexpr int SilenceMs = 1000;       // how long a reply that must not come is awaited
constexpr int ExitTimeoutMs = 15000;

using Rom = RomBootloaderProtocol;
using Loader = RamLoaderProtocol;

// The host end of the line: raw 8N1, every wait bounded in poll().
class TestHost
{
public:
    // Closing here also covers the tests that end a host by leaving a scope, and a QVERIFY that
    // returns early, so the board sees the close in those cases too.
    ~TestHost() { close(); }

    // Opens the terminal raw at 9600 baud, the rate at which the tests begin talking to the board.
    // On failure after the open the descriptor stays in m_fd, and close() or the destructor
    // releases it.
    bool open(const QString &path)
    {
        // O_NONBLOCK makes read and write return EAGAIN instead of blocking, so the poll()
        // timeouts alone decide how long a call lasts. O_NOCTTY keeps the terminal from becoming
        // the controlling terminal of the test, and O_CLOEXEC keeps a program started later from
        // inheriting the descriptor and holding the port open after close().
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return false;
        struct termios settings {};
        if (::tcgetattr(m_fd, &settings) != 0)
            return false;
        ::cfmakeraw(&settings);
        // cfmakeraw() leaves these two flags alone. CLOCAL ignores the modem control lines and
        // CREAD enables receiving.
        settings.c_cflag |= CLOCAL | CREAD;
        ::cfsetispeed(&settings, B9600);
        ::cfsetospeed(&settings, B9600);
        return ::tcsetattr(m_fd, TCSANOW, &settings) == 0;
    }

    // May be called more than once: tests call it to end the session, and the destructor calls it
    // again. Bytes already collected in m_pending stay readable afterwards.
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // The rate is a plain number, so a rate such as 86400, for which termios has no B constant,
    // can be asked for. There is no wait here for bytes already written; a caller that needs them
    // to leave at the old rate must wait first, as playScript() does.
    bool setRate(int baud) { return TerminalRate::setRate(m_fd, baud); }

    // Writes everything, reading (and keeping) what the board sends meanwhile.
    bool write(const QByteArray &bytes)
    {
        // One deadline covers the whole write, however many pieces the terminal takes it in.
        QDeadlineTimer deadline(ReplyTimeoutMs);
        int done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                // A short write is normal on a non-blocking descriptor; the next round goes on
                // behind the bytes already taken.
                done += int(n);
                continue;
            }
            // EAGAIN (the terminal's buffer is full) and EINTR (a signal came in) are no failures;
            // both go on to the poll below.
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (deadline.hasExpired())
                return false;
            // Waits for both directions. If it waited for room alone, a board stuck on sending its
            // replies might stop reading, and the two ends would wait for each other.
            struct pollfd fd = {m_fd, POLLOUT | POLLIN, 0};
            ::poll(&fd, 1, int(deadline.remainingTime()));
            // Input is collected before the hang-up check, so bytes that the board sent just
            // before it went away are kept even though the write then fails.
            if (fd.revents & POLLIN)
                collect();
            if (fd.revents & (POLLHUP | POLLERR))
                return false;
        }
        return true;
    }

    // Up to count bytes, waiting at most timeoutMs for them.
    QByteArray read(int count, int timeoutMs)
    {
        // Bytes kept from earlier calls are used first, and the terminal is polled only while they
        // do not suffice. With a timeout of 0 the loop ends before it polls, so the call hands out
        // just what has been collected already.
        QDeadlineTimer deadline(timeoutMs);
        while (m_pending.size() < count && !m_hungUp) {
            const qint64 left = deadline.remainingTime();
            if (left <= 0)
                break;
            struct pollfd fd = {m_fd, POLLIN, 0};
            // A timeout and an interrupted poll both come back to the loop condition, where the
            // remaining time decides.
            if (::poll(&fd, 1, int(left)) <= 0)
                continue;
            // Input goes before the hang-up: when poll() reports both, the remaining bytes are
            // read first, and collect() notes the hang-up once its read finds the end.
            if (fd.revents & POLLIN)
                collect();
            else if (fd.revents & (POLLHUP | POLLERR))
                m_hungUp = true;
        }
        // The result is shorter than count after a timeout or a hang-up. Surplus bytes stay in
        // m_pending and come first in the next read, which is how playScript() notices a byte that
        // nobody asked for.
        const QByteArray out = m_pending.left(count);
        m_pending.remove(0, out.size());
        return out;
    }

    // Gives the hang-up up to 200 ms to show and returns sooner once it does. Bytes that arrive
    // meanwhile are thrown away, so call it when no further reply matters.
    bool hungUp()
    {
        read(1 << 20, 200);
        return m_hungUp;
    }

private:
    // Takes what one read() gives, at most 4096 bytes. More data makes the next poll() return at
    // once, so nothing is lost by not looping here. End of file, or an error other than EAGAIN and
    // EINTR, marks the line as hung up.
    void collect()
    {
        char buffer[4096];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0)
            m_pending.append(buffer, int(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            m_hungUp = true;
    }

    // -1 while no terminal is open.
    int m_fd = -1;
    // Bytes received but not yet handed out by read(), in order of arrival. Both write() and
    // read() add to it.
    QByteArray m_pending;
    // Once set it stays set for the life of the object, and read() then returns what is pending
    // without waiting.
    bool m_hungUp = false;
};

// One exchange of a script: what the host sends and what the board must answer. playScript() plays
// it, and logOf() derives from the same steps what the board should have logged.
struct Step
{
    // Key for the overrides and the stop in playScript(). A trailing number tells repeated steps
    // apart and is cut off for the log, so P0 and P1 both count as P.
    QString name;
    QByteArray send;
    // Left empty, playScript() neither waits nor checks for silence, unless the step is also named
    // in its overrides.
    QByteArray reply;
    int switchTo = 0; // after sending: wait the command's wire time, then switch the host's rate
};

// Makes bytes that depend on position and seed. The factor 7 is odd, so 256 neighbours within one
// block hold 256 different values, and the i >> 8 term keeps the next 256 bytes from repeating
// them. With seed 2, byte 0 is 62 and byte 256 is (1792 + 62 + 1) & 0xFF = 63, so swapped blocks
// or a wrong read address show up.
QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed * 31 + (i >> 8)) & 0xFF);
    return bytes;
}

QByteArray syncBurst()
{
    return QByteArray(Rom::SyncBurstLength, char(0));
}

// A whole programming run as the programmer performs it, with the replies a sound board
// gives: sync, [rate, CR], load, read-back, start, identify, erase, address and blocks,
// address and reads, run.
QVector<Step> standardScript(int rate, const QByteArray &loader, const QByteArray &program, int reads)
{
    // Step names matter beyond the messages: the fault rows override replies by these names, and
    // logOf() turns them into the board's log entries.
    QVector<Step> steps;
    steps.append({QStringLiteral("sync"), syncBurst(), Rom::prompt()});
    // A rate of 0 leaves out both steps, and the whole run stays at 9600. The B command itself
    // gets no answer; the prompt for the CR, sent at the new rate, is what shows that both ends
    // have switched.
    if (rate) {
        steps.append({QStringLiteral("B"), Rom::baudRateCommand(quint32(rate)), QByteArray(), rate});
        steps.append({QStringLiteral("CR"), QByteArray(1, Rom::PromptRequest), Rom::prompt()});
    }
    // The load is answered twice, first for the command and then for the data, so it takes two
    // steps. The data must not be sent before the first answer has been checked.
    steps.append({QStringLiteral("L"), Rom::loadCommand(0, quint32(loader.size())), QByteArray(1, Rom::CmdLoad)});
    steps.append({QStringLiteral("Ldata"), loader, QByteArray(1, Rom::AckDone)});
    // Reads back whole groups of 8 bytes, so the loader's size should be a multiple of 8; a
    // remainder would be loaded but not compared. A loader of 64 bytes gives Y0 to Y7, each
    // answered by the command byte, 8 data bytes and the final acknowledgement.
    for (int k = 0; k < loader.size() / 8; ++k) {
        steps.append({QStringLiteral("Y%1").arg(k), Rom::readCommand(quint32(8 * k), 8),
                      QByteArray(1, Rom::CmdRead) + loader.mid(8 * k, 8) + QByteArray(1, Rom::AckDone)});
    }
    steps.append({QStringLiteral("R"), Rom::runCommand(0), QByteArray(1, Rom::CmdRun)});
    steps.append({QStringLiteral("I"), QByteArray(1, Loader::CmdIdentify), Loader::identity()});
    steps.append({QStringLiteral("E"), QByteArray(1, Loader::CmdErase), Loader::expectedEraseReport()});
    steps.append({QStringLiteral("A0"), Loader::addressCommand(Loader::FlashBase), QByteArray(1, Loader::AddressAck)});
    // The address is sent once, and each block moves it on in the board. Only whole blocks are
    // sent: a program of two blocks gives P0 and P1, and a partial block at the end would be left
    // out.
    for (int k = 0; k < program.size() / Loader::BlockSize; ++k) {
        const QByteArray block = program.mid(k * Loader::BlockSize, Loader::BlockSize);
        steps.append({QStringLiteral("P%1").arg(k), Loader::blockFrame(block), QByteArray(1, char(Loader::blockChecksum(block)))});
    }
    // Programming has moved the address behind the last block, so it is set back before the reads
    // start again at the beginning of flash.
    steps.append({QStringLiteral("A1"), Loader::addressCommand(Loader::FlashBase), QByteArray(1, Loader::AddressAck)});
    // Reads past the program must find erased flash, which reads 0xFF. With 512 bytes of program
    // and 70 reads of 8 bytes, V64 to V69 expect nothing but 0xFF.
    const QByteArray erased = program + QByteArray(reads * Loader::ReadSize, char(0xFF));
    for (int r = 0; r < reads; ++r)
        steps.append({QStringLiteral("V%1").arg(r), QByteArray(1, Loader::CmdVerify), erased.mid(r * Loader::ReadSize, Loader::ReadSize)});
    steps.append({QStringLiteral("RUN"), QByteArray(1, Loader::CmdRun), QByteArray(1, Loader::CmdRun)});
    return steps;
}

// Gives the command log that a board should report after these steps, for a run in which every
// command was accepted. Refused commands are not filtered out here.
QStringList logOf(const QVector<Step> &steps)
{
    QStringList log;
    for (const Step &step : steps) {
        // The loader's data belongs to the L command before it and is not a command of its own.
        if (step.name == QLatin1String("Ldata"))
            continue;
        QString name = step.name;
        // Cuts the whole number, so V69 becomes V. The size check keeps at least one character of
        // the name.
        while (name.size() > 1 && name.back().isDigit())
            name.chop(1);
        log.append(name);
    }
    return log;
}

// Plays the steps; a step named in `replies` must get that reply instead (empty: no reply at
// all). Stops after the step named `stopAfter`. An empty result means every reply was right.
QString playScript(TestHost &host, const QVector<Step> &steps, const QVariantMap &replies = {},
                   const QString &stopAfter = QString())
{
    // The first wrong step ends the run, because later replies would be out of step and would hide
    // the cause.
    for (const Step &step : steps) {
        if (!host.write(step.send))
            return QStringLiteral("step %1: write failed").arg(step.name);
        // The wait is reckoned at 9600 because the command that asks for a switch goes out at the
        // rate the run started with. Five bytes of 10 bits take about 5.2 ms, to which 5 ms are
        // added.
        if (step.switchTo) {
            // A real host waits until its command has left the wire before it switches.
            QThread::msleep(quint32(WireFormat::wireTimeMs(step.send.size(), 9600) + 5));
            if (!host.setRate(step.switchTo))
                return QStringLiteral("step %1: cannot set the host's rate").arg(step.name);
        }
        // Whether a step is overridden is kept apart from what it expects, because an empty reply
        // means two things: not checked for an ordinary step, and silence that must be proved for
        // an overridden one.
        const bool overridden = replies.contains(step.name);
        const QByteArray expected = overridden ? replies.value(step.name).toByteArray() : step.reply;
        // Stays empty for an ordinary step without a reply, so the comparison below passes. A byte
        // that the board sends all the same is not lost; it turns up in front of the next reply
        // and fails that step.
        QByteArray got;
        // Reads exactly as many bytes as are expected. An override with extra bytes must therefore
        // list them all, or the rest would spill into the following step.
        if (!expected.isEmpty())
            got = host.read(expected.size(), ReplyTimeoutMs);
        else if (overridden)
            got = host.read(1, SilenceMs);
        if (got != expected) {
            return QStringLiteral("step %1: expected %2, got %3")
                .arg(step.name, QString::fromLatin1(expected.toHex(' ')), QString::fromLatin1(got.toHex(' ')));
        }
        // With the default empty name no step matches and the script runs to its end.
        if (step.name == stopAfter)
            break;
    }
    return QString();
}

QString boardExe()
{
    // The path comes from the build as a macro, which must expand to a string literal for
    // QStringLiteral to accept it.
    return QStringLiteral(VELKORA_BOARD_EXE);
}

// Inverts all eight bits of one byte, so the result differs from the original whatever that byte
// was. The array is a copy, and index must lie within it.
QByteArray flipped(QByteArray bytes, int index)
{
    bytes[index] = char(bytes.at(index) ^ 0xFF);
    return bytes;
}

// Holds the board process still (SIGSTOP) until the object goes, so that it reads late: once it
// goes on, everything written meanwhile comes in one read.
class HeldBoard
{
public:
    // The check for a positive pid matters: kill() with 0 would stop the test's own process group,
    // and with -1 every process it may signal. Callers must look at held() before they rely on the
    // stop.
    explicit HeldBoard(qint64 pid)
        : m_pid(pid_t(pid))
    {
        m_held = m_pid > 0 && ::kill(m_pid, SIGSTOP) == 0 && stopped();
    }
    // The process is continued even if the stop was never confirmed, since the signal may still
    // have taken effect. A board left stopped could not end, and the test would then wait for its
    // exit in vain.
    ~HeldBoard()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGCONT);
    }
    bool held() const { return m_held; }

private:
    // The signal takes effect asynchronously: wait (bounded) until the process shows as stopped.
    bool stopped() const
    {
        QDeadlineTimer deadline(ReplyTimeoutMs);
        while (!deadline.hasExpired()) {
            // Opened anew in each round, so that every look gets the current state from the
            // kernel.
            QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
            // There is no such entry once the process is gone, and waiting longer would not help.
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            const QByteArray line = stat.readAll();
            // The state letter follows the program name, which stands in parentheses and may
            // itself contain spaces or parentheses. In "123 (a b) T 1" the last ')' is therefore
            // the sure mark, and the letter stands two characters behind it.
            const int close = line.lastIndexOf(')');
            if (close > 0 && line.mid(close + 2, 1) == "T")
                return true;
            QThread::msleep(1);
        }
        return false;
    }

    pid_t m_pid;
    // True only when the signal was sent and the process was then seen stopped.
    bool m_held = false;
};

bool waitForStderr(const BoardProcess &board, const QByteArray &text, int timeoutMs)
{
    // Searches all that standardError() returns each time, so the text need not be new: a message
    // already printed counts at once.
    QDeadlineTimer deadline(timeoutMs);
    while (!board.standardError().contains(text)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace

// Most tests follow one pattern: start a board process of their own, talk to it over its terminal,
// let it exit, then compare its log, report or flash dump with what was sent. The exit comes
// before the final checks, so they see the finished result.
class tst_VirtualBoard : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots and pairs a test with its table by name: fullExchange_data()
    // supplies the rows for fullExchange(). Renaming one without the other would leave the test
    // without its data.
    void help();
    void badCommandLine_data();
    void badCommandLine();
    void fullExchange_data();
    void fullExchange();
    void norWithoutErase();
    void hostThatDoesNotSwitch();
    void faults_data();
    void faults();
    void refusedAndUnknownInput();
    void randomInput_data();
    void randomInput();
    void onceEndsWhenHostCloses();
    void lastBytesBeforeCloseKeepTheirRate();
    void lateReadAtRateChange_data();
    void lateReadAtRateChange();
    void closeResetsWithoutOnce();
    void flashDumpRoundTrip();
    void linkFollowsTheTerminal();
    void paceTakesWireTime_data();
    void paceTakesWireTime();
    void stopEndsAHeldReply();
    void adapterHandsOverFullPackets();
    void receiverOverrun_data();
    void receiverOverrun();
    void qtSerialPortHost();
};

void tst_VirtualBoard::help()
{
    QProcess process;
    // Uses a bare QProcess instead of BoardProcess, since this call prints text and ends.
    process.start(boardExe(), {QStringLiteral("--help")});
    QVERIFY(process.waitForFinished(ExitTimeoutMs));
    QCOMPARE(process.exitCode(), 0);
    const QString help = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QStringList needed = {"--link", "--once", "--pace", "--latency", "--rx-fifo", "lostBytes", "mostReadsHeld", "--erase-ms", "0xA5", "--flash", "--dump", "--report", "--fault",
                                "1986BOOTUART", "0D 0A 3E", "NOR", "termios2", "commandLog", "garbled"};
    for (const QString &text : needed)
        QVERIFY2(help.contains(text), qPrintable(text));
    // Walks over all faults by number, so a fault added to FaultSet without a mention in the help
    // makes this test fail.
    for (int i = 0; i < FaultSet::FaultCount; ++i)
        QVERIFY2(help.contains(FaultSet::name(FaultSet::Fault(i))), qPrintable(FaultSet::name(FaultSet::Fault(i))));
}

void tst_VirtualBoard::badCommandLine_data()
{
    // Each row pairs arguments that must be turned down with a part of the message that must
    // appear on standard error.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown fault") << QStringList{"--fault", "bad-weather"} << "unknown fault";
    QTest::newRow("fault without its argument") << QStringList{"--fault", "bad-checksum"} << "needs an argument";
    QTest::newRow("missing flash file") << QStringList{"--flash", "/nonexistent/flash.bin"} << "cannot read flash image";
    QTest::newRow("positional argument") << QStringList{"extra"} << "unexpected argument";
    QTest::newRow("negative latency") << QStringList{"--latency", "-1"} << "bad --latency value";
    QTest::newRow("latency not a number") << QStringList{"--latency", "1ms"} << "bad --latency value";
    QTest::newRow("receiver of no byte") << QStringList{"--rx-fifo", "0"} << "bad --rx-fifo value";
    QTest::newRow("receiver size not a number") << QStringList{"--rx-fifo", "16B"} << "bad --rx-fifo value";
    QTest::newRow("erase time not a number") << QStringList{"--erase-ms", "3s"} << "bad --erase-ms value";
    // The fault's first argument is there and the second is missing, which must be noticed
    // separately from a fault with no argument at all.
    QTest::newRow("read late without its duration") << QStringList{"--fault", "read-late:2"} << "bad duration";
}

void tst_VirtualBoard::badCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QProcess process;
    process.start(boardExe(), arguments);
    QVERIFY(process.waitForFinished(ExitTimeoutMs));
    // Checked before the code, because the exit code means nothing after a crash.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(process.readAllStandardOutput().isEmpty()); // no terminal offered
    QVERIFY(QString::fromLocal8Bit(process.readAllStandardError()).contains(message));
}

void tst_VirtualBoard::fullExchange_data()
{
    QTest::addColumn<int>("rate");
    // 0 stands for no rate change: standardScript() then leaves out the B and CR steps.
    QTest::newRow("9600, no rate change") << 0;
    QTest::newRow("14400") << 14400;
    QTest::newRow("86400 (custom rate)") << 86400;
    QTest::newRow("115200") << 115200;
    QTest::newRow("230400") << 230400;
}

// Plays a whole run and then checks it from four sides: the replies, the command log, the byte
// counts per rate and the final flash contents.
void tst_VirtualBoard::fullExchange()
{
    QFETCH(int, rate);
    BoardProcess board(boardExe(), {QStringLiteral("--once")});
    QVERIFY(board.start());
    TestHost host;
    QVERIFY(host.open(board.ptyPath()));

    const QByteArray loader = pattern(64, 1);
    const QByteArray program = pattern(2 * Loader::BlockSize, 2);
    const QVector<Step> steps = standardScript(rate, loader, program, 70); // reads run past the program
    const QString failure = playScript(host, steps);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // With --once the board ends when the host closes the port, so the close must come before the
    // wait.
    host.close();
    QVERIFY(board.waitForExit(ExitTimeoutMs));
    QCOMPARE(board.exitCode(), 0);

    QCOMPARE(board.commandLog(), logOf(steps));
    const QJsonObject report = board.report();
    QCOMPARE(report.value("commands").toInt(), logOf(steps).size());
    // These first sum up the whole script. What crossed at 9600 is taken off below, which leaves
    // the traffic at the new rate.
    qint64 fastIn = 0;
    qint64 fastOut = 0;
    for (const Step &step : steps) {
        fastIn += step.send.size();
        fastOut += step.reply.size();
    }
    // The sync burst and the B command cross at 9600: 15 + 5 = 20 bytes with a rate change, 15
    // without. The CR already belongs to the new rate, and of the replies only the first prompt, 3
    // bytes, is slow.
    const int slowIn = Rom::SyncBurstLength + (rate ? Rom::BaudRateCommandLength : 0);
    fastIn -= slowIn;
    fastOut -= Rom::PromptLength;
    const QJsonArray rates = report.value("rates").toArray();
    // The report has one entry for each rate used, in order of use.
    QCOMPARE(rates.size(), rate ? 2 : 1);
    const QJsonObject first = rates.at(0).toObject();
    QCOMPARE(first.value("baud").toInt(), 9600);
    // Without a rate change there is a single entry, so the slow and the fast share are added
    // together again.
    QCOMPARE(qint64(first.value("hostToBoard").toDouble()), rate ? qint64(slowIn) : slowIn + fastIn);
    QCOMPARE(qint64(first.value("boardToHost").toDouble()), rate ? qint64(Rom::PromptLength) : Rom::PromptLength + fastOut);
    if (rate) {
        const QJsonObject second = rates.at(1).toObject();
        QCOMPARE(second.value("baud").toInt(), rate);
        QCOMPARE(qint64(second.value("hostToBoard").toDouble()), fastIn);
        QCOMPARE(qint64(second.value("boardToHost").toDouble()), fastOut);
    }
    QVERIFY(board.standardError().contains("commands served"));
    // The dump covers the whole flash, so it also shows that nothing was written behind the
    // program.
    QCOMPARE(board.dump(), program + QByteArray(Loader::FlashSize - program.size(), char(0xFF)));
}

void tst_VirtualBoard::norWithoutErase()
{
    QTemporaryDir dir;
    const QString flashFile = dir.filePath(QStringLiteral("flash.bin"));
    {
        // The inner scope closes the file, which flushes it, before the board starts and reads it.
        QFile file(flashFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(Loader::BlockSize, char(0xF0)));
    }
    BoardProcess board(boardExe(), {QStringLiteral("--once"), QStringLiteral("--flash"), flashFile});
    QVERIFY(board.start());
    TestHost host;
    QVERIFY(host.open(board.ptyPath()));

    const QByteArray data(Loader::BlockSize, char(0x3C));
    const QByteArray address = Loader::addressCommand(Loader::FlashBase);
    // There is no erase step, so the block meets the 0xF0 bytes from the file. A read or a block
    // moves the address, so it is sent again before each step that must start at the beginning of
    // flash.
    const QVector<Step> steps = {
        {"sync", syncBurst(), Rom::prompt()},
        {"L", Rom::loadCommand(0, 8), "L"},
        {"Ldata", pattern(8, 3), "K"},
        {"R", Rom::runCommand(0), "R"},
        {"A", address, "\x08"},
        {"V", "V", QByteArray(8, char(0xF0))},
        {"A", address, "\x08"},
        // The checksum is that of the data sent, whatever the flash made of it.
        {"P", Loader::blockFrame(data), QByteArray(1, char(Loader::blockChecksum(data)))},
        {"A", address, "\x08"},
        {"V", "V", QByteArray(8, char(0x30))}, // 0xF0 AND 0x3C
    };
    const QString failure = playScript(host, steps);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    host.close();
    QVERIFY(board.waitForExit(ExitTimeoutMs));
    // The image file holds one block only; the flash behind it must read as erased.
    QCOMPARE(board.dump(), QByteArray(Loader::BlockSize, char(0x30)) + QByteArray(Loader::FlashSize - Loader::BlockSize, char(0xFF)));
}

// Checks both halves of a rate mismatch: the CR sent at the wrong rate is neither answered nor
// logged, and the board still serves once the host has followed.
void tst_VirtualBoard::hostThatDoesNotSwitch()
{
    BoardProcess board(boardExe(), {QStringLiteral("--once")});
    QVERIFY(board.start());
    TestHost host;
    QVERIFY(host.open(board.ptyPath()));
    QVERIFY(host.write(syncBurst()));
    QCOMPARE(host.read(3, ReplyTimeoutMs), Rom::prompt());
    QVERIFY(host.write(Rom::baudRateCommand(115200)));
    // The host stays at 9600: its CR reaches the board at 115200 garbled.
    QVERIFY(host.write(QByteArray(1, Rom::PromptRequest)));
    QCOMPARE(host.read(1, SilenceMs), QByteArray());
    QVERIFY(waitForStderr(board, "garbled", ReplyTimeoutMs));
    // Once it follows, the board answers.
    QVERIFY(host.setRate(115200));
    QVERIFY(host.write(QByteArray(1, Rom::PromptRequest)));
    QCOMPARE(host.read(3, ReplyTimeoutMs), Rom::prompt());
    host.close();
    QVERIFY(board.waitForExit(ExitTimeoutMs));
    // Two CR bytes were sent but one is logged, since the garbled one never became a command.
    QCOMPARE(board.commandLog(), QStringList({"sync", "B", "CR"}));
}

void tst_VirtualBoard::faults_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QVariantMap>("replies"); // step name -> the reply that the fault gives
    QTest::addColumn<QString>("stopAfter");   // the run cannot go on after this step

    // faults() builds its script from the same sizes and seeds. Changing them here alone would
    // make the replies below wrong.
    const QByteArray loader = pattern(16, 4);
    const QByteArray program = pattern(2 * Loader::BlockSize, 5);
    const QByteArray block1 = program.mid(Loader::BlockSize, Loader::BlockSize);
    QByteArray identity = Loader::identity();
    // The fault spoils the twelfth byte of the identity and leaves its length as it was, so the
    // following steps stay aligned.
    identity[11] = 't';
    // The right reply to the second read-back, with the command byte at index 0, the data at 1 to
    // 8 and the acknowledgement at 9.
    const QByteArray y1 = QByteArray("Y") + loader.mid(8, 8) + "K";

    // An empty reply in this column is a demand for silence, which playScript() waits out.
    QTest::newRow("no-prompt") << QStringList{"no-prompt"} << QVariantMap{{"sync", QByteArray()}} << "sync";
    // The stray byte is listed together with the prompt, so all four bytes are consumed in this
    // step and the rest of the run is unaffected.
    QTest::newRow("stray-byte") << QStringList{"stray-byte"} << QVariantMap{{"sync", QByteArray("\x55\r\n>")}} << "";
    QTest::newRow("bad-prompt") << QStringList{"bad-prompt"} << QVariantMap{{"sync", QByteArray("\r\n?")}} << "";
    // The B step passes, as it has no reply in any case. The fault shows at the CR, which the host
    // sends at the new rate while the board still listens at 9600.
    QTest::newRow("ignore-rate") << QStringList{"ignore-rate"} << QVariantMap{{"CR", QByteArray()}} << "CR";
    QTest::newRow("bad-load-ack") << QStringList{"bad-load-ack"} << QVariantMap{{"L", QByteArray("l")}} << "";
    QTest::newRow("bad-load-done") << QStringList{"bad-load-done"} << QVariantMap{{"Ldata", QByteArray("k")}} << "";
    // Reads are counted from 0, so this one is Y1. Index 1 of its reply is the first data byte,
    // behind the command byte.
    QTest::newRow("ram-readback:1") << QStringList{"ram-readback:1"} << QVariantMap{{"Y1", flipped(y1, 1)}} << "";
    QTest::newRow("bad-run-ack") << QStringList{"bad-run-ack"} << QVariantMap{{"R", QByteArray("r")}} << "";
    QTest::newRow("bad-identity") << QStringList{"bad-identity"} << QVariantMap{{"I", identity}} << "";
    QTest::newRow("bad-erase-echo") << QStringList{"bad-erase-echo"}
                                    << QVariantMap{{"E", Loader::expectedEraseReport().replace(0, 1, "e")}} << "";
    QTest::newRow("bad-erase-address") << QStringList{"bad-erase-address"}
                                       << QVariantMap{{"E", Loader::eraseReport(0x08001000, 0xFFFFFFFF)}} << "";
    QTest::newRow("bad-erase-word") << QStringList{"bad-erase-word"}
                                    << QVariantMap{{"E", Loader::eraseReport(0x08020000, 0x7FFFFFFF)}} << "";
    // Both address commands get the wrong answer, yet all other replies stay as usual, because the
    // address itself is still taken. The zero byte needs the constructor with a size: made from a
    // string literal, the array would be empty and would mean silence.
    QTest::newRow("bad-address-ack") << QStringList{"bad-address-ack"} << QVariantMap{{"A0", QByteArray(1, '\0')}, {"A1", QByteArray(1, '\0')}} << "";
    // Blocks are counted from 0, so this is the second one. The block is programmed correctly all
    // the same, and the reads after it expect the usual data.
    QTest::newRow("bad-checksum:1") << QStringList{"bad-checksum:1"}
                                    << QVariantMap{{"P1", QByteArray(1, char(Loader::blockChecksum(block1) + 1))}} << "";
    // 0x105 is 261, and 261 = 32 * 8 + 5, so the byte comes back in read V32 at index 5. This is
    // why the script needs more than 32 reads.
    QTest::newRow("bad-flash-byte:0x105") << QStringList{"bad-flash-byte:0x105"}
                                          << QVariantMap{{"V32", flipped(program.mid(0x100, 8), 5)}} << "";
    // Commands: sync 1, B 2, CR 3, L 4, Y 5.
    QTest::newRow("silent-from:5") << QStringList{"silent-from:5"} << QVariantMap{{"Y0", QByteArray()}} << "Y0";
    // Bytes: 15 zeros, 5 of 'B', 1 CR, then the 'L' command: the port goes in its 5th byte.
    QTest::newRow("port-gone:25") << QStringList{"port-gone:25"} << QVariantMap{{"L", QByteArray()}} << "L";
    // The unasked bytes follow the reply to that command and no other, and come in front of the
    // next reply (past a command without one: B), whatever answers it (the upload's end).
    QTest::newRow("trailing-byte:1") << QStringList{"trailing-byte:1"} << QVariantMap{{"CR", QByteArray("\xA5\r\n>")}} << "";
    // Counting on from Y0 as command 5 gives Y1 6, R 7, I 8, E 9, A0 10, P0 11 and P1 12. The byte
    // after L thus arrives before the K for the data, and the one after P1 before the reply to A1.
    // The two faults are given in reverse order, so their order must not matter.
    QTest::newRow("trailing-byte:4 and 12")
        << QStringList{"trailing-byte:12", "trailing-byte:4"}
        << QVariantMap{{"Ldata", QByteArray("\xA5K")}, {"A1", QByteArray("\xA5\x08")}}
        << "";
    // The B command gets no reply that a byte could follow, so the run must look as if there were
    // no fault.
    QTest::newRow("trailing-byte:2, a command without a reply") << QStringList{"trailing-byte:2"} << QVariantMap{} << "";
    QTest::newRow("noise:12:3") << QStringList{"noise:12:3"} << QVariantMap{{"A1", QByteArray("\xA5\xA5\xA5\x08")}} << "";
    // No reply after it: the bytes are never sent.
    QTest::newRow("noise:11:3, then silent")
        << QStringList{"noise:11:3", "silent-from:12"} << QVariantMap{{"P1", QByteArray()}} << "P1";
    // The second address command is answered wrongly and not taken: the reads go on past the program.
    QVariantMap notTaken {{"A1", QByteArray(1, '\0')}};
    // The address stays where programming left it, 512 bytes into flash. All 34 reads start there
    // and find erased bytes instead of the program.
    for (int r = 0; r < 34; ++r)
        notTaken.insert(QStringLiteral("V%1").arg(r), QByteArray(Loader::ReadSize, char(0xFF)));
    QTest::newRow("spoiled-address-ack:2") << QStringList{"spoiled-address-ack:2"} << notTaken << "";
    QTest::newRow("two faults") << QStringList{"bad-identity", "bad-checksum:0"}
                                << QVariantMap{{"I", identity},
                                               {"P0", QByteArray(1, char(Loader::blockChecksum(program.left(256)) + 1))}}
                                << "";
}

// Runs the standard script against a board with the row's faults and expects every reply to be the
// usual one except those the row names. That shows the fault does its own damage and no other.
void tst_VirtualBoard::faults()
{
    QFETCH(QStringList, faults);
    QFETCH(QVariantMap, replies);
    QFETCH(QString, stopAfter);

    QStringList arguments{QStringLiteral("--once")};
    for (const QString &fault : faults)
        arguments << QStringLiteral("--fault") << fault;
    BoardProcess board(boardExe(), arguments);
    QVERIFY(board.start());
    TestHost host;
    QVERIFY(host.open(board.ptyPath()));

    // 34 reads of 8 bytes cover 272 bytes, enough to reach the byte at 0x105 in the second block.
    const QVector<Step> steps = standardScript(57600, pattern(16, 4), pattern(2 * Loader::BlockSize, 5), 34);
    const QString failure = playScript(host, steps, replies, stopAfter);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // Here the board must end by itself while the host still holds its side open, so its exit is
    // awaited before the close.
    if (faults.first().startsWith(QLatin1String("port-gone"))) {
        QVERIFY(host.hungUp());
        QVERIFY(board.waitForExit(ExitTimeoutMs)); // with --once the board ends with its port
    }
    host.close();
    QVERIFY(board.waitForExit(ExitTimeoutMs));
    QCOMPARE(board.exitCode(), 0);
    // After an early stop the script has steps that were never sent, so its full log would not
    // match.
    if (stopAfter.isEmpty())
        QCOMPARE(board.commandLog(), logOf(steps)); // a wrong answer is still a command served
}

void tst_VirtualBoard::refusedAndUnknownInput()
{
    BoardProcess board(boardExe(), {QStringLiteral("--once")});
    QVERIFY(board.start());
    TestHost host;
    QVERIFY(host.open(board.ptyPath()));
    // This is the last block of flash. The first P fits exactly, and the block and the read after
    // it then lie past the end.
    const QByteArray address = Loader::addressCommand(Loader::FlashBase + Loader::FlashSize - Loader::BlockSize);
    const QVector<Step> steps = {
        {"sync", syncBurst(), Rom::prompt()},                                 // offsets 0-14
        {"unknown", "Q", QByteArray()},                                       // 15
        {"load past RAM", Rom::loadCommand(Rom::RamSize - 8, 16), QByteArray()}, // 16
        {"read below RAM", QByteArray("Y") + WireFormat::le32(Rom::RamBase - 8) + WireFormat::le32(8), QByteArray()},
        {"run outside RAM", QByteArray("R") + WireFormat::le32(0x30000000), QByteArray()},
        {"rate zero", Rom::baudRateCommand(0), QByteArray()},
        {"CR", "\r", Rom::prompt()}, // still serving, still at 9600
        {"L", Rom::loadCommand(0, 8), "L"},
        {"Ldata", pattern(8, 6), "K"},
        {"R", Rom::runCommand(0), "R"},
        {"address past flash", Loader::addressCommand(Loader::FlashEnd), QByteArray()},
        {"A", address, "\x08"},
        {"P", Loader::blockFrame(QByteArray(256, char(1))), QByteArray(1, '\0')},
        {"block past flash", Loader::blockFrame(QByteArray(256, char(1))), QByteArray()},
        {"read past flash", "V", QByteArray()},
    };
    // playScript() does not check a step that merely has an empty reply. Naming such steps here
    // turns each into a real check for silence, at the price of about one second for each of the
    // eight.
    QVariantMap silent;
    for (const Step &step : steps) {
        if (step.reply.isEmpty())
            silent.insert(step.name, QByteArray());
    }
    const QString failure = playScript(host, steps, silent);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    host.close();
    QVERIFY(board.waitForExit(ExitTimeoutMs));
    QCOMPARE(board.exitCode(), 0);
    const QByteArray log = board.standardError();
    // 51 is the hexadecimal code of the Q sent right after the 15 zeros.
    QVERIFY2(log.contains("unknown command byte(s) ignored at offset 15: 51"), log.constData());
    // The offsets follow from the lengths: load and read commands have 9 bytes and a run command
    // has 5, which gives 16, 25, 34 and 39. They match only if the board consumes a refused
    // command whole, arguments included.
    QVERIFY(log.contains("refused load command at offset 16"));
    QVERIFY(log.contains("refused read command at offset 25"));
    QVERIFY(log.contains("refused run command at offset 34"));
    QVERIFY(log.contains("refused rate command at offset 39"));
    QVERIFY(log.contains("refused address command"));
    QVERIFY(log.contains("refused block"));
    QVERIFY(log.contains("refused read at offset"));
    // Refused and unknown input leaves no entry; what remains are the commands that were carried
    // out.
    QCOMPARE(board.commandLog(), QStringList({"sync", "CR", "L", "R", "A", "P"}));
}

void tst_VirtualBoard::randomInput_data()
{
    QTest::addColumn<bool>("inLoader");
    QTest::addColumn<quint32>("seed");
    // The u suffix is needed, because a row's value must have exactly the type of its column, here
    // quint32.
    QTest::newRow("ROM boot loader") << false << 1u;
    QTest::newRow("ROM boot loader, other bytes") << false << 2u;
    QTest::newRow("RAM loader") << true << 3u;
}

// Sends 64 KiB of arbitrary bytes and expects nothing of the replies. What counts is that the
// board survives, still stops in order and still writes its report.
void tst_VirtualBoard::randomInput()
{
    QFETCH(bool, inLoader);
    QFETCH(quint32, seed);
    BoardProcess board(boardExe());
    QVERIFY(board.start());
    TestHost host;
    QVERIFY(host.open(board.ptyPath()));
    // Loads and starts a small loader first, so that the random bytes meet the second protocol
    // instead of the boot loader's.
    if (inLoader) {
        const QVector<Step> steps = {{"sync", syncBurst(), Rom::prompt()},
                                     {"L", Rom::loadCommand(0, 8), "L"},
                                     {"Ldata", pattern(8, 7), "K"},
                                     {"R", Rom::runCommand(0), "R"}};
        const QString failure = playScript(host, steps);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    // The seed is fixed, so a failing row sends the same bytes again in the next run.
    QRandomGenerator random(seed);
    for (int chunk = 0; chunk < 64; ++chunk) {
        QByteArray bytes(1024, Qt::Uninitialized);
        for (char &c : bytes)
            c = char(random.bounded(256));
        QVERIFY(host.write(bytes));
        host.read(1 << 20, 0); // keep the board's replies flowing
    }
    QVERIFY(board.stop(ExitTimeoutMs));
    QCOMPARE(board.exitCode(), 0); // a sanitizer finding would exit with 86
    QVERIFY(board.standardError().contains("unknown command byte"));
    QVERIFY(board.report().contains("commandLog"));
}

void tst_VirtualBoard::onceEndsWhenHostCloses()
{
    BoardProcess board(boardExe(), {QStringLiteral("--once")});
    QVERIFY(board.start());
    {
        // The host lives in this scope only; its destructor makes the close that the board must
        // notice.
        TestHost host;
        QVERIFY(host.open(board.ptyPath()));
        QVERIFY(host.write(syncBurst()));
        QCOMPARE(host.read(3, ReplyTimeoutMs), Rom::prompt());
        // Still serving while the host keeps the port open.
        QVERIFY(!board.waitForExit(300));
    }
    QVERIFY(board.waitForExit(ExitTimeoutMs));
    QCOMPARE(board.exitCode(), 0);
    QCOMPARE(board.commandLog(), QStringList({"sync"}));
    QVERIFY(board.standardError().contains("the host closed the port"));
}

void tst_VirtualBoard::lastBytesBeforeCloseKeepTheirRate()
{
    // Closing a serial port restores its old line settings right after the last write; the
    // board may read that last byte only after the restore. It was sent at the rate in force.
    BoardProcess board(boardExe(), {QStringLiteral("--once")});
    QVERIFY(board.start());
    {
        TestHost host;
        QVERIFY(host.open(board.ptyPath()));
        QVERIFY(host.write(syncBurst()));
        QCOMPARE(host.read(3, ReplyTimeoutMs), Rom::prompt());
        QVERIFY(host.write(Rom::baudRateCommand(115200)));
        // Gives the five bytes of the rate command, about 5.2 ms at 9600, time to pass before the
        // host switches.
        QThread::msleep(10);
        QVERIFY(host.setRate(115200));
        QVERIFY(host.write(QByteArray(1, Rom::PromptRequest)));
        QCOMPARE(host.read(3, ReplyTimeoutMs), Rom::prompt());
        QVERIFY(host.write(QByteArray(1, Rom::PromptRequest)));
        // Imitates a port class that restores the old settings on closing. There is no pause after
        // the last CR on purpose, so the change may overtake the board's read.
        QVERIFY(host.setRate(9600));
    }
    QVERIFY(board.waitForExit(ExitTimeoutMs));
    // The second CR counts only if the board judged it by the rate it was sent with.
    QCOMPARE(board.commandLog(), QStringList({"sync", "B", "CR", "CR"}));
    // Only the prompt that answers the last CR meets the host's old rate on its way back.
    QVERIFY2(!board.standardError().contains("bytes from offset"), board.standardError().constData());
}

void tst_VirtualBoard::lateReadAtRateChange_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("beforeRate"); // what the host wrote before its rate command
    QTest::addColumn<bool>("hostSwitches");
    QTest::addColumn<bool>("answered");         // the CR after the switch gets the prompt

    QTest::newRow("host switches") << QStringList() << QByteArray() << true << true;
    // The prompt reached the host while its next burst was already on its way.
    QTest::newRow("a zero burst before the rate command") << QStringList() << syncBurst() << true << true;
    QTest::newRow("board ignores the rate") << QStringList{"--fault", "ignore-rate"} << QByteArray() << true << false;
    // The mirror image of the row before: here the board moves to 230400 while the CR still comes
    // at 9600.
    QTest::newRow("host does not switch") << QStringList() << QByteArray() << false << false;
}

void tst_VirtualBoard::lateReadAtRateChange()
{
    // Bytes cross a real line at the rate they were sent with, however late the board reads
    // them: the rate command (and what came before it) at the old rate, the CR at the host's.
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, beforeRate);
    QFETCH(bool, hostSwitches);
    QFETCH(bool, answered);
    BoardProcess board(boardExe(), QStringList{QStringLiteral("--once")} + arguments);
    QVERIFY(board.start());
    TestHost host;
    QVERIFY(host.open(board.ptyPath()));
    QVERIFY(host.write(syncBurst()));
    QCOMPARE(host.read(3, ReplyTimeoutMs), Rom::prompt());
    {
        // The terminal's buffer takes the writes while the board stands still. Leaving this scope
        // continues the board, which then finds the old rate's bytes, the change and the CR all
        // waiting for it.
        HeldBoard held(board.processId());
        QVERIFY(held.held());
        QVERIFY(host.write(beforeRate + Rom::baudRateCommand(230400)));
        if (hostSwitches)
            QVERIFY(host.setRate(230400));
        QVERIFY(host.write(QByteArray(1, Rom::PromptRequest)));
    }
    if (answered) {
        QCOMPARE(host.read(3, ReplyTimeoutMs), Rom::prompt());
    } else {
        QCOMPARE(host.read(1, SilenceMs), QByteArray());
        // A count of 1 shows that the rate command, sent at the old rate, was still understood.
        QVERIFY(waitForStderr(board, "1 bytes from offset", ReplyTimeoutMs)); // the CR alone
    }
    host.close();
    QVERIFY(board.waitForExit(ExitTimeoutMs));
    // The row with the extra zero burst expects the same log, so those zeros must not count as a
    // second sync.
    QCOMPARE(board.commandLog(), answered ? QStringList({"sync", "B", "CR"}) : QStringList({"sync", "B"}));
    const QByteArray log = board.standardError();
    if (answered)
        QVERIFY2(!log.contains("garbled") && !log.contains("unknown command"), log.constData());
}

void tst_VirtualBoard::closeResetsWithoutOnce()
{
    // Without --once the board outlives its host and must be ended with stop().
    BoardProcess board(boardExe());
    QVERIFY(board.start());
    // Each run uses a new host, which opens at 9600. The second sync therefore succeeds only if
    // the board has given up the 115200 of the first run.
    for (int run = 0; run < 2; ++run) {
        TestHost host;
        QVERIFY(host.open(board.ptyPath()));
        const QVector<Step> steps = standardScript(115200, pattern(8, 8), pattern(Loader::BlockSize, 9), 1);
        const QString failure = playScript(host, steps);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        host.close();
        // The board notices the close and starts over with its ROM boot loader at 9600.
        QVERIFY(waitForStderr(board, QByteArray("the board resets"), ReplyTimeoutMs));
        if (run == 0)
            QVERIFY(board.standardError().count("the board resets") == 1);
    }
    QVERIFY(board.stop(ExitTimeoutMs));
    QCOMPARE(board.exitCode(), 0);
    // The log spans both sessions; a reset does not clear it.
    QCOMPARE(board.commandLog().count(QStringLiteral("sync")), 2);
}

void tst_VirtualBoard::flashDumpRoundTrip()
{
    QTemporaryDir dir;
    const QString flashFile = dir.filePath(QStringLiteral("flash.bin"));
    // The image fills the whole flash, so the dump can be compared without any padding. The fixed
    // seed below makes it the same in every run.
    QByteArray image(Loader::FlashSize, Qt::Uninitialized);
    QRandomGenerator random(42);
    for (char &c : image)
        c = char(random.bounded(256));
    {
        QFile file(flashFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(image);
    }
    BoardProcess board(boardExe(), {QStringLiteral("--flash"), flashFile});
    QVERIFY(board.start());
    QVERIFY(board.stop(ExitTimeoutMs));
    QCOMPARE(board.exitCode(), 0);
    QCOMPARE(board.dump(), image);
    // Nothing crossed the line: the report says so.
    const QJsonObject report = board.report();
    QCOMPARE(report.value("commands").toInt(), 0);
    QCOMPARE(report.value("rates").toArray().size(), 1);
    // The default of -1 keeps a missing field from passing as a count of zero.
    QCOMPARE(report.value("rates").toArray().at(0).toObject().value("hostToBoard").toInt(-1), 0);
}

// The link must lead to the terminal while the board runs, work as a path for the host, and be
// gone after the stop.
void tst_VirtualBoard::linkFollowsTheTerminal()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("velkora-link"));
    BoardProcess board(boardExe(), {QStringLiteral("--link"), link});
    QVERIFY(board.start());
    QCOMPARE(QFileInfo(link).symLinkTarget(), board.ptyPath());
    TestHost host;
    QVERIFY(host.open(link));
    QVERIFY(host.write(syncBurst()));
    QCOMPARE(host.read(3, ReplyTimeoutMs), Rom::prompt());
    QVERIFY(board.stop(ExitTimeoutMs));
    // Asks for the link itself. exists() follows links and would also be false for one left behind
    // that points to a vanished terminal.
    QVERIFY(!QFileInfo(link).isSymLink());
}

void tst_VirtualBoard::paceTakesWireTime_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("minimumMs");
    // 481 bytes at 9600 baud, 10 bits each: about 500 ms on a real wire.
    QTest::newRow("paced") << QStringList{"--pace"} << 450;
    // The latency is given in microseconds. The minimum is the 450 ms of the first row, which
    // leaves some room below the wire time, plus the 300 ms of the held reply.
    QTest::newRow("paced, replies held 300 ms") << QStringList{"--pace", "--latency", "300000"} << 750;
    QTest::newRow("unpaced, replies held 300 ms") << QStringList{"--latency", "300000"} << 300;
}

void tst_VirtualBoard::paceTakesWireTime()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, minimumMs);
    BoardProcess board(boardExe(), QStringList{QStringLiteral("--once")} + arguments);
    QVERIFY(board.start());
    TestHost host;
    QVERIFY(host.open(board.ptyPath()));
    // The load is announced and acknowledged before the clock starts, so only the 480 data bytes
    // and the final K are timed.
    const QVector<Step> steps = {{"sync", syncBurst(), Rom::prompt()}, {"L", Rom::loadCommand(0, 480), "L"}};
    const QString failure = playScript(host, steps);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(host.write(pattern(480, 10)));
    QCOMPARE(host.read(1, ReplyTimeoutMs), QByteArray("K"));
    QVERIFY2(timer.elapsed() >= minimumMs, qPrintable(QString::number(timer.elapsed())));
    // The board adds no time of its own beyond the wire's and the held reply's (generous: load).
    QVERIFY2(timer.elapsed() < minimumMs + 3000, qPrintable(QString::number(timer.elapsed())));
    host.close();
    QVERIFY(board.waitForExit(ExitTimeoutMs));
}

void tst_VirtualBoard::stopEndsAHeldReply()
{
    // A board waiting for a reply's deadline still ends at once on a stop signal.
    BoardProcess board(boardExe(), {QStringLiteral("--pace"), QStringLiteral("--latency"), QStringLiteral("10000000")});
    QVERIFY(board.start());
    TestHost host;
    QVERIFY(host.open(board.ptyPath()));
    QVERIFY(host.write(syncBurst()));
    QCOMPARE(host.read(1, 300), QByteArray()); // the prompt is held for 10 s
    QElapsedTimer timer;
    timer.start();
    QVERIFY(board.stop(ExitTimeoutMs));
    // The prompt would still be held for well over 9 s at this point, so ending within 5 s shows
    // that the wait was cut short.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(board.exitCode(), 0);
    // The command counts as served although its reply never left.
    QCOMPARE(board.commandLog(), QStringList({"sync"}));
}

// Replies that follow each other closely leave the adapter in full packets at once; only the
// rest waits out the latency, as a lone reply does.
void tst_VirtualBoard::adapterHandsOverFullPackets()
{
    // The latency is 3 s, and each of the five lone replies below waits it out. The test thus
    // takes at least 15 s before the timed part, while each reply stays within its own limit of 10
    // s.
    BoardProcess board(boardExe(), {QStringLiteral("--once"), QStringLiteral("--latency"), QStringLiteral("3000000")});
    QVERIFY(board.start());
    TestHost host;
    QVERIFY(host.open(board.ptyPath()));
    QVERIFY(host.write(syncBurst()));
    QCOMPARE(host.read(3, ReplyTimeoutMs), Rom::prompt());
    const QVector<Step> steps = {
        {"L", Rom::loadCommand(0, 8), "L"},
        {"Ldata", pattern(8, 3), "K"},
        {"R", Rom::runCommand(0), "R"},
        {"A", Loader::addressCommand(Loader::FlashBase), "\x08"},
    };
    QVERIFY(playScript(host, steps).isEmpty());

    const int reads = 16;
    // 16 reads of 8 bytes give 128 bytes, which fill two packets of 62 and leave 4 bytes over.
    const int packets = reads * Loader::ReadSize / 62;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(host.write(QByteArray(reads, Loader::CmdVerify)));
    // The limit of 2000 ms is shorter than the latency, so these 124 bytes can arrive in time only
    // if full packets do not wait for it. No flash file was given, so the flash reads 0xFF.
    QCOMPARE(host.read(packets * 62, 2000), QByteArray(packets * 62, char(0xFF)));
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    const int rest = reads * Loader::ReadSize - packets * 62;
    QCOMPARE(host.read(rest, ReplyTimeoutMs), QByteArray(rest, char(0xFF)));
    // The last 4 bytes fill no packet and must have waited the full 3 s.
    QVERIFY2(timer.elapsed() >= 3000, qPrintable(QString::number(timer.elapsed())));
    host.close();
    QVERIFY(board.waitForExit(ExitTimeoutMs));
    QCOMPARE(board.commandLog(), QStringList({"sync", "L", "R", "A"}) + QStringList(QVector<QString>(reads, QStringLiteral("V")).toList()));
}

void tst_VirtualBoard::receiverOverrun_data()
{
    // A read command is one byte and its reply is 8, so in a paced row commands arrive eight times
    // as fast as they can be answered. That is what fills the receiver.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("sent");     // read commands written at once
    QTest::addColumn<int>("answered"); // the first is taken at once; one more each time a reply has left
    QTest::addColumn<int>("lost");     // all bytes lost, the reads' and the sync burst's
    QTest::newRow("paced, no limit") << QStringList{"--pace"} << 8 << 8 << 0;
    // The sync burst loses a zero too: one waits while the prompt leaves, the next finds it waiting.
    QTest::newRow("paced, 1 byte") << QStringList{"--pace", "--rx-fifo", "1"} << 8 << 2 << 6 + 1;
    // The eighth command arrives while the first reply is still leaving. One is being answered and
    // four wait, so 5 are answered and 8 - 5 = 3 are lost.
    QTest::newRow("paced, 4 bytes") << QStringList{"--pace", "--rx-fifo", "4"} << 8 << 5 << 3;
    // 8 reads wait when the first reply has left; one is taken and 7 more arrive, so at most 14
    // wait and all fit. With 24 in flight, 8 more arrive instead and 15 wait. One is taken, two
    // more fill the receiver at 16, and the last five are lost: 1 + 2 + 16 = 19 answered.
    QTest::newRow("paced, 16 bytes, 16 in flight") << QStringList{"--pace", "--rx-fifo", "16"} << 16 << 16 << 0;
    // 8 bytes arrive while each reply leaves, one is taken: from the 20th on the receiver is full.
    QTest::newRow("paced, 16 bytes, 24 in flight") << QStringList{"--pace", "--rx-fifo", "16"} << 24 << 19 << 5;
    // The adapter holds the replies, not the board: its receiver is free once each reply has left it.
    QTest::newRow("paced, 4 bytes, 5000 us latency") << QStringList{"--pace", "--rx-fifo", "4", "--latency", "5000"}
                                                     << 8 << 5 << 3;
    // Unpaced, a reply takes no time and the board is never busy.
    QTest::newRow("unpaced, 1 byte") << QStringList{"--rx-fifo", "1"} << 8 << 8 << 0;
}

void tst_VirtualBoard::receiverOverrun()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, sent);
    QFETCH(int, answered);
    QFETCH(int, lost);
    QTemporaryDir dir;
    // The bytes of this block all differ, so a reply shows which address it was read from. Plain
    // erased flash could not reveal a skipped read.
    const QByteArray flash = pattern(Loader::BlockSize, 6);
    const QString flashFile = dir.filePath(QStringLiteral("flash.bin"));
    {
        QFile file(flashFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(flash), qint64(flash.size()));
    }
    BoardProcess board(boardExe(), QStringList{QStringLiteral("--once"), QStringLiteral("--flash"), flashFile} + arguments);
    QVERIFY(board.start());
    TestHost host;
    QVERIFY(host.open(board.ptyPath()));
    const QVector<Step> steps = {
        {"sync", syncBurst(), Rom::prompt()},
        {"L", Rom::loadCommand(0, 8), "L"},
        {"Ldata", pattern(8, 3), "K"},
        {"R", Rom::runCommand(0), "R"},
        {"A", Loader::addressCommand(Loader::FlashBase), "\x08"},
    };
    const QString failure = playScript(host, steps);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    QVERIFY(host.write(QByteArray(sent, Loader::CmdVerify)));
    // Asks for as many bytes as a board without losses would send. Where commands were lost, the
    // call waits out its time and returns the shorter answer, which also shows that nothing more
    // came.
    QCOMPARE(host.read(sent * Loader::ReadSize, SilenceMs + 1000), flash.left(answered * Loader::ReadSize));
    // A lost command never moved the address: the next read goes on after the last one answered.
    QVERIFY(host.write(QByteArray(1, Loader::CmdVerify)));
    QCOMPARE(host.read(Loader::ReadSize, ReplyTimeoutMs), flash.mid(answered * Loader::ReadSize, Loader::ReadSize));
    host.close();
    QVERIFY(board.waitForExit(ExitTimeoutMs));

    // The extra V is the single read sent after the burst.
    QCOMPARE(board.commandLog(), logOf(steps) + QStringList(QVector<QString>(answered + 1, QStringLiteral("V")).toList()));
    QCOMPARE(qint64(board.report().value(QStringLiteral("lostBytes")).toDouble(-1)), qint64(lost));
    // The reads written at once that the board served were all held unanswered together.
    QCOMPARE(board.report().value(QStringLiteral("mostReadsHeld")).toInt(), answered);
    QVERIFY(board.standardError().contains(
        QStringLiteral("at most %1 read command(s) held unanswered at once").arg(answered).toLatin1()));
    QVERIFY(board.standardError().contains(QStringLiteral("%1 received bytes lost to a full receiver").arg(lost).toLatin1()));
    // Lost bytes crossed the line all the same.
    const QJsonObject rate = board.report().value(QStringLiteral("rates")).toArray().at(0).toObject();
    // Adds up everything the host sent: the sync, the load command with its 8 data bytes, the run
    // and address commands, the burst and the single read. Lost bytes are not subtracted.
    QCOMPARE(qint64(rate.value(QStringLiteral("hostToBoard")).toDouble()),
             qint64(Rom::SyncBurstLength + Rom::LoadCommandLength + 8 + Rom::RunCommandLength
                    + Loader::AddressCommandLength + sent + 1));
}

// The port class the programmer uses: exclusive open, custom rate, its own close.
void tst_VirtualBoard::qtSerialPortHost()
{
    BoardProcess board(boardExe(), {QStringLiteral("--once")});
    QVERIFY(board.start());
    QSerialPort port(board.ptyPath());
    port.setBaudRate(9600);
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
    // Sends a command and gathers the reply without an event loop. With expected at 0 it returns
    // after the write, which suits the rate command.
    auto exchange = [&port](const QByteArray &command, int expected) {
        port.write(command);
        // QSerialPort buffers writes, and with no event loop running the bytes move on only while
        // a waitFor function is at work.
        port.waitForBytesWritten(ReplyTimeoutMs);
        QByteArray reply;
        QDeadlineTimer deadline(ReplyTimeoutMs);
        while (reply.size() < expected && !deadline.hasExpired()) {
            // The deadline may run out between the loop condition and this call, so at least 1 ms
            // is passed.
            port.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            reply += port.readAll();
        }
        return reply;
    };
    QCOMPARE(exchange(syncBurst(), 3), Rom::prompt());
    QCOMPARE(exchange(Rom::baudRateCommand(86400), 0), QByteArray());
    // The bytes have been handed to the terminal but need their wire time before the rate may
    // change, as in playScript().
    QThread::msleep(quint32(WireFormat::wireTimeMs(Rom::BaudRateCommandLength, 9600) + 5));
    QVERIFY(port.setBaudRate(86400));
    QCOMPARE(exchange(QByteArray(1, Rom::PromptRequest), 3), Rom::prompt());
    port.close();
    QVERIFY(board.waitForExit(ExitTimeoutMs));
    QCOMPARE(board.commandLog(), QStringList({"sync", "B", "CR"}));
    const QJsonArray rates = board.report().value("rates").toArray();
    QCOMPARE(rates.size(), 2);
    QCOMPARE(rates.at(1).toObject().value("baud").toInt(), 86400);
}

// Runs the tests under a QCoreApplication, so no display is needed. The class with Q_OBJECT is
// defined in this source file, which is why the moc output has to be included after it.
QTEST_GUILESS_MAIN(tst_VirtualBoard)
#include "tst_virtualboard.moc"
