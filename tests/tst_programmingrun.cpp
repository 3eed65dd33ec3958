// End to end: the real velkora-programmer against the real velkora-board over a pseudo-terminal.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the built programmer as a child process against a board program on a pseudo-terminal and
// compares what both sides saw: error lines, exit code, the board's command log, byte counts and
// flash dump. initTestCase writes the shared images once. A typical test starts a board, passes
// its terminal path to the programmer, then waits for the board to end before reading its log,
// since a --once board ends when the port closes. The board sits in one member that cleanup resets
// after each row. expectedCommands and skippingCommands work out the log a run should leave.
extern char **environ;

#include "hex/IntelHexWriter.h"
#include "serial/UART.h"
#include "support/BoardProcess.h"
#include "support/ProgrammerProcess.h"
#include "support/TestFixture.h"

namespace {

// Has to stay a multiple of 8, because the expected log holds LoaderSize / 8 'Y' commands. The
// position 17 in heldOutputIsWaitedFor_data is written out for this size and has to move with it.
const int LoaderSize = 64;      // 8 read-back blocks of the ROM boot loader
// A whole number of blocks, so no padded tail needs allowing for: 1280 bytes make 5 'P' commands
// and 1280 / 8 = 160 'V' commands.
const int ProgramSize = 5 * 256; // 5 blocks: progress lines at 20, 40, 60, 80 and 100 %
// One 'V' reads 8 bytes, so a block of 256 takes 32 of them.
const int ReadsPerBlock = 32;

// Runs the programmer to its end (killed after timeoutMs) and gives its peak resident set in KiB,
// -1 when it could not be run; its stderr goes to errorFile.
long peakResidentKiB(const QStringList &arguments, const QString &errorFile, int timeoutMs, int *exitCode)
{
    // argv points into these arrays, so all of them are gathered before the first pointer is
    // taken, and the list lives until the child has ended.
    QList<QByteArray> storage {QByteArrayLiteral(VELKORA_PROGRAMMER_EXE)};
    for (const QString &argument : arguments)
        storage << argument.toLocal8Bit();
    QVector<char *> argv;
    for (QByteArray &argument : storage)
        argv << argument.data();
    // posix_spawn finds the end of the argument list by this null pointer.
    argv << nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets an empty standard input instead of the one of the test.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Only descriptor 2 is redirected to the file. O_TRUNC drops the text of an earlier run with
    // the same name.
    posix_spawn_file_actions_addopen(&actions, 2, QFile::encodeName(errorFile).constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so any value but 0 means that no child exists.
    // The child inherits the environment of the test, not the one controlledEnvironment builds.
    const int spawned = posix_spawn(&pid, argv.first(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    QElapsedTimer timer;
    timer.start();
    int status = 0;
    struct rusage usage {};
    // wait4 returns 0 while the child runs. It reaps the child and fills in the usage of this one
    // process, whereas getrusage for children would give the largest of all children so far, and
    // the baseline run could then hide in the figure of the second run.
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        // The loop goes on after the kill until wait4 has reaped the child. Until then the pid
        // still belongs to it, so a repeated signal can't reach another process. A killed child
        // reports -1 as its exit code.
        if (timer.elapsed() > timeoutMs)
            ::kill(pid, SIGKILL);
        QThread::msleep(20);
    }
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Linux gives ru_maxrss in KiB, the unit the caller's bound is written in.
    return usage.ru_maxrss;
}

// The order matters: commandsReceived_data picks switches by index, and the failure tests compare
// a row's list with this one to choose the speed and the golden transcript.
QStringList allSwitches()
{
    return {QStringLiteral("--verify_bootloader"), QStringLiteral("--erase"), QStringLiteral("--load"),
            QStringLiteral("--verify_program"), QStringLiteral("--run")};
}

} // namespace

// Slots ending in _data supply the rows for the test of the same name. Qt Test calls cleanup after
// each row, so the board of one row is gone before the next row starts.
class tst_ProgrammingRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void fullRunTranscript_data();
    void fullRunTranscript();
    void commandsReceived_data();
    void commandsReceived();
    void stepFailure_data();
    void stepFailure();
    void failedStepClosesPortWhileKeptOpen_data();
    void failedStepClosesPortWhileKeptOpen();
    void fullFlashProgress();
    void slowEraseWithinItsAllowance();
    void rateCommandReadLate();
    void silentBoardEndsWithinBound_data();
    void silentBoardEndsWithinBound();
    void heldOutputIsWaitedFor_data();
    void heldOutputIsWaitedFor();
    void outputHeldBeyondWriteBound();
    void noPromptFailsAfterAllBursts_data();
    void noPromptFailsAfterAllBursts();
    void invalidSettingsTouchNoPort();
    void portNotFound_data();
    void portNotFound();
    void portHeldElsewhere();
    void keepOpenWaitsUntilInterrupted_data();
    void keepOpenWaitsUntilInterrupted();
    void pacedBoardAtSpeed8();
    void lateByteAfterReplyIsDiscarded_data();
    void lateByteAfterReplyIsDiscarded();
    void floodingPeerKeepsMemoryBounded();
    void skipErasedBlocks_data();
    void skipErasedBlocks();
    void skipErasedBlocksOffOrWithoutErase_data();
    void skipErasedBlocksOffOrWithoutErase();
    void skipErasedBlocksFailure_data();
    void skipErasedBlocksFailure();

private:
    QString startBoard(const QStringList &arguments);
    // A --once board playing these faults.
    QString startBoardWithFaults(const QStringList &faults);
    // Bytes the board received at that rate (every rate for 0), from its report.
    qint64 bytesReceived(int baud = 0) const;
    ProgrammerProcess::Result runProgrammer(const QStringList &arguments, int timeoutMs = 120000);
    QProcessEnvironment controlledEnvironment() const;
    QStringList fullArguments(const QString &port, bool english, const QStringList &switches,
                              int multiplier) const;
    static QStringList expectedCommands(const QStringList &switches, int multiplier);
    // A run with a configuration file of this text (the user's, in a folder of its own).
    ProgrammerProcess::Result runConfigured(const QByteArray &configuration, const QStringList &arguments);
    // The run's commands up to the identification at --speed 8 with every switch, then the erase
    // and the program's: an 'A' before each run of blocks, its 'P's, then the same for the 'V's.
    static QStringList skippingCommands(const QVector<QPair<int, int>> &runs, bool erase = true);

    QTemporaryDir dir;
    QString loaderPath;
    QString programPath;
    QString programBinaryPath;
    QByteArray program;
    // A program in two parts, 0x08000000 (its second block erased) and 0x08010000, with a number at
    // 0x0801FFF0: the flash window's image, its HEX file, its runs of blocks that hold data.
    QByteArray splitImage;
    QString splitPath;
    QString splitBinaryPath;
    // Each pair is the index of a run's first block and its length in blocks. The part at 0x10000
    // starts at block 0x10000 / 256 = 256 and its 0x180 bytes reach into a second block; the
    // number at 0x1FFF0 lies in block 511, the last one. Together the runs hold 1 + 1 + 2 + 1 = 5
    // blocks.
    const QVector<QPair<int, int>> splitRuns {{0, 1}, {2, 1}, {256, 2}, {511, 1}};
    // Numbers the folders of runConfigured, so no run finds the configuration of an earlier one.
    int configurations = 0;
    // Owns the running board; resetting it deletes the old object, so at most one board is held at
    // a time.
    QScopedPointer<BoardProcess> board;
};

void tst_ProgrammingRun::initTestCase()
{
    QVERIFY(dir.isValid());
    loaderPath = dir.filePath(QStringLiteral("loader.hex"));
    programPath = dir.filePath(QStringLiteral("program.hex"));
    program = TestFixture::pattern(ProgramSize, 7);
    QVERIFY(IntelHexWriter::writeImage(loaderPath, 0x20000000, TestFixture::pattern(LoaderSize, 5)));
    QVERIFY(IntelHexWriter::writeImage(programPath, 0x08000000, program));
    programBinaryPath = dir.filePath(QStringLiteral("program.bin"));
    // The same bytes as the HEX file in raw form, which is what the board's --flash argument takes
    // as its contents before the run.
    QVERIFY(TestFixture::writeFile(programBinaryPath, program));

    // Starts as a fully erased flash of 128 KiB. The parts are laid over it, so this array is at
    // once the source of the HEX file and the flash content expected after a load.
    splitImage = QByteArray(0x20000, char(0xFF));
    const QByteArray first = TestFixture::pattern(0x300, 21);
    const QByteArray second = TestFixture::pattern(0x180, 22);
    const QByteArray number = QByteArray::fromHex("78563412");
    splitImage.replace(0, first.size(), first);
    // Erases the second of the three blocks just written. The HEX file below still carries these
    // 0xFF bytes, so the block has to be recognised as erased by its content, not by being absent
    // from the file.
    splitImage.replace(0x100, 0x100, QByteArray(0x100, char(0xFF)));
    splitImage.replace(0x10000, second.size(), second);
    // Four bytes near the end push the used length to the whole flash: the last one is at 0x1FFF3,
    // which rounds up to 0x20000, or 512 blocks. Without skipping, a load therefore sends all 512.
    splitImage.replace(0x1FFF0, number.size(), number);
    splitPath = dir.filePath(QStringLiteral("split.hex"));
    // A data record holds a 16-bit offset, so each 64 KiB part needs its own upper address first:
    // 0x0801 followed by offset 0xFFF0 gives 0x0801FFF0.
    QVERIFY(IntelHexWriter::writeFile(splitPath, IntelHexWriter::extendedLinearAddress(0x0800)
                                          + IntelHexWriter::dataRecords(0, splitImage.left(0x300))
                                          + IntelHexWriter::extendedLinearAddress(0x0801)
                                          + IntelHexWriter::dataRecords(0, second)
                                          + IntelHexWriter::dataRecords(0xFFF0, number)
                                          + IntelHexWriter::endOfFile()));
    splitBinaryPath = dir.filePath(QStringLiteral("split.bin"));
    QVERIFY(TestFixture::writeFile(splitBinaryPath, splitImage));

    // A Qt logging configuration that would silence or reshape qDebug: the programmer must ignore it.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("config/QtProject")));
    // Qt looks for QtProject/qtlogging.ini below XDG_CONFIG_HOME, which controlledEnvironment
    // points at this config folder.
    QVERIFY(TestFixture::writeFile(dir.filePath(QStringLiteral("config/QtProject/qtlogging.ini")),
                                   QByteArrayLiteral("[Rules]\n*.debug=false\n")));
}

void tst_ProgrammingRun::cleanup()
{
    // Runs after a failed check as well, where the test function returns early, so a board that
    // still waits for a port is not left to the next row.
    board.reset();
}

// Takes the environment of the test, drops what could change the programmer's language or output,
// then adds logging settings that would spoil the output if they were obeyed. The exact line
// comparisons thus also show that they are ignored.
QProcessEnvironment tst_ProgrammingRun::controlledEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // keys returns a list of its own, so removing entries inside the loop does not disturb the
    // iteration.
    for (const QString &name : environment.keys()) {
        // An inherited LC_ALL or LC_MESSAGES would take precedence over the LANG set below.
        if (name.startsWith(QLatin1String("QT_")) || name.startsWith(QLatin1String("LC_")))
            environment.remove(name);
    }
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    // If this rule were followed, the debug lines would vanish; the pattern on the next line would
    // put type, file and line number in front of each message.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false;default.debug=false"));
    environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{type} %{file}:%{line} %{message}"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    return environment;
}

