// Times velkora-station programming many paced virtual boards at once against one board alone, all in
// one run so that the ratio shares the machine's state, and measures the station's own cost:
//   one paced board at --speed 8, 64 KiB program, every step switch: its run time (from the record);
//   16 such boards at once: the slowest board's run time, over the one board's;
//   the station's CPU time over its wall time (per cent of one core) and its peak memory (VmHWM),
//   taken from wait4 on the station itself; and its main thread's share (watching the ports, the
//   view, the records: what the station adds to the runs, each of which costs what a programmer does);
//   16 velkora-programmer processes on 16 such boards, for comparison: their CPU together;
//   the station's memory after 16 and after 160 runs (unpaced boards plugged in and out in turns):
//   the view and the station keep no history, so it stays flat.
// Usage: velkora-station-bench [--boards N] [--keep DIR]

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <memory>
#include <vector>

#include "BenchBoard.h"
#include "hex/IntelHexWriter.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

QTextStream out(stdout);

QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, '\0');
    for (char &b : bytes)
        b = char(generator.bounded(256));
    return bytes;
}

// A board for the station to find.
class Board : public BenchBoard
{
public:
    Board(const QString &link, bool paced) : BenchBoard(QStringLiteral(VELKORA_BOARD_EXE), link, paced) {}
};

struct StationResult {
    bool ok = false;
    double wallSeconds = 0;
    double cpuSeconds = 0;     // the whole process: its main thread and the runs' threads
    double mainCpuSeconds = 0; // the main thread: watching, view, records (last look before the end)
    long peakKiB = 0;
};

