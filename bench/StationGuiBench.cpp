// velkora-station-gui-bench: the window's own cost with 32 boards at once (not a test). The board
// that the tiles and the log pane (hidden, as by default) draw gets the events of 32 runs (every step line and every per
// cent of the load and the verification) on the offscreen platform: at the pace of a 64 KiB run at
// --speed 8 (14 s), then a run a second for 1,000 runs. It prints the main thread's CPU time over
// the wall time, each tile's drawings per second, and the memory after 100 runs and at the end.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>

#include <sys/resource.h>

#include "gui/LogPane.h"
#include "gui/PortTile.h"
#include "gui/StationPanel.h"
#include "gui/TileGrid.h"
#include "view/StationBoard.h"

namespace {

constexpr int Boards = 32;
constexpr int TickMs = 5;

double threadCpuSeconds()
{
    struct rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    }
    return 0;
}

struct Board
{
    QString location;
    int run = -1;      // runs begun
    qint64 beganMs = 0;
    int phase = 0;     // the events of this run given so far
};

// One run's events: the steps' lines, then a per cent at a time of the load and the verification.
const RunStep Steps[] = {RunStep::Synchronize, RunStep::SetExchangeRate, RunStep::LoadBootloader,
                         RunStep::RunBootloader, RunStep::IdentifyBootloader, RunStep::EraseMemory};
constexpr int EventsPerRun = int(sizeof Steps / sizeof Steps[0]) * 2 + 2 * (100 + 2);

void give(StationListener &listener, Board &board, int phase)
{
    const QString &at = board.location;
    const int steps = int(sizeof Steps / sizeof Steps[0]);
    if (phase < 2 * steps) {
        const RunStep step = Steps[phase / 2];
        if (phase % 2 == 0)
            listener.runEvent(at, RunEvent::stepStarted(step, RunMessage("Started synchronization.", "Начал синхронизацию.")));
        else
            listener.runEvent(at, RunEvent::stepFinished(step, RunMessage("Finished synchronization.", "Завершил синхронизацию.")));
        return;
    }
    phase -= 2 * steps;
    const RunStep step = phase < 102 ? RunStep::LoadProgram : RunStep::VerifyProgram;
    const int within = phase % 102;
    if (within == 0)
        listener.runEvent(at, RunEvent::stepStarted(step, RunMessage("Started loading the main program.", "Начал загрузку основной программы.")));
    else if (within == 101)
        listener.runEvent(at, RunEvent::stepFinished(step, RunMessage("Finished loading the main program.", "Завершил загрузку основной программы.")));
    else
        listener.runEvent(at, RunEvent::stepProgress(step, within, RunMessage("Progress: ", "Прогресс: ")));
}

struct Figures
{
    int runs = 0;
    double wall = 0;
    double cpuShare = 0;
    double mostDrawings = 0;
    double meanDrawings = 0;
    double memoryAt100 = 0;
    double memoryAtEnd = 0;
};

// window: the board, and so the tiles and the log pane, follow the events; otherwise the events are only made (what
// the figures of the window include of the benchmark's own).
Figures measure(QApplication &app, int Runs, int RunMs, bool window)
{
    StationBoard board;
    StationPanel panel(&board);
    LogPane log(&board);
    panel.resize(1600, 900);
    panel.show();
    log.setEnglish(true);
    panel.setEnglish(true);
    board.stationStarted();
    panel.setRecordPlace(QStringLiteral("velkora-station.jsonl"));
    StationListener nobody;
    QVector<StationListener *> listeners;
    if (window)
        listeners << &board;
    else
        listeners << &nobody;

    QVector<Board> boards(Boards);
    for (int i = 0; i < Boards; ++i) {
        boards[i].location = QStringLiteral("/dev/serial/by-id/usb-Velkora_Board_%1-if00-port0").arg(i);
        PortEntry port;
        port.systemLocation = boards[i].location;
        port.portName = QStringLiteral("usb-Velkora_Board_%1-if00-port0").arg(i);
        port.serialNumber = QStringLiteral("S%1").arg(i);
        for (StationListener *listener : listeners)
            listener->portAppeared(port);
    }

    int begun = 0;
    int ended = 0;
    double memoryAt100 = 0;
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = threadCpuSeconds();
    QTimer tick;
    tick.setInterval(TickMs);
    QObject::connect(&tick, &QTimer::timeout, [&]() {
        const qint64 now = clock.elapsed();
        for (int i = 0; i < Boards; ++i) {
            Board &board = boards[i];
            if (board.run < 0 || board.phase > EventsPerRun) {
                if (begun >= Runs)
                    continue;
                // The next board's run, staggered so that the boards do not move in step.
                if (board.run >= 0 && now - board.beganMs < RunMs)
                    continue;
                board.run = begun++;
                board.beganMs = now + (board.run < Boards ? i * RunMs / Boards : 0);
                board.phase = 0;
                for (StationListener *listener : listeners)
                    listener->runStarted(board.location, 1000 + board.run);
                continue;
            }
            const int due = int(qBound<qint64>(0, (now - board.beganMs) * EventsPerRun / RunMs, EventsPerRun));
            while (board.phase < due) {
                for (StationListener *listener : listeners)
                    give(*listener, board, board.phase);
                ++board.phase;
            }
            if (board.phase == EventsPerRun) {
                ++board.phase;
                const bool passed = board.run % 10 != 3;
                const QVector<RunMessage> error = passed ? QVector<RunMessage>()
                                                         : QVector<RunMessage> {RunMessage("Error loading the main program!",
                                                                                           "Ошибка загрузки основной программы!")};
                for (StationListener *listener : listeners) {
                    listener->runEnded(board.location, passed ? RunResult::Passed : RunResult::Failed,
                                       RunStep::RunProgram, error, RunMs);
                }
                ++ended;
                if (ended == 100)
                    memoryAt100 = residentMb();
                if (ended == Runs)
                    QCoreApplication::exit();
            }
        }
    });
    tick.start();
    app.exec();
    const double wall = clock.elapsed() / 1000.0;
    const double cpu = threadCpuSeconds() - cpuStart;
    int most = 0;
    qint64 all = 0;
    for (PortTile *tile : panel.grid()->tiles()) {
        most = qMax(most, tile->renders());
        all += tile->renders();
    }
    Figures figures;
    figures.runs = ended;
    figures.wall = wall;
    figures.cpuShare = 100.0 * cpu / wall;
    figures.mostDrawings = most / wall;
    figures.meanDrawings = all / double(Boards) / wall;
    figures.memoryAt100 = memoryAt100;
    figures.memoryAtEnd = residentMb();
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("| case | runs | wall s | main thread CPU, %% of one core | drawings per tile per second (most, mean) | memory after 100 runs | at the end |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    const struct {
        const char *name;
        int runs;
        int runMs;
        bool window;
    } cases[] = {
        {"32 boards, a run in 14 s each (64 KiB at --speed 8)", 128, 14000, true},
        {"... the events alone, no window (the benchmark's own part)", 128, 14000, false},
        {"32 boards, a run a second each (14 times the events)", 1000, 1000, true},
    };
    for (const auto &entry : cases) {
        const Figures f = measure(app, entry.runs, entry.runMs, entry.window);
        std::printf("| %s | %d | %.1f | %.1f | %.1f, %.1f | %.1f MB | %.1f MB |\n", entry.name, f.runs, f.wall, f.cpuShare,
                    f.mostDrawings, f.meanDrawings, f.memoryAt100, f.memoryAtEnd);
        std::fflush(stdout);
    }
    return 0;
}