// Repeats --fault for each entry: two entries a and b give --once --fault a --fault b.
QString tst_ProgrammingRun::startBoardWithFaults(const QStringList &faults)
{
    QStringList arguments {QStringLiteral("--once")};
    for (const QString &fault : faults)
        arguments << QStringLiteral("--fault") << fault;
    return startBoard(arguments);
}

// Returns the path of the terminal to open, or an empty string when the board did not start, which
// the callers check before they go on.
QString tst_ProgrammingRun::startBoard(const QStringList &arguments)
{
    // A second call within one test replaces and deletes the earlier board, so its log and dump
    // have to be read before that.
    board.reset(new BoardProcess(QStringLiteral(VELKORA_BOARD_EXE), arguments));
    if (!board->start())
        return QString();
    return board->ptyPath();
}

// Adds up the host-to-board counts in the board's report, whose entries are kept per baud rate.
// The tests call it after the board has ended or been stopped. With 9600 it answers how much was
// sent before the rate switch, with 0 how much was sent at all.
qint64 tst_ProgrammingRun::bytesReceived(int baud) const
{
    qint64 bytes = 0;
    for (const QJsonValue &value : board->report().value(QStringLiteral("rates")).toArray()) {
        const QJsonObject rate = value.toObject();
        // A rate that occurs in several entries is summed over all of them, and a rate that never
        // occurred gives 0.
        if (baud == 0 || rate.value(QStringLiteral("baud")).toInt() == baud)
            bytes += qint64(rate.value(QStringLiteral("hostToBoard")).toDouble());
    }
    return bytes;
}

// Uses the controlled environment for each run. The timeout is a ceiling for a hung programmer;
// tests about duration compare elapsedMs themselves.
ProgrammerProcess::Result tst_ProgrammingRun::runProgrammer(const QStringList &arguments, int timeoutMs)
{
    ProgrammerProcess programmer(QStringLiteral(VELKORA_PROGRAMMER_EXE));
    programmer.setEnvironment(controlledEnvironment());
    return programmer.run(arguments, timeoutMs);
}

// A multiplier of 0 leaves --speed out and the run stays at 9600 baud. Without --english the
// messages are Russian.
QStringList tst_ProgrammingRun::fullArguments(const QString &port, bool english, const QStringList &switches,
                                              int multiplier) const
{
    QStringList arguments {loaderPath, programPath, QStringLiteral("--port"), port};
    arguments += switches;
    if (multiplier != 0)
        arguments << QStringLiteral("--speed") << QString::number(multiplier);
    if (english)
        arguments << QStringLiteral("--english");
    return arguments;
}

// Builds the log in the order the programmer works, whatever the order of the switches. With every
// switch and a speed it is sync, B, CR, L, 8 Y, R, I, E, A, 5 P, A, 160 V, RUN: 183 entries. The
// failure tests cut a prefix from this list, so a change here moves their counts.
QStringList tst_ProgrammingRun::expectedCommands(const QStringList &switches, int multiplier)
{
    QStringList commands {QStringLiteral("sync")};
    // The rate change takes two commands: B at the old rate and a carriage return at the new one.
    // Without a multiplier neither is sent.
    if (multiplier != 0)
        commands << QStringLiteral("B") << QStringLiteral("CR");
    commands << QStringLiteral("L");
    if (switches.contains(QLatin1String("--verify_bootloader"))) {
        for (int i = 0; i < LoaderSize / 8; ++i)
            commands << QStringLiteral("Y");
    }
    // Loading, starting and identifying the loader belong to each run, even one without any
    // switch.
    commands << QStringLiteral("R") << QStringLiteral("I");
    if (switches.contains(QLatin1String("--erase")))
        commands << QStringLiteral("E");
    if (switches.contains(QLatin1String("--load"))) {
        commands << QStringLiteral("A");
        for (int i = 0; i < ProgramSize / 256; ++i)
            commands << QStringLiteral("P");
    }
    if (switches.contains(QLatin1String("--verify_program"))) {
        // The verification sends an address of its own, whether or not a load came before it.
        commands << QStringLiteral("A");
        for (int i = 0; i < ProgramSize / 8; ++i)
            commands << QStringLiteral("V");
    }
    if (switches.contains(QLatin1String("--run")))
        commands << QStringLiteral("RUN");
    return commands;
}

// Writes the text as velkora/velkora-programmer.conf in a new folder and makes that folder the
// configuration home for this one run.
ProgrammerProcess::Result tst_ProgrammingRun::runConfigured(const QByteArray &configuration,
                                                          const QStringList &arguments)
{
    const QString home = dir.filePath(QStringLiteral("configured-%1").arg(++configurations));
    if (!QDir().mkpath(home + QStringLiteral("/velkora"))
        || !TestFixture::writeFile(home + QStringLiteral("/velkora/velkora-programmer.conf"), configuration))
        return ProgrammerProcess::Result();
    QProcessEnvironment environment = controlledEnvironment();
    // Replaces the folder set by controlledEnvironment, so the logging file there is out of sight
    // for this run, while the logging variables still apply.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
    ProgrammerProcess programmer(QStringLiteral(VELKORA_PROGRAMMER_EXE));
    programmer.setEnvironment(environment);
    return programmer.run(arguments, 120000);
}

// Builds the log of a run at --speed 8 whose load and verification go run by run. For splitRuns
// that is 4 address commands with 5 'P' in all, then 4 more with 5 * 32 = 160 'V'. The single run
// {0, 512} describes a load that skips nothing.
QStringList tst_ProgrammingRun::skippingCommands(const QVector<QPair<int, int>> &runs, bool erase)
{
    QStringList commands = expectedCommands(allSwitches(), 8);
    // Keeps the first 14 entries, sync up to and including 'I'. The erase is added separately
    // because a caller can leave it out.
    commands = commands.mid(0, commands.indexOf(QStringLiteral("I")) + 1);
    if (erase)
        commands << QStringLiteral("E");
    for (const QPair<int, int> &run : runs) {
        commands << QStringLiteral("A");
        for (int i = 0; i < run.second; ++i)
            commands << QStringLiteral("P");
    }
    // A second pass over the same runs, because the whole load is finished before the first read
    // of the verification.
    for (const QPair<int, int> &run : runs) {
        commands << QStringLiteral("A");
        for (int i = 0; i < run.second * ReadsPerBlock; ++i)
            commands << QStringLiteral("V");
    }
    commands << QStringLiteral("RUN");
    return commands;
}