// The CPU time of one thread of a process so far, from /proc; -1 when it cannot be read.
double threadCpuSeconds(pid_t pid, pid_t thread)
{
    QFile stat(QStringLiteral("/proc/%1/task/%2/stat").arg(pid).arg(thread));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

pid_t spawn(const QByteArray &executable, const QStringList &arguments, const QString &log)
{
    std::vector<QByteArray> storage;
    storage.push_back(executable);
    for (const QString &argument : arguments)
        storage.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &entry : storage)
        argv.push_back(entry.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray logPath = QFile::encodeName(log);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

double cpuSeconds(const struct rusage &usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the station to its end, reaped here with wait4 so that its own CPU time and peak memory are known.
StationResult runStation(const QStringList &arguments, const QString &log)
{
    StationResult result;
    QElapsedTimer wall;
    wall.start();
    const pid_t pid = spawn(QByteArray(VELKORA_STATION_EXE), arguments, log);
    if (pid < 0)
        return result;
    int status = 0;
    struct rusage usage {};
    // The main thread's time is looked at while the station runs; the whole process's comes with its end.
    for (;;) {
        const pid_t ended = ::wait4(pid, &status, WNOHANG, &usage);
        if (ended == pid)
            break;
        if (ended < 0)
            return result;
        const double main = threadCpuSeconds(pid, pid);
        if (main >= 0)
            result.mainCpuSeconds = main;
        QThread::msleep(50);
    }
    result.wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    result.cpuSeconds = cpuSeconds(usage);
    result.peakKiB = usage.ru_maxrss;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

// Each passed run's time from the record (end - start), in seconds; failed runs count as -1.
QList<double> runTimes(const QString &record)
{
    QList<double> times;
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly))
        return times;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        const QDateTime start = QDateTime::fromString(entry.value(QStringLiteral("start")).toString(), Qt::ISODateWithMs);
        const QDateTime end = QDateTime::fromString(entry.value(QStringLiteral("end")).toString(), Qt::ISODateWithMs);
        times << (entry.value(QStringLiteral("result")).toString() == QLatin1String("passed")
                      ? double(start.msecsTo(end)) / 1000.0
                      : -1.0);
    }
    return times;
}

long residentKiB(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    QString dir = temporary.path();
    const QStringList args = app.arguments();
    const int keep = args.indexOf(QStringLiteral("--keep"));
    if (keep > 0 && keep + 1 < args.size())
        dir = args.at(keep + 1);
    const int boardsOption = args.indexOf(QStringLiteral("--boards"));
    const int boardCount = boardsOption > 0 && boardsOption + 1 < args.size() ? args.at(boardsOption + 1).toInt() : 16;

    const QString loader = dir + QStringLiteral("/loader.hex");
    const QString program = dir + QStringLiteral("/program.hex");
    if (!IntelHexWriter::writeImage(loader, 0x20000000, randomBytes(2048, 1986))
        || !IntelHexWriter::writeImage(program, 0x08000000, randomBytes(64 * 1024, 2024))) {
        out << "cannot write the HEX files in " << dir << "\n";
        return 1;
    }
    const auto stationArguments = [&](const QString &folder, const QString &record) {
        return QStringList {QStringLiteral("--english"), QStringLiteral("--verify_bootloader"), QStringLiteral("--erase"),
                            QStringLiteral("--load"), QStringLiteral("--verify_program"), QStringLiteral("--run"),
                            QStringLiteral("--speed"), QStringLiteral("8"), QStringLiteral("--ports"), folder,
                            QStringLiteral("--record"), record, QStringLiteral("--once"), loader, program};
    };

    out << "velkora-station, 2 KiB loader, random 64 KiB program, every step switch, --speed 8, paced boards.\n"
           "Run times from the record; station CPU and peak memory from wait4 on the station.\n";
    out.flush();
    int failures = 0;
    double alone = 0;
    for (const int count : {1, boardCount}) {
        const QString folder = dir + QStringLiteral("/ports-%1").arg(count);
        const QString record = dir + QStringLiteral("/record-%1.jsonl").arg(count);
        QDir().mkpath(folder);
        QFile::remove(record);
        std::vector<std::unique_ptr<Board>> boards;
        for (int i = 0; i < count; ++i)
            boards.emplace_back(new Board(folder + QStringLiteral("/usb-Bench_Board_%1-if00-port0").arg(i), true));
        const StationResult station = runStation(stationArguments(folder, record), dir + QStringLiteral("/station-%1.log").arg(count));
        boards.clear();
        const QList<double> times = runTimes(record);
        double slowest = 0;
        bool allPassed = station.ok && times.size() == count;
        for (double time : times) {
            allPassed = allPassed && time > 0;
            slowest = qMax(slowest, time);
        }
        if (!allPassed)
            ++failures;
        if (count == 1)
            alone = slowest;
        const auto share = [&station](double seconds) {
            return station.wallSeconds > 0 ? 100.0 * seconds / station.wallSeconds : 0.0;
        };
        out << QStringLiteral("| %1 board(s) at once | slowest run %2 s | slowest / one alone %3 | station CPU %4 % of one "
                              "core (main thread %5 %) | station peak memory %6 MB |%7\n")
                   .arg(count, 2)
                   .arg(slowest, 0, 'f', 2)
                   .arg(alone > 0 ? slowest / alone : 0.0, 0, 'f', 3)
                   .arg(share(station.cpuSeconds), 0, 'f', 1)
                   .arg(share(station.mainCpuSeconds), 0, 'f', 1)
                   .arg(double(station.peakKiB) / 1024.0, 0, 'f', 1)
                   .arg(allPassed ? QString() : QStringLiteral(" some runs failed"));
        out.flush();
    }

    // The same boards programmed by as many velkora-programmer processes at once: the CPU the runs cost
    // without a station, against which the station's is to be read.
    {
        const QString folder = dir + QStringLiteral("/ports-programmers");
        QDir().mkpath(folder);
        std::vector<std::unique_ptr<Board>> boards;
        for (int i = 0; i < boardCount; ++i)
            boards.emplace_back(new Board(folder + QStringLiteral("/usb-Bench_Board_%1-if00-port0").arg(i), true));
        QElapsedTimer wall;
        wall.start();
        std::vector<pid_t> programmers;
        for (int i = 0; i < boardCount; ++i) {
            QStringList arguments = stationArguments(folder, QString());
            arguments = arguments.mid(0, 8) + QStringList {QStringLiteral("--port"), boards.at(size_t(i))->port(), loader, program};
            programmers.push_back(spawn(QByteArray(VELKORA_PROGRAMMER_EXE), arguments, QStringLiteral("/dev/null")));
        }
        double cpu = 0;
        int passed = 0;
        for (const pid_t pid : programmers) {
            int status = 0;
            struct rusage usage {};
            if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
                cpu += cpuSeconds(usage);
                passed += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
            }
        }
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        out << QStringLiteral("| %1 velkora-programmer processes at once, for comparison | all done in %2 s | their CPU together "
                              "%3 % of one core |%4\n")
                   .arg(boardCount)
                   .arg(seconds, 0, 'f', 2)
                   .arg(seconds > 0 ? 100.0 * cpu / seconds : 0.0, 0, 'f', 1)
                   .arg(passed == boardCount ? QString() : QStringLiteral(" some runs failed"));
        out.flush();
    }

    // Memory over many runs: a station that keeps running while boards come and go in turns.
    {
        const QString folder = dir + QStringLiteral("/ports-many");
        const QString record = dir + QStringLiteral("/record-many.jsonl");
        QDir().mkpath(folder);
        QFile::remove(record);
        QProcess station;
        station.setStandardOutputFile(dir + QStringLiteral("/station-many.log"));
        station.setStandardErrorFile(dir + QStringLiteral("/station-many.log"), QIODevice::Append);
        QStringList arguments = stationArguments(folder, record);
        arguments.removeAll(QStringLiteral("--once"));
        station.start(QStringLiteral(VELKORA_STATION_EXE), arguments);
        station.waitForStarted(10000);
        QList<long> afterRounds;
        const int rounds = 10;
        for (int round = 0; round < rounds; ++round) {
            {
                std::vector<std::unique_ptr<Board>> boards;
                for (int i = 0; i < boardCount; ++i)
                    boards.emplace_back(new Board(folder + QStringLiteral("/usb-Bench_Board_%1-if00-port0").arg(i), false));
                QElapsedTimer waited;
                waited.start();
                while (runTimes(record).size() < (round + 1) * boardCount && waited.elapsed() < 600000)
                    QThread::msleep(50);
            }
            if (round == 0 || round == rounds - 1)
                afterRounds << residentKiB(station.processId(), "VmRSS:");
        }
        const long peak = residentKiB(station.processId(), "VmHWM:");
        station.terminate();
        station.waitForFinished(30000);
        const int runs = runTimes(record).size();
        out << QStringLiteral("| station memory after %1 runs %2 MB, after %3 runs %4 MB, peak %5 MB |\n")
                   .arg(boardCount)
                   .arg(double(afterRounds.value(0)) / 1024.0, 0, 'f', 1)
                   .arg(runs)
                   .arg(double(afterRounds.value(1)) / 1024.0, 0, 'f', 1)
                   .arg(double(peak) / 1024.0, 0, 'f', 1);
        out.flush();
    }
    return failures == 0 ? 0 : 1;
}
