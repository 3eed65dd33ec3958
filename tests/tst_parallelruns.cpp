// Several programmer-board pairs at once, as a production line programs several boards from
// one computer. Each pair is the real velkora-programmer against its own velkora-board. Under
// that load a board often reads the host's bytes late, after the host has already switched its
// rate: every run must still succeed.
//
// VELKORA_LONG=1 runs the long mode: 32 pairs with 64 KiB each (VELKORA_LONG=<n>, n > 1: n pairs).
//
// Several runs also go on in one process, each in a thread of its own with its own Programmer, link
// and port, as a station runs them.

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <thread>
#include <vector>

#include "hex/IntelHexWriter.h"
#include "programmer/Programmer.h"
#include "programmer/ProgrammerOptionsEnum.h"
#include "programmer/ProgrammerSettings.h"
#include "programmer/RunInputs.h"
#include "programmer/RunListener.h"
#include "serial/LineRestorer.h"
#include "support/BoardProcess.h"
#include "support/ProgrammerProcess.h"
#include "support/TestFixture.h"

namespace {

constexpr quint32 RamBase = 0x20000000;
constexpr quint32 FlashBase = 0x08000000;
constexpr int FlashSize = 128 * 1024;
constexpr int LoaderSize = 256;
constexpr int SpeedMultiplier = 16;
constexpr int RunTimeoutMs = 600000; // a bound, not a target: a hung pair fails instead of blocking
constexpr int ExitTimeoutMs = 30000;

QByteArray randomBytes(QRandomGenerator &random, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

// One run's outcome, kept by the run's own thread.
class OutcomeListener : public RunListener
{
public:
    void stepFinished(RunStep step, const RunMessage &) override { lastFinished = runStepName(step); }
    void stepFailed(RunStep step, const RunError &error) override
    {
        failure = QString::fromLatin1(runStepName(step));
        for (const RunMessage &line : error.lines)
            failure += QStringLiteral(": ") + line.text(true);
    }
    void portMessage(const RunMessage &line) override { failure += QStringLiteral(" [") + line.text(true) + ']'; }

    QString lastFinished;
    QString failure;
};

} // namespace

class tst_ParallelRuns : public QObject
{
    Q_OBJECT

private slots:
    void everyPairProgramsItsBoard();
    void runsInThreadsOfOneProcess();
};

void tst_ParallelRuns::everyPairProgramsItsBoard()
{
    const int longMode = qEnvironmentVariableIntValue("VELKORA_LONG");
    const int pairs = longMode > 1 ? longMode : (longMode == 1 ? 32 : 16);
    const int minimumKiB = longMode ? 64 : 16;
    const int maximumKiB = longMode ? 64 : 32;

    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    struct Pair
    {
        QString loaderPath;
        QString programPath;
        QByteArray program;
        QScopedPointer<BoardProcess> board;
        ProgrammerProcess::Result result;
    };
    std::vector<Pair> runs(static_cast<size_t>(pairs));
    for (int i = 0; i < pairs; ++i) {
        Pair &pair = runs[size_t(i)];
        pair.loaderPath = dir.filePath(QStringLiteral("loader%1.hex").arg(i));
        pair.programPath = dir.filePath(QStringLiteral("program%1.hex").arg(i));
        pair.program = randomBytes(random, 1024 * (minimumKiB + random.bounded(maximumKiB - minimumKiB + 1)));
        QVERIFY(IntelHexWriter::writeImage(pair.loaderPath, RamBase, randomBytes(random, LoaderSize)));
        QVERIFY(IntelHexWriter::writeImage(pair.programPath, FlashBase, pair.program));
        pair.board.reset(new BoardProcess(QStringLiteral(VELKORA_BOARD_EXE), {QStringLiteral("--once")}));
        QVERIFY(pair.board->start());
    }

    // All programmers at once, each waited for by a thread of its own.
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> threads;
    for (Pair &pair : runs) {
        const QStringList arguments = {pair.loaderPath, pair.programPath, QStringLiteral("--port"), pair.board->ptyPath(),
                                       QStringLiteral("--verify_bootloader"), QStringLiteral("--erase"),
                                       QStringLiteral("--load"), QStringLiteral("--verify_program"),
                                       QStringLiteral("--run"), QStringLiteral("--speed"),
                                       QString::number(SpeedMultiplier), QStringLiteral("--english")};
        threads.emplace_back([&pair, arguments] {
            pair.result = ProgrammerProcess(QStringLiteral(VELKORA_PROGRAMMER_EXE)).run(arguments, RunTimeoutMs);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    const qint64 elapsedMs = timer.elapsed();

    QStringList failures;
    for (int i = 0; i < pairs; ++i) {
        Pair &pair = runs[size_t(i)];
        const bool boardEnded = pair.board->waitForExit(ExitTimeoutMs);
        const QByteArray image = pair.program + QByteArray(FlashSize - pair.program.size(), char(0xFF));
        if (pair.result.finished && pair.result.exitCode == 0 && boardEnded && pair.board->dump() == image)
            continue;
        failures << QStringLiteral("pair %1 (%2 KiB): finished %3, exit code %4, board ended %5, dump %6\n"
                                   "programmer: %7\nboard: %8")
                        .arg(i)
                        .arg(pair.program.size() / 1024)
                        .arg(pair.result.finished)
                        .arg(pair.result.exitCode)
                        .arg(boardEnded)
                        .arg(pair.board->dump() == image ? QStringLiteral("right") : QStringLiteral("wrong"))
                        .arg(pair.result.errorLines().mid(pair.result.errorLines().size() - 3).join(QLatin1String(" | ")),
                             QString::fromLocal8Bit(pair.board->standardError()).trimmed());
    }
    for (const QString &failure : qAsConst(failures))
        qWarning("%s", qPrintable(failure)); // in full: a test message is cut short
    qInfo("%d pairs at --speed %d, %d to %d KiB each (seed %u): %d succeeded in %lld ms", pairs, SpeedMultiplier,
          minimumKiB, maximumKiB, seed, pairs - int(failures.size()), elapsedMs);
    QVERIFY2(failures.isEmpty(), "some pairs failed (see above)");
}

// Three whole runs at once in one process, the images read once and each run on its own copy:
// every board gets the image, and every line and lock is given back at the end.
void tst_ParallelRuns::runsInThreadsOfOneProcess()
{
    constexpr int Runs = 3;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray program = TestFixture::pattern(16 * 1024, 21);
    ProgrammerSettings settings;
    settings.english = true;
    settings.bootloaderPath = dir.filePath(QStringLiteral("loader.hex"));
    settings.programPath = dir.filePath(QStringLiteral("program.hex"));
    settings.speedMultiplier = SpeedMultiplier;
    settings.options = ProgrammerOptionsEnum::VerifyBootloader | ProgrammerOptionsEnum::Erase
            | ProgrammerOptionsEnum::Load | ProgrammerOptionsEnum::VerifyProgram | ProgrammerOptionsEnum::Run;
    QVERIFY(IntelHexWriter::writeImage(settings.bootloaderPath, RamBase, TestFixture::pattern(LoaderSize, 5)));
    QVERIFY(IntelHexWriter::writeImage(settings.programPath, FlashBase, program));
    OutcomeListener readOutcome;
    RunInputs inputs;
    QVERIFY(inputs.read(settings, readOutcome));

    struct Run
    {
        QScopedPointer<BoardProcess> board;
        OutcomeListener listener;
        bool passed = false;
        QThread *thread = nullptr;
    };
    Run runs[Runs];
    for (Run &run : runs) {
        run.board.reset(new BoardProcess(QStringLiteral(VELKORA_BOARD_EXE), {QStringLiteral("--once")}));
        QVERIFY(run.board->start());
    }
    for (Run &run : runs) {
        ProgrammerSettings own = settings;
        own.portName = run.board->ptyPath();
        // Created, run and destroyed in its thread, the link and its port with it.
        run.thread = QThread::create([&run, own, inputs] {
            Programmer programmer(own, inputs, &run.listener);
            run.passed = programmer.run();
        });
        run.thread->start();
    }
    bool allEnded = true;
    for (Run &run : runs) {
        // A run that never ends fails the test; its thread is not deleted while it runs.
        const bool ended = run.thread->wait(RunTimeoutMs);
        if (ended)
            delete run.thread;
        allEnded = allEnded && ended;
    }
    QVERIFY(allEnded);

    const QByteArray image = program + QByteArray(FlashSize - program.size(), char(0xFF));
    for (int i = 0; i < Runs; ++i) {
        Run &run = runs[i];
        QVERIFY2(run.passed, qPrintable(QStringLiteral("run %1: %2").arg(i).arg(run.listener.failure)));
        QCOMPARE(run.listener.lastFinished, QStringLiteral("run"));
        QVERIFY(run.board->waitForExit(ExitTimeoutMs));
        QVERIFY2(run.board->dump() == image, qPrintable(QStringLiteral("board %1").arg(i)));
    }
    QCOMPARE(LineRestorer::armedCount(), 0);
}

QTEST_GUILESS_MAIN(tst_ParallelRuns)
#include "tst_parallelruns.moc"