// One golden transcript per language; stepFailure reuses both files for the part of a run that
// precedes a failure.
void tst_ProgrammingRun::fullRunTranscript_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("golden");
    QTest::newRow("english") << true << "full-run-en.txt";
    QTest::newRow("russian") << false << "full-run-ru.txt";
}

void tst_ProgrammingRun::fullRunTranscript()
{
    QFETCH(bool, english);
    QFETCH(QString, golden);

    const QString port = startBoard({QStringLiteral("--once")});
    QVERIFY(!port.isEmpty());
    const ProgrammerProcess::Result result = runProgrammer(fullArguments(port, english, allSwitches(), 8));
    const QStringList lines = result.errorLines();
    QCOMPARE(result.exitStatus, QProcess::NormalExit);

    const QStringList expected = TestFixture::readLines(QStringLiteral(VELKORA_SOURCE_DIR "/tests/golden/") + golden);
    QVERIFY(!expected.isEmpty());
    // Comparing line by line first names the earliest line that differs. The loop stops at the
    // shorter list, and the size check after it catches lines that are missing or extra.
    for (int i = 0; i < qMin(expected.size(), lines.size()); ++i)
        QCOMPARE(lines.at(i), expected.at(i));
    QCOMPARE(lines.size(), expected.size());
    // All messages go to the error output, and nothing may appear on the standard output.
    QCOMPARE(result.standardOutput, QByteArray());
    QCOMPARE(result.exitCode, 0);

    // --once: the board ends because the programmer closed the port.
    QVERIFY(board->waitForExit(30000));
    QCOMPARE(board->commandLog(), expectedCommands(allSwitches(), 8));
    const QByteArray flash = board->dump();
    QCOMPARE(flash.size(), 0x20000);
    QCOMPARE(flash.left(ProgramSize), program);
    // Beyond the 1280 program bytes the flash has to be erased still, so a write outside the used
    // length would show.
    QCOMPARE(flash.mid(ProgramSize), QByteArray(0x20000 - ProgramSize, char(0xFF)));
}

// Each row runs against a flash that already holds the program. A row with --erase and
// --verify_program but no --load would not fit here, since the verification would then find erased
// bytes and the exit code would be 1.
void tst_ProgrammingRun::commandsReceived_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<int>("multiplier");
    const QStringList all = allSwitches();
    QTest::newRow("no switch, 9600 baud") << QStringList() << 0;
    QTest::newRow("no switch, multiplier 1") << QStringList() << 1;
    // mid(2) drops the two dashes for the row's name.
    for (const QString &single : all)
        QTest::newRow(qPrintable(single.mid(2) + QStringLiteral(" alone, multiplier 6"))) << QStringList {single} << 6;
    // Loads over flash that already holds the same bytes, which has to leave them as they are.
    QTest::newRow("load without erase") << QStringList {all.at(2)} << 0;
    QTest::newRow("verify without load") << QStringList {all.at(3)} << 16;
    QTest::newRow("erase, load, run") << QStringList {all.at(1), all.at(2), all.at(4)} << 14;
    QTest::newRow("every switch, 9600 baud") << all << 0;
    QTest::newRow("every switch, multiplier 16") << all << 16;
    // The other multipliers the programmer accepts, each a rate the board must follow.
    for (int multiplier : {2, 4, 8, 10, 12})
        QTest::newRow(qPrintable(QStringLiteral("every switch, multiplier %1").arg(multiplier))) << all << multiplier;
}

void tst_ProgrammingRun::commandsReceived()
{
    QFETCH(QStringList, switches);
    QFETCH(int, multiplier);

    // Flash preloaded with the program, so a verification without a load in the same run passes too.
    const QString port = startBoard({QStringLiteral("--once"), QStringLiteral("--flash"), programBinaryPath});
    QVERIFY(!port.isEmpty());
    const ProgrammerProcess::Result result = runProgrammer(fullArguments(port, true, switches, multiplier));
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 0);
    QVERIFY(board->waitForExit(30000));
    // The log is compared as a whole, so a command sent for a switch that was not given fails the
    // row as well.
    QCOMPARE(board->commandLog(), expectedCommands(switches, multiplier));
    // The flash ends up blank in one case only, an erase that no load follows. In the others it
    // holds the program, either from the preload or from the load.
    if (!switches.contains(QLatin1String("--erase")) || switches.contains(QLatin1String("--load")))
        QCOMPARE(board->dump().left(ProgramSize), program);
    else
        QCOMPARE(board->dump(), QByteArray(0x20000, char(0xFF)));
}

// Each row names faults for the board, the final lines and the number of commands served when the
// run stops. failedStepClosesPortWhileKeptOpen uses the same rows, so a new row has to hold for
// both tests.
void tst_ProgrammingRun::stepFailure_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QStringList>("lastLines");      // what the run ends with
    QTest::addColumn<int>("commandsServed");         // the failing command is the last one served

    const QStringList all = allSwitches();
    // The constants count the commands served before a step, for all switches at --speed 8: 3
    // before the load, 3 + 1 + 8 = 12 before the start, 13 before the identification, 14 before
    // the erase, 15 before the program load and 15 + 1 + 5 = 21 before the verification.
    const int beforeLoad = 1 + 2;                      // sync, B, CR
    const int beforeRun = beforeLoad + 1 + LoaderSize / 8; // L and every Y
    const int beforeIdentify = beforeRun + 1;
    const int beforeErase = beforeIdentify + 1;
    const int beforeProgramLoad = beforeErase + 1;
    const int beforeVerify = beforeProgramLoad + 1 + ProgramSize / 256;

    // The board stays at 9600 baud: the carriage return sent at 115200 reaches it garbled.
    QTest::newRow("rate ignored") << QStringList {"ignore-rate"} << all << true
                                  << QStringList {"Exchange rate setting error  115200  baud rate!"} << 2;
    // Two commands are served, sync and B, since the garbled carriage return does not count as
    // one.
    QTest::newRow("rate ignored, russian") << QStringList {"ignore-rate"} << all << false
                                           << QStringList {"Ошибка установки скорости обмена  115200  бод!"} << 2;
    QTest::newRow("load not acknowledged") << QStringList {"bad-load-ack"} << all << true
                                           << QStringList {"Bootloader error at the beginning!"} << beforeLoad + 1;
    QTest::newRow("load not acknowledged, russian") << QStringList {"bad-load-ack"} << all << false
                                                    << QStringList {"Ошибка загрузки бутлодера в начале!"} << beforeLoad + 1;
    // The same count as for a refused load, because the loader's data belongs to the 'L' command
    // and is not logged separately.
    QTest::newRow("load not completed") << QStringList {"bad-load-done"} << all << true
                                        << QStringList {"Bootloader error at the end!"} << beforeLoad + 1;
    QTest::newRow("load not completed, russian") << QStringList {"bad-load-done"} << all << false
                                                 << QStringList {"Ошибка загрузки бутлодера в конце!"} << beforeLoad + 1;
    // Blocks count from 0, so block 3 fails on the fourth 'Y': 3 + 1 + 4 = 8 commands. Block 0 in
    // the next row fails on the first, after 5.
    QTest::newRow("loader read back wrong") << QStringList {"ram-readback:3"} << all << true
                                            << QStringList {"Bootloader verification error!"} << beforeLoad + 1 + 4;
    QTest::newRow("loader read back wrong, russian") << QStringList {"ram-readback:0"} << all << false
                                                     << QStringList {"Ошибка верификации бутлодера!"} << beforeLoad + 2;
    QTest::newRow("loader start not acknowledged") << QStringList {"bad-run-ack"} << all << true
                                                   << QStringList {"Bootloader Startup Error!"} << beforeRun + 1;
    QTest::newRow("loader start not acknowledged, russian") << QStringList {"bad-run-ack"} << all << false
                                                            << QStringList {"Ошибка запуска бутлодера!"} << beforeRun + 1;
    QTest::newRow("wrong identity") << QStringList {"bad-identity"} << all << true
                                    << QStringList {"An error when identifying the bootloader!"} << beforeIdentify + 1;
    QTest::newRow("wrong identity, russian") << QStringList {"bad-identity"} << all << false
                                             << QStringList {"Ошибка идентификации загрузчика!"} << beforeIdentify + 1;
    // Three different erase faults share one message and one count, 14 + 1 = 15.
    QTest::newRow("erase echo") << QStringList {"bad-erase-echo"} << all << true
                                << QStringList {"Memory Clear Error!"} << beforeErase + 1;
    QTest::newRow("erase address") << QStringList {"bad-erase-address"} << all << true
                                   << QStringList {"Memory Clear Error!"} << beforeErase + 1;
    QTest::newRow("erase word, russian") << QStringList {"bad-erase-word"} << all << false
                                         << QStringList {"Ошибка очистки памяти!"} << beforeErase + 1;
    // The first address command of a run with all switches is the one of the load, so the load
    // fails and the verification is never reached: 15 + 1 = 16 commands.
    QTest::newRow("load address refused") << QStringList {"bad-address-ack"} << all << true
                                          << QStringList {"Error loading the main program!"} << beforeProgramLoad + 1;
    QTest::newRow("load address refused, russian") << QStringList {"bad-address-ack"} << all << false
                                                   << QStringList {"Ошибка загрузки основной программы!"}
                                                   << beforeProgramLoad + 1;
    // Blocks 0 and 1 are accepted, 2 of 5 or 40 %, and the third 'P' fails: 15 + 1 + 3 = 19
    // commands.
    QTest::newRow("block checksum") << QStringList {"bad-checksum:2"} << all << true
                                    << QStringList {"Progress:  40 %.", "Error loading the main program!"}
                                    << beforeProgramLoad + 1 + 3;
    // At 9600 baud without a loader check: sync, L, R, I, A.
    QTest::newRow("verify address refused") << QStringList {"bad-address-ack"}
                                            << QStringList {"--verify_program"} << true
                                            << QStringList {"Started verifying the main program.",
                                                            "Error when checking the main program!"}
                                            << 5;
    // Without a load the first address command is the one of the verification, so the same fault
    // now ends a different step.
    QTest::newRow("verify address refused, russian") << QStringList {"bad-address-ack"}
                                                     << QStringList {"--verify_program"} << false
                                                     << QStringList {"Начал проверку основной программы.",
                                                                     "Ошибка при проверке основной программы!"}
                                                     << 5;
    // Offset 0x123 lies in block 1, read 4 (0x120..0x127), index 3.
    QTest::newRow("flash byte differs")
            << QStringList {"bad-flash-byte:291"} << all << true
            << QStringList {"Progress:  20 %.", "Error when checking the main program!",
                            "Address: \"0x8000123\" . Written: \"%W\" . Read: \"%R\" ."}
            << beforeVerify + 1 + 37;
    // Offset 0 fails on the first read, before any progress line: 21 + 1 + 1 = 23 commands. In the
    // row above, 291 / 8 = 36 whole reads come before the failing one, which makes 37 reads and 59
    // commands.
    QTest::newRow("flash byte differs, russian")
            << QStringList {"bad-flash-byte:0"} << all << false
            << QStringList {"Начал проверку основной программы.", "Ошибка при проверке основной программы!",
                            "Адрес: \"0x8000000\" . Записано: \"%W\" . Прочитано: \"%R\" ."}
            << beforeVerify + 2;
}

void tst_ProgrammingRun::stepFailure()
{
    QFETCH(QStringList, faults);
    QFETCH(QStringList, switches);
    QFETCH(bool, english);
    QFETCH(QStringList, lastLines);
    QFETCH(int, commandsServed);

    const QString port = startBoardWithFaults(faults);
    QVERIFY(!port.isEmpty());

    // The golden transcripts and the counts with all switches belong to --speed 8; the other rows
    // run at 9600 baud, without B and CR in the log.
    const bool everySwitch = switches == allSwitches();
    const ProgrammerProcess::Result result = runProgrammer(fullArguments(port, english, switches, everySwitch ? 8 : 0));
    const QStringList lines = result.errorLines();
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 1);

    // The report of a flash difference names the written byte and the byte read back.
    for (QString &line : lastLines) {
        if (!line.contains(QLatin1String("%W")))
            continue;
        // Takes the number behind the colon, so "bad-flash-byte:291" gives 291, which also indexes
        // the program because that starts at flash offset 0.
        const int offset = faults.first().section(QLatin1Char(':'), 1).toInt();
        const quint8 written = quint8(program.at(offset));
        const quint8 read = quint8(written ^ 0xFF); // the board flips every bit of that byte
        // The programmer prints the byte without padding, so a value of 5 reads 0x5 and not 0x05.
        line.replace(QLatin1String("%W"), QStringLiteral("0x") + QString::number(written, 16));
        line.replace(QLatin1String("%R"), QStringLiteral("0x") + QString::number(read, 16));
    }
    // Keeps the start index on the next line from going negative, and shows the whole output when
    // the run ended too early.
    QVERIFY2(lines.size() >= lastLines.size(), qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(lines.mid(lines.size() - lastLines.size()), lastLines);
    if (everySwitch) {
        // Everything before the failure is the transcript of a good run.
        const QStringList golden = TestFixture::readLines(QStringLiteral(VELKORA_SOURCE_DIR "/tests/golden/")
                                             + (english ? QStringLiteral("full-run-en.txt")
                                                        : QStringLiteral("full-run-ru.txt")));
        // A flash difference ends with two lines that a good run lacks, the message and the report
        // of the byte. Other failures end with one.
        const bool differenceReport = lastLines.last().contains(QLatin1String(". Written:"))
                || lastLines.last().contains(QStringLiteral(". Записано:"));
        // Progress lines listed in a row's last lines also occur in the golden transcript, so only
        // the failure's own lines are left out of this comparison.
        const int before = lines.size() - (differenceReport ? 2 : 1);
        QCOMPARE(lines.mid(0, before), golden.mid(0, before));
    }

    // The failing step closed the port (the board with --once ends), and nothing followed the failure.
    QVERIFY(board->waitForExit(30000));
    const QStringList log = board->commandLog();
    QCOMPARE(log.size(), commandsServed);
    // The log has to be a prefix of a good run's log: the same commands in the same order up to
    // the failing one, and none behind it.
    QCOMPARE(log, expectedCommands(switches, everySwitch ? 8 : 0).mid(0, commandsServed));
}

// The same failures with --keep_open: the failing step closes the port itself, so the board sees the
// close while the programmer still waits to be interrupted (without --keep_open the process exit would
// close it anyway and hide a step that forgot to).
void tst_ProgrammingRun::failedStepClosesPortWhileKeptOpen_data()
{
    // The commandsServed column is filled as well but not fetched by the test below.
    stepFailure_data();
}

void tst_ProgrammingRun::failedStepClosesPortWhileKeptOpen()
{
    QFETCH(QStringList, faults);
    QFETCH(QStringList, switches);
    QFETCH(bool, english);
    QFETCH(QStringList, lastLines);

    const QString port = startBoardWithFaults(faults);
    QVERIFY(!port.isEmpty());

    const bool everySwitch = switches == allSwitches();
    QProcess process;
    process.setProcessEnvironment(controlledEnvironment());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(VELKORA_PROGRAMMER_EXE),
                  fullArguments(port, english, switches, everySwitch ? 8 : 0) << QStringLiteral("--keep_open"));
    QVERIFY(process.waitForStarted(30000));
    const QByteArray message = english ? QByteArrayLiteral("Press Ctrl+C to close the program...")
                                       : QStringLiteral("Нажмите Ctrl+C, чтобы закрыть программу...").toUtf8();
    QByteArray output;
    // Collects the error output up to the closing message, which shows that the programmer has got
    // past the failed step and is now waiting.
    ProgrammerProcess::readErrorUntil(process, message, output);
    QVERIFY2(output.endsWith(message + '\n'), output.constData());
    // Only the first of the final lines is looked for. In the rows that report a byte this is a
    // progress or start line, so the %W and %R placeholders never need replacing here.
    QVERIFY2(output.contains(lastLines.first().toUtf8()), output.constData());

    // The board with --once ends when the port is closed: here while the programmer still runs.
    QVERIFY2(board->waitForExit(30000), board->standardError().constData());
    // The order of these two checks is the point of the test: the board has ended while the
    // programmer is still alive, so the close can't have come from the process exit.
    QCOMPARE(process.state(), QProcess::Running);
    ::kill(pid_t(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(30000));
    // The signal ends the process by its default action, and QProcess reports a death by signal as
    // CrashExit.
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
}

// A whole flash, 512 blocks: the load and the verification each print 10 %, 20 %, ... 100 %, each once.
void tst_ProgrammingRun::fullFlashProgress()
{
    const QByteArray fullProgram = TestFixture::pattern(0x20000, 11);
    const QString fullPath = dir.filePath(QStringLiteral("full.hex"));
    QVERIFY(IntelHexWriter::writeImage(fullPath, 0x08000000, fullProgram));
    const QString port = startBoard({QStringLiteral("--once")});
    QVERIFY(!port.isEmpty());
    const ProgrammerProcess::Result result = runProgrammer(
        {loaderPath, fullPath, QStringLiteral("--port"), port, QStringLiteral("--erase"), QStringLiteral("--load"),
         QStringLiteral("--verify_program"), QStringLiteral("--speed"), QStringLiteral("16"), QStringLiteral("--english")});
    const QStringList lines = result.errorLines();
    QCOMPARE(result.exitCode, 0);

    QStringList tenths;
    for (int percent = 10; percent <= 100; percent += 10)
        tenths << QStringLiteral("Progress:  %1 %.").arg(percent);
    const auto between = [&lines](const char *first, const char *last) {
        const int from = lines.indexOf(QLatin1String(first));
        const int to = lines.indexOf(QLatin1String(last));
        return from >= 0 && to > from ? lines.mid(from + 1, to - from - 1) : QStringList {QStringLiteral("missing")};
    };
    // Comparing the whole list catches a repeated percentage or a line of another kind between the
    // markers as well as an absent one.
    QCOMPARE(between("Started loading the main program.", "Finished loading the main program."), tenths);
    QCOMPARE(between("Started verifying the main program.", "Completed verifying the main program."), tenths);
    QVERIFY(board->waitForExit(30000));
    QCOMPARE(board->dump(), fullProgram);
}

// A real chip takes seconds for the erase, longer than any other reply may take.
void tst_ProgrammingRun::slowEraseWithinItsAllowance()
{
    const int eraseMs = 3000; // well past the ordinary reply allowance
    // Guards the premise of the test: if the ordinary allowance grew to near 3 s, the erase would
    // pass without needing its own allowance.
    QVERIFY(eraseMs >= int(UART::ReplyAllowanceMs) + 1000);
    const QString port = startBoard({QStringLiteral("--once"), QStringLiteral("--erase-ms"), QString::number(eraseMs)});
    QVERIFY(!port.isEmpty());
    const QStringList switches {QStringLiteral("--erase"), QStringLiteral("--load")};
    const ProgrammerProcess::Result result = runProgrammer(fullArguments(port, true, switches, 8));
    const QStringList lines = result.errorLines();
    QVERIFY2(lines.contains(QStringLiteral("Completed a full memory cleanup.")), qPrintable(lines.join('\n')));
    QCOMPARE(result.exitCode, 0);
    QVERIFY(board->waitForExit(30000));
    // Shows that the board really took that long. The text repeats the value of eraseMs, so both
    // have to change together.
    QVERIFY2(board->standardError().contains("the erase takes 3000 ms"), board->standardError().constData());
    QCOMPARE(board->commandLog(), expectedCommands(switches, 8));
    QCOMPARE(board->dump().left(ProgramSize), program);
}

// A loaded board reads the rate command late, after the host has switched and cleared its input:
// the clear must leave the command the host has written alone, or the board never switches.
void tst_ProgrammingRun::rateCommandReadLate()
{
    // Command 1 is the synchronisation and command 2 the rate command, which the board leaves
    // unread for 300 ms.
    const QString port = startBoard({QStringLiteral("--once"), QStringLiteral("--fault"), QStringLiteral("read-late:2:300")});
    QVERIFY(!port.isEmpty());
    const ProgrammerProcess::Result result = runProgrammer(fullArguments(port, true, {}, 8));
    const QStringList lines = result.errorLines();
    QVERIFY2(lines.contains(QStringLiteral("Finished setting the exchange rate  115200  baud rate!")),
             qPrintable(lines.join('\n')));
    QCOMPARE(result.exitCode, 0);
    QVERIFY(board->waitForExit(30000));
    // Without this check the test would also pass if the delay had never taken place.
    QVERIFY2(board->standardError().contains("read-late: leaves command 2 unread for 300 ms"),
             board->standardError().constData());
    QCOMPARE(board->commandLog(), expectedCommands({}, 8));
}

void tst_ProgrammingRun::silentBoardEndsWithinBound_data()
{
    QTest::addColumn<int>("silentFrom");
    QTest::addColumn<QStringList>("lastLines");
    const int identify = 3 + 1 + LoaderSize / 8 + 1 + 1;
    QTest::newRow("after the rate switch") << 3 << QStringList {"Exchange rate setting error  115200  baud rate!"};
    QTest::newRow("at the identification") << identify << QStringList {"An error when identifying the bootloader!"};
    QTest::newRow("at the erase") << identify + 1 << QStringList {"Memory Clear Error!"};
    // A read that never arrives is reported as such, never as a made-up byte.
    QTest::newRow("at the first flash read")
            << identify + 1 + 1 + ProgramSize / 256 + 2
            << QStringList {"Error when checking the main program!",
                            "Address: \"0x8000000\" . Written: \"%W\" . Read: \"nothing\" ."};
}

void tst_ProgrammingRun::silentBoardEndsWithinBound()
{
    QFETCH(int, silentFrom);
    QFETCH(QStringList, lastLines);

    const QString port = startBoard({QStringLiteral("--once"), QStringLiteral("--fault"),
                                     QStringLiteral("silent-from:%1").arg(silentFrom)});
    QVERIFY(!port.isEmpty());
    const ProgrammerProcess::Result result = runProgrammer(fullArguments(port, true, allSwitches(), 8), 120000);
    const QStringList lines = result.errorLines();
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 1);
    for (QString &line : lastLines)
        line.replace(QLatin1String("%W"), QStringLiteral("0x") + QString::number(quint8(program.at(0)), 16));
    // The answer that never came shows as "nothing", and the address is that of the first read,
    // command 14 + 1 + 1 + 5 + 2 = 23.
    QCOMPARE(lines.mid(lines.size() - lastLines.size()), lastLines);
    // One missed reply costs one bounded wait (the erase waits longest), not the run's whole life.
    QVERIFY2(result.elapsedMs < 60000, qPrintable(QString::number(result.elapsedMs)));
    QVERIFY(board->waitForExit(30000));
}

// beforeCommand is the position at which the board's report has to place the hold, counted from 1
// as in its fault argument.
void tst_ProgrammingRun::heldOutputIsWaitedFor_data()
{
    QTest::addColumn<QStringList>("boardArguments");
    QTest::addColumn<int>("beforeCommand");
    // Commands of a full run at --speed 8: sync, B, CR, L, 8 x Y, R, I, E, A, 5 x P, A, V...
    const int firstP = 17;
    // 17 + 5 + 1 = 23: the five 'P' take positions 17 to 21 and the address command of the
    // verification takes 22.
    const int firstV = firstP + ProgramSize / 256 + 1;
    QTest::newRow("from the open on") << QStringList {"--hold-output", "300"} << 1;
    QTest::newRow("before the rate command") << QStringList {"--fault", "hold-output:2:300"} << 2;
    QTest::newRow("before the loader data") << QStringList {"--fault", "hold-output:5:300"} << 5;
    // Position 18 is the second block, so the hold falls between two blocks of a load already
    // under way.
    QTest::newRow("before a flash block") << QStringList {"--fault", QStringLiteral("hold-output:%1:300").arg(firstP + 1)}
                                          << firstP + 1;
    QTest::newRow("before a verify read") << QStringList {"--fault", QStringLiteral("hold-output:%1:300").arg(firstV + 1)}
                                          << firstV + 1;
}

void tst_ProgrammingRun::heldOutputIsWaitedFor()
{
    QFETCH(QStringList, boardArguments);
    QFETCH(int, beforeCommand);

    // A port that cannot take a command at once (a board in reset, a busy adapter) is waited for:
    // the run is the same as on a port that never holds a write.
    const QString port = startBoard(QStringList {QStringLiteral("--once")} + boardArguments);
    QVERIFY(!port.isEmpty());
    const ProgrammerProcess::Result result = runProgrammer(fullArguments(port, true, allSwitches(), 8));
    const QStringList lines = result.errorLines();
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    // The golden transcript has to match in full, so the wait may not leave a line of its own in
    // the output.
    QCOMPARE(lines, TestFixture::readLines(QStringLiteral(VELKORA_SOURCE_DIR "/tests/golden/full-run-en.txt")));
    QCOMPARE(result.exitCode, 0);

    QVERIFY(board->waitForExit(30000));
    QCOMPARE(board->commandLog(), expectedCommands(allSwitches(), 8));
    QCOMPARE(board->dump().left(ProgramSize), program);
    // The hold did happen where it was asked for.
    const QJsonArray holds = board->report().value(QStringLiteral("outputHolds")).toArray();
    // Exactly one hold, since a second one would mean that the board had played more than the row
    // asked for.
    QCOMPARE(holds.size(), 1);
    QCOMPARE(holds.at(0).toObject().value(QStringLiteral("beforeCommand")).toInt(), beforeCommand);
}

void tst_ProgrammingRun::outputHeldBeyondWriteBound()
{
    // A board that never lets the host's output go: the synchronisation ends with its own
    // message once its write's bound has passed, and nothing reaches the board.
    const QString port = startBoard({QStringLiteral("--hold-output"), QStringLiteral("600000")});
    QVERIFY(!port.isEmpty());
    const ProgrammerProcess::Result result = runProgrammer(fullArguments(port, true, allSwitches(), 8), 60000);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.errorLines(), (QStringList {QStringLiteral("Started synchronization."),
                                                QStringLiteral("Synchronization error! Restart the controller.")}));
    QCOMPARE(result.exitCode, 1);
    // The bound of a single write of one 15-byte burst, taken from the same function the
    // programmer's serial code offers, so the test follows a change of the allowance.
    const qint64 bound = UART::writeBoundMs(UART::SyncBurstLength, UART::InitialBaudRate);
    QVERIFY2(result.elapsedMs >= bound, qPrintable(QString::number(result.elapsedMs)));
    // Five times the bound is far below what 512 bursts would take if each waited for its own, so
    // the run has to give up at the first write that gets stuck.
    QVERIFY2(result.elapsedMs < 5 * bound, qPrintable(QString::number(result.elapsedMs)));
    // Started without --once, this board does not end by itself and is stopped before its report
    // is read.
    QVERIFY(board->stop());
    QCOMPARE(bytesReceived(), qint64(0));
}

void tst_ProgrammingRun::noPromptFailsAfterAllBursts_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("no prompt") << "no-prompt";
    // A byte ahead of the prompt: the prompt is never at the start of the buffer.
    QTest::newRow("stray byte before the prompt") << "stray-byte";
    // CR LF and then '?': the prompt counts only with all three of its bytes.
    QTest::newRow("wrong last prompt byte") << "bad-prompt";
}

void tst_ProgrammingRun::noPromptFailsAfterAllBursts()
{
    QFETCH(QString, fault);
    const QString port = startBoard({QStringLiteral("--once"), QStringLiteral("--fault"), fault});
    QVERIFY(!port.isEmpty());
    // Runs without --english, so this test covers the Russian synchronisation messages that the
    // write-bound test checks in English.
    const ProgrammerProcess::Result result = runProgrammer(fullArguments(port, false, allSwitches(), 8), 120000);
    const QStringList lines = result.errorLines();
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(lines, (QStringList {QStringLiteral("Начал синхронизацию."),
                                         QStringLiteral("Ошибка синхронизации! Перезагрузите контроллер.")}));
    // 512 bursts of 15 zero bytes take their wire time at 9600 baud: 7680 bytes, 8 s.
    QVERIFY2(result.elapsedMs >= 7900, qPrintable(QString::number(result.elapsedMs)));
    // At 10 bits a byte, 7680 bytes need 76800 / 9600 = 8 s. The lower limit of 7900 ms allows a
    // little for timing, and the upper one only catches a run that hangs.
    QVERIFY2(result.elapsedMs < 60000, qPrintable(QString::number(result.elapsedMs)));
    QVERIFY(board->waitForExit(30000));
    QCOMPARE(bytesReceived(9600), qint64(512 * 15));
    // The total equals the count at 9600 baud, so nothing was sent at another rate and no command
    // followed the failed synchronisation.
    QCOMPARE(bytesReceived(), qint64(512 * 15));
}

void tst_ProgrammingRun::invalidSettingsTouchNoPort()
{
    const QString port = startBoard({});
    QVERIFY(!port.isEmpty());
    const QString missing = dir.filePath(QStringLiteral("missing.hex"));
    // Three settings are wrong at once: a loader that does not exist, a RAM image given as the
    // program and a multiplier of 3. Each has to be reported before the run is refused.
    const ProgrammerProcess::Result result = runProgrammer({missing, loaderPath, QStringLiteral("--port"), port,
                                            QStringLiteral("--speed"), QStringLiteral("3"),
                                            QStringLiteral("--english"), QStringLiteral("--erase")});
    const QStringList lines = result.errorLines();
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(lines,
             (QStringList {QStringLiteral("An error occured while reading the bootloader:  \"%1\"").arg(missing),
                           QStringLiteral("An error occured while reading the user-program:  \"%1\"").arg(loaderPath),
                           QStringLiteral("Wrong speed multiplier value:  3"),
                           QStringLiteral("Program started with invalid arguments! Exit.")}));
    QVERIFY(board->stop());
    // An empty log and a count of 0 bytes show together that not even a synchronisation burst was
    // sent.
    QCOMPARE(board->commandLog(), QStringList());
    QCOMPARE(bytesReceived(), qint64(0));
}

void tst_ProgrammingRun::portNotFound_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown name") << "COM-velkora-none" << true << "Error! COM port was not detected!";
    // A full path has to fail in the same way as a bare port name.
    QTest::newRow("path that does not exist, russian") << (QDir::tempPath() + "/velkora-no-such-tty") << false
                                                       << "Ошибка! COM порт не был обнаружен!";
}

void tst_ProgrammingRun::portNotFound()
{
    QFETCH(QString, port);
    QFETCH(bool, english);
    QFETCH(QString, message);
    const ProgrammerProcess::Result result = runProgrammer(fullArguments(port, english, allSwitches(), 8));
    const QStringList lines = result.errorLines();
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 1);
    // The message stands alone: the run ends before it announces the synchronisation.
    QCOMPARE(lines, QStringList {message});
}

void tst_ProgrammingRun::portHeldElsewhere()
{
    const QString port = startBoard({});
    QVERIFY(!port.isEmpty());
    // Another program holds the port: the exclusive open refuses a second user.
    QSerialPort holder(port);
    QVERIFY(holder.open(QIODevice::ReadWrite));
    const ProgrammerProcess::Result result = runProgrammer(fullArguments(port, true, allSwitches(), 8));
    const QStringList lines = result.errorLines();
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 1);
    // last on an empty list would abort the whole test program, so an empty output has to fail
    // here.
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.last(), QStringLiteral("An error occured when opening the serial port  \"%1\" !").arg(port));
    // Closed before cleanup removes the board on the other end of the terminal.
    holder.close();
}

void tst_ProgrammingRun::keepOpenWaitsUntilInterrupted_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<bool>("portExists");
    QTest::addColumn<int>("signal");
    QTest::newRow("after a good run, english, SIGINT") << true << true << int(SIGINT);
    QTest::newRow("after a failed run, russian, SIGTERM") << false << false << int(SIGTERM);
}

void tst_ProgrammingRun::keepOpenWaitsUntilInterrupted()
{
    QFETCH(bool, english);
    QFETCH(bool, portExists);
    QFETCH(int, signal);

    // The failed run needs no board at all, as a port name that does not exist ends it.
    QString port = QStringLiteral("COM-velkora-none");
    if (portExists) {
        port = startBoard({QStringLiteral("--once")});
        QVERIFY(!port.isEmpty());
    }
    QProcess process;
    process.setProcessEnvironment(controlledEnvironment());
    process.start(QStringLiteral(VELKORA_PROGRAMMER_EXE),
                  fullArguments(port, english, allSwitches(), 8) << QStringLiteral("--keep_open"));
    QVERIFY(process.waitForStarted(30000));
    const QString message = english ? QStringLiteral("Press Ctrl+C to close the program...")
                                     : QStringLiteral("Нажмите Ctrl+C, чтобы закрыть программу...");
    QByteArray output;
    ProgrammerProcess::readErrorUntil(process, message.toUtf8(), output);
    QVERIFY2(output.endsWith(message.toUtf8() + '\n'), output.constData());
    if (portExists) {
        QVERIFY(output.contains("Finished running the main program.\n"));
        // The port was closed before the wait began: the board with --once has ended.
        QVERIFY(board->waitForExit(30000));
    }
    // Still there after a while, until interrupted.
    QVERIFY(!process.waitForFinished(1500));
    // The board has been gone for some time by now, so the process is kept alive by its wait
    // alone.
    QCOMPARE(process.state(), QProcess::Running);
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(30000));
    // SIGINT and SIGTERM are both left to their default action, so either one ends the process by
    // signal.
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
}

void tst_ProgrammingRun::pacedBoardAtSpeed8()
{
    const QString port = startBoard({QStringLiteral("--once"), QStringLiteral("--pace")});
    QVERIFY(!port.isEmpty());
    const ProgrammerProcess::Result result = runProgrammer(fullArguments(port, true, allSwitches(), 8), 120000);
    const QStringList lines = result.errorLines();
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    // value gives an empty string for an index out of range, so an empty output fails the
    // comparison instead of aborting.
    QCOMPARE(lines.value(lines.size() - 1), QStringLiteral("Finished running the main program."));
    QCOMPARE(result.exitCode, 0);
    QVERIFY(board->waitForExit(30000));
    QCOMPARE(board->commandLog(), expectedCommands(allSwitches(), 8));
    QCOMPARE(board->dump().left(ProgramSize), program);
    // Only the bursts and the rate command crossed at 9600 baud; everything else at 115200.
    QVERIFY(bytesReceived(9600) < 200);
    // The program alone is 1280 bytes. At 9600 baud one burst of 15 and the 5 bytes of the rate
    // command make 20, so the limit of 200 leaves room for further bursts if the prompt is seen
    // late.
    QVERIFY(bytesReceived(115200) > qint64(ProgramSize));
}

void tst_ProgrammingRun::lateByteAfterReplyIsDiscarded_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("paced");
    // The unasked byte comes in front of the next reply, in the same write: the link finds one
    // byte more than it asked for, keeps the newest (the reply) and pauses before the next clear.
    QTest::newRow("after the identification, unpaced") << "I" << false;
    QTest::newRow("after the identification, paced") << "I" << true;
    QTest::newRow("after a flash block, unpaced") << "P" << false;
    QTest::newRow("after a flash read, unpaced") << "V" << false;
    QTest::newRow("after a flash read, paced") << "V" << true;
}

void tst_ProgrammingRun::lateByteAfterReplyIsDiscarded()
{
    QFETCH(QString, command);
    QFETCH(bool, paced);
    const QStringList commands = expectedCommands(allSwitches(), 8);
    // The third such command, counted from 1 over every command the board serves.
    int k = -1;
    // Finds the 1-based position of the third occurrence. For 'P' that is 19 and for 'V' 25, both
    // well inside their sequence, so further replies follow the extra byte.
    for (int seen = 0, i = 0; i < commands.size() && seen < 3; ++i) {
        if (commands.at(i) == command && ++seen == 3)
            k = i + 1;
    }
    // 'I' occurs once, so the loop leaves k at -1 and the position is taken directly: 14.
    if (command == QLatin1String("I"))
        k = commands.indexOf(command) + 1;
    // A command that is not in the list gives -1 or 0, which would name no command for the fault.
    QVERIFY(k > 0);
    QStringList boardArguments {QStringLiteral("--once"), QStringLiteral("--fault"),
                                QStringLiteral("trailing-byte:%1").arg(k)};
    if (paced)
        boardArguments << QStringLiteral("--pace");
    const QString port = startBoard(boardArguments);
    QVERIFY(!port.isEmpty());
    const ProgrammerProcess::Result result = runProgrammer(fullArguments(port, true, allSwitches(), 8), 120000);
    const QStringList lines = result.errorLines();
    QCOMPARE(lines.value(lines.size() - 1), QStringLiteral("Finished running the main program."));
    QCOMPARE(result.exitCode, 0);
    QVERIFY(board->waitForExit(30000));
    // Confirms that the byte was really sent, and behind the command that was meant.
    QVERIFY2(board->standardError().contains("trailing-byte: 1 unasked byte(s) a5 after the reply to command "
                                              + QByteArray::number(k)),
             board->standardError().constData());
    // The unchanged log shows that the extra byte made the programmer neither repeat nor drop a
    // command.
    QCOMPARE(board->commandLog(), commands);
    QCOMPARE(board->dump().left(ProgramSize), program);
}

// A peer that writes junk as fast as it can: the programmer's memory stays bounded (the port keeps at
// most its read buffer), the synchronisation fails as for any peer without a prompt.
void tst_ProgrammingRun::floodingPeerKeepsMemoryBounded()
{
    // Both paths name a file that does not exist, so the baseline run is refused before it opens a
    // port.
    const QString missing = dir.filePath(QStringLiteral("missing.hex"));
    int exitCode = -1;
    // The same executable that stops before any port: what it needs without a line at all.
    const long baseline = peakResidentKiB({missing, missing}, dir.filePath(QStringLiteral("baseline.txt")), 60000,
                                          &exitCode);
    QVERIFY(baseline > 0);
    QCOMPARE(exitCode, 1);

    // Non-blocking, so the thread never gets stuck in a read or write and notices the stop flag.
    // O_NOCTTY keeps the terminal from becoming the controlling one of the test.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(master >= 0);
    // The slave side can't be opened until both calls have succeeded.
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    // ptsname returns a pointer to a static buffer, so the name is copied at once.
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    // Written by the test and read by the thread, while the counter below goes the other way; both
    // are atomic because the two run at the same time.
    std::atomic<bool> stop {false};
    std::atomic<qint64> flooded {0};
    // The thread refers to locals of this function, so it has to be joined before they go. No
    // QVERIFY may stand between here and the join: it would return early, and destroying a running
    // std::thread terminates the program.
    std::thread flood([&] {
        // Junk without the prompt's carriage return; what the programmer sends is read and dropped.
        const QByteArray junk(64 * 1024, char(0x55));
        char sink[4096];
        while (!stop) {
            struct pollfd p {master, POLLIN | POLLOUT, 0};
            // The 50 ms limit lets the loop look at the stop flag even when the line is idle.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            // Drains what the programmer sends, so its writes don't stall on a full terminal and
            // the run fails for want of a prompt instead.
            if (p.revents & POLLIN)
                while (::read(master, sink, sizeof(sink)) > 0) {}
            if (p.revents & POLLOUT) {
                // A write can take fewer bytes than offered, or none when the terminal is full, so
                // only the count it returns is added.
                const ssize_t n = ::write(master, junk.constData(), size_t(junk.size()));
                if (n > 0)
                    flooded += n;
            }
            // poll reports a hang-up at once and not after its timeout, so without this pause the
            // loop would spin.
            if (p.revents & (POLLHUP | POLLERR))
                QThread::msleep(1); // no reader on the other side yet, or any more
        }
    });
    const long peak = peakResidentKiB(fullArguments(slave, true, allSwitches(), 16),
                                      dir.filePath(QStringLiteral("flood.txt")), 120000, &exitCode);
    // The order matters: the flag ends the loop, the join waits for it, and only then is the
    // descriptor closed, so the thread never uses a closed one.
    stop = true;
    flood.join();
    ::close(master);

    QCOMPARE(exitCode, 1);
    const QStringList lines = TestFixture::readLines(dir.filePath(QStringLiteral("flood.txt")));
    QCOMPARE(lines.value(lines.size() - 1), QStringLiteral("Synchronization error! Restart the controller."));
    // Shows that the memory figure was taken under a real flood, since with little traffic the
    // bound below would hold anyway.
    QVERIFY2(flooded > 64 * 1024, qPrintable(QString::number(flooded))); // far more than the port may hold
    // A few MiB over the baseline at most, whatever crossed the line.
    const long boundKiB = baseline + 16 * 1024;
    QVERIFY2(peak <= boundKiB, qPrintable(QStringLiteral("peak %1 KiB, baseline %2 KiB, %3 bytes flooded")
                                              .arg(peak).arg(baseline).arg(qint64(flooded))));
    qDebug("peak %ld KiB, baseline %ld KiB, %lld bytes flooded", peak, baseline, qint64(flooded));
}

// After a full erase with [load] skip_erased_blocks, only the blocks that hold a byte other than 0xFF
// go over the wire, each run of them after its own address command, and the flash ends up equal to
// the image everywhere. The progress lines count those blocks.
void tst_ProgrammingRun::skipErasedBlocks_data()
{
    // Reading ahead must change neither the command log nor the progress lines, so both rows share
    // all their expectations.
    QTest::addColumn<int>("readAhead");
    QTest::newRow("one read at a time") << 1;
    QTest::newRow("read-ahead 8") << 8;
}

void tst_ProgrammingRun::skipErasedBlocks()
{
    QFETCH(int, readAhead);
    const QString port = startBoard({QStringLiteral("--once")});
    QVERIFY(!port.isEmpty());
    const ProgrammerProcess::Result result = runConfigured(
        QStringLiteral("[link]\nread_ahead=%1\n[load]\nskip_erased_blocks=true\n").arg(readAhead).toLatin1(),
        QStringList {loaderPath, splitPath, QStringLiteral("--port"), port, QStringLiteral("--speed"),
                     QStringLiteral("8"), QStringLiteral("--english")} + allSwitches());
    const QStringList lines = result.errorLines();
    QCOMPARE(result.exitCode, 0);

    // Five blocks: a line at each fifth.
    const QStringList fifths {"Progress:  20 %.", "Progress:  40 %.", "Progress:  60 %.", "Progress:  80 %.",
                              "Progress:  100 %."};
    const auto between = [&lines](const char *first, const char *last) {
        const int from = lines.indexOf(QLatin1String(first));
        const int to = lines.indexOf(QLatin1String(last));
        return from >= 0 && to > from ? lines.mid(from + 1, to - from - 1) : QStringList {QStringLiteral("missing")};
    };
    QCOMPARE(between("Started loading the main program.", "Finished loading the main program."), fifths);
    QCOMPARE(between("Started verifying the main program.", "Completed verifying the main program."), fifths);

    QVERIFY(board->waitForExit(30000));
    // The blocks of the gaps appear nowhere in the log, neither as 'P' nor as 'V'; an address
    // command leads to each of the four runs.
    QCOMPARE(board->commandLog(), skippingCommands(splitRuns));
    // Compares all 128 KiB, so the skipped blocks have to read as 0xFF too.
    QVERIFY(board->dump() == splitImage);
}

// With the key false, or without an erase in the run, the wire carries what it always has: every
// block up to the used length from one address command.
void tst_ProgrammingRun::skipErasedBlocksOffOrWithoutErase_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("erase");
    QTest::newRow("false, with --erase") << QByteArray("false") << true;
    QTest::newRow("true, without --erase") << QByteArray("true") << false;
}

void tst_ProgrammingRun::skipErasedBlocksOffOrWithoutErase()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, erase);
    // The same switches in the same order, with the erase left out.
    const QStringList configuredSwitches = erase ? allSwitches() : QStringList {"--verify_bootloader", "--load",
                                                                                "--verify_program", "--run"};

    // The split program: without an erase the board's flash is blank beforehand, as after one.
    QString port = startBoard({QStringLiteral("--once")});
    QVERIFY(!port.isEmpty());
    ProgrammerProcess::Result result = runConfigured("[load]\nskip_erased_blocks=" + value + "\n",
                                                     QStringList {loaderPath, splitPath, QStringLiteral("--port"), port,
                                                                  QStringLiteral("--speed"), QStringLiteral("8"),
                                                                  QStringLiteral("--english")}
                                                         + configuredSwitches);
    QCOMPARE(result.exitCode, 0);
    QVERIFY(board->waitForExit(30000));
    // One run over the whole flash: a single address command with 512 'P', then another with 512 *
    // 32 = 16384 'V'.
    QCOMPARE(board->commandLog(), skippingCommands({{0, 512}}, erase));
    QVERIFY(board->dump() == splitImage);

    // The five-block program: today's transcript, line for line.
    port = startBoard({QStringLiteral("--once")});
    QVERIFY(!port.isEmpty());
    result = runConfigured("[load]\nskip_erased_blocks=" + value + "\n", fullArguments(port, true, configuredSwitches, 8));
    QCOMPARE(result.exitCode, 0);
    QStringList golden = TestFixture::readLines(QStringLiteral(VELKORA_SOURCE_DIR "/tests/golden/full-run-en.txt"));
    // Removes the two kinds of line about the erase, its start and its end, when the run has none.
    // Going backwards keeps the indexes still to be visited valid after a removal, and with an
    // erase the loop does not run at all.
    for (int i = golden.size() - 1; i >= 0 && !erase; --i) {
        if (golden.at(i).contains(QLatin1String("memory cleanup")))
            golden.removeAt(i);
    }
    QCOMPARE(result.errorLines(), golden);
    QVERIFY(board->waitForExit(30000));
    QCOMPARE(board->commandLog(), expectedCommands(configuredSwitches, 8));
}

// A refused address in the middle of the load or the verification, and a bad byte in a block written
// after a gap, each fail their step with its own lines; nothing is sent after the failing command.
void tst_ProgrammingRun::skipErasedBlocksFailure_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("readAhead");
    QTest::addColumn<QStringList>("lastLines");
    QTest::addColumn<QStringList>("lastCommands"); // what the board served after the erase; empty: not compared

    // Offset 0x200 is block 2, the start of the second run. One block of five has been written by
    // then, hence 20 % and the log A, P, A.
    QTest::newRow("load: second address refused")
            << "refuse-address:0x200:1" << 1 << QStringList {"Progress:  20 %.", "Error loading the main program!"}
            << QStringList {"A", "P", "A"};
    // The load's address command for 0x08010000 passes; the verification's is refused.
    const auto reads = [](int count) {
        QStringList commands;
        for (int i = 0; i < count; ++i)
            commands << QStringLiteral("V");
        return commands;
    };
    // Nine load commands come first, then the first two runs of the verification with 32 reads
    // each, and last the refused address. Two of five blocks are verified, hence 40 %.
    const QStringList verified = QStringList {"A", "P", "A", "P", "A", "P", "P", "A", "P", "A"} + reads(ReadsPerBlock)
        + QStringList {"A"} + reads(ReadsPerBlock) + QStringList {"A"};
    QTest::newRow("verification: third address refused")
            << "refuse-address:0x10000:2" << 1
            << QStringList {"Progress:  40 %.", "Error when checking the main program!"} << verified;
    // 0x105 / 8 = 32 whole reads come before the failing one, so the run gets 33 reads: all of its
    // first block and one of its second. Three blocks are done by then, hence 60 %.
    const QStringList differs = verified + reads(0x105 / 8 + 1);
    // Offset 0x105 of the second part: its second block, read 0x105 / 8 of the third run.
    QTest::newRow("bad byte after a gap")
            << "bad-flash-byte:0x10105" << 1
            << QStringList {"Progress:  60 %.", "Error when checking the main program!",
                            "Address: \"0x8010105\" . Written: \"%W\" . Read: \"%R\" ."}
            << differs;
    // With several reads under way the board may serve some beyond the failing one, so the end of
    // the log is not compared. The report still has to name the exact byte.
    QTest::newRow("bad byte after a gap, read-ahead 8")
            << "bad-flash-byte:0x10105" << 8
            << QStringList {"Progress:  60 %.", "Error when checking the main program!",
                            "Address: \"0x8010105\" . Written: \"%W\" . Read: \"%R\" ."}
            << QStringList();
    // The second byte of the number in block 511. The four blocks before it are verified, hence 80
    // %.
    QTest::newRow("bad byte in the number, read-ahead 8")
            << "bad-flash-byte:0x1fff1" << 8
            << QStringList {"Progress:  80 %.", "Error when checking the main program!",
                            "Address: \"0x801fff1\" . Written: \"%W\" . Read: \"%R\" ."}
            << QStringList();
}

void tst_ProgrammingRun::skipErasedBlocksFailure()
{
    QFETCH(QString, fault);
    QFETCH(int, readAhead);
    QFETCH(QStringList, lastLines);
    QFETCH(QStringList, lastCommands);

    const QString port = startBoardWithFaults({fault});
    QVERIFY(!port.isEmpty());
    const ProgrammerProcess::Result result = runConfigured(
        QStringLiteral("[link]\nread_ahead=%1\n[load]\nskip_erased_blocks=true\n").arg(readAhead).toLatin1(),
        QStringList {loaderPath, splitPath, QStringLiteral("--port"), port, QStringLiteral("--speed"),
                     QStringLiteral("8"), QStringLiteral("--english")} + allSwitches());
    QCOMPARE(result.exitCode, 1);
    for (QString &line : lastLines) {
        if (!line.contains(QLatin1String("%W")))
            continue;
        // Base 0 lets toInt accept the 0x prefix, so "0x10105" gives 65797. Rows that refuse an
        // address have no placeholder and never get here.
        const int offset = fault.section(QLatin1Char(':'), 1).toInt(nullptr, 0);
        // The offset counts from the start of flash, as the index into splitImage does, so it
        // needs no conversion across the gaps.
        const quint8 written = quint8(splitImage.at(offset));
        line.replace(QLatin1String("%W"), QStringLiteral("0x") + QString::number(written, 16));
        // The report has to show the byte with all its bits flipped, the same change stepFailure
        // expects from this fault.
        line.replace(QLatin1String("%R"), QStringLiteral("0x") + QString::number(quint8(written ^ 0xFF), 16));
    }
    const QStringList lines = result.errorLines();
    QVERIFY2(lines.size() >= lastLines.size(), qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(lines.mid(lines.size() - lastLines.size()), lastLines);

    QVERIFY(board->waitForExit(30000));
    const QStringList log = board->commandLog();
    if (!lastCommands.isEmpty()) {
        const int erase = log.indexOf(QStringLiteral("E"));
        // Fails when no erase was logged, as indexOf then gives -1, and the comparison below would
        // start at the wrong place.
        QVERIFY(erase > 0);
        QCOMPARE(log.mid(erase + 1), lastCommands);
    }
}

// Creates a QCoreApplication without any GUI, so the tests run on a machine without a display.
QTEST_GUILESS_MAIN(tst_ProgrammingRun)
#include "tst_programmingrun.moc"
