// Times full programming runs (every step switch) of a 2 KiB loader and a random 128 KiB
// program against the virtual board and compares each with the time its bytes need on
// the wire, all cases in one run so that the ratios share the machine's state:
//   paced board at --speed 8 and 16: run time over the wire time of both directions;
//   unpaced board at --speed 8: the programmer's own cost over its commands' wire time;
//   paced board with 1000 us reply latency at --speed 8: a run through a USB adapter;
//   paced board at --speed 8 with a 16-byte receiver and 0, 1000 and 16000 us latency, each with
//   read-ahead 1 and 8 (16 at 16000 us): what read-ahead gains over stop-and-wait. Its floor is
//   still the stop-and-wait wire time of both directions, which read-ahead may go below, as the
//   full-duplex line carries the next commands while replies come back.
//   velkora-read of the whole 128 KiB flash from the same paced board at --speed 8 with a 16-byte
//   receiver, at 0 and 1000 us latency, read-ahead 1 and 8: its floor is the stop-and-wait wire
//   time of the same run's bytes (the loader's upload and the reads).
//   a 2.5 KiB program with a serial number at 0x0801FFF0, every step switch, paced board at --speed 8
//   with a 16-byte receiver, at 0 us (read-ahead 1) and 1000 us latency (read-ahead 8), with
//   [load] skip_erased_blocks false and true: its floor is the wire time of a run that writes and
//   reads back only the blocks that hold data, what the key saves against what it could; and with
//   the key on at read-ahead 8 without --verify_bootloader, whose 256 stop-and-wait reads pay the
//   latency each.
// The programmer and the board share one CPU in the main cases: a pseudo-terminal hop between
// two CPUs that have been idle costs a virtual machine tens of microseconds per exchange, a cost
// of the virtual line, not of the programmer. The paced cases are repeated on every CPU to show it.
// Usage: velkora-bench [--keep DIR] [--match TEXT] (only the cases whose name holds TEXT)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include "hex/IntelHexWriter.h"
#include "target/LineRate.h"
#include "target/WireFormat.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/time.h>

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

double childCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Case {
    QString name;
    int multiplier;
    bool paced;
    int latencyUs;
    bool oneCpu;
    int readAhead = 1; // [link] read_ahead in the programmer's configuration file
    int rxFifo = 0;    // the board's --rx-fifo; 0 without
    bool read = false; // velkora-read of the whole flash instead of a programming run
    bool small = false; // the 2.5 KiB program with a number at the flash's end instead of 128 KiB
    bool skip = false;  // [load] skip_erased_blocks
    bool loaderCheck = true; // --verify_bootloader (its reads are stop-and-wait whatever the read-ahead)
};

// The 2.5 KiB program: 10 blocks from the flash's start, a number in the last block.
const int SmallProgramSize = 2560;
const quint32 NumberOffset = 0x1FFF0;

const int NameWidth = 50;

// The programmer reads its configuration from a folder of the bench's own, never the user's.
bool writeConfiguration(const QString &folder, int readAhead, bool skip)
{
    if (!QDir().mkpath(folder + QStringLiteral("/velkora")))
        return false;
    QFile file(folder + QStringLiteral("/velkora/velkora-programmer.conf"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(QStringLiteral("[link]\nread_ahead=%1\n[load]\nskip_erased_blocks=%2\n")
                          .arg(readAhead)
                          .arg(skip ? QStringLiteral("true") : QStringLiteral("false"))
                          .toLatin1())
        > 0;
}

// Children inherit the CPUs the bench may run on when they start.
void runOn(const cpu_set_t &cpus)
{
    sched_setaffinity(0, sizeof(cpus), &cpus);
}

cpu_set_t firstCpuOf(const cpu_set_t &cpus)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &cpus)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    return one;
}

struct Result {
    bool ok = false;
    double floorSeconds = 0; // wire time of both directions when paced, of the commands otherwise
    double wallSeconds = 0;
    double cpuSeconds = 0;
    qint64 exchanges = 0;
};

Result runOnce(const QString &dir, const Case &c, int index)
{
    Result result;
    const QString report = dir + QStringLiteral("/report-%1.json").arg(index);
    QStringList boardArguments {QStringLiteral("--report"), report};
    if (c.paced)
        boardArguments << QStringLiteral("--pace");
    if (c.latencyUs > 0)
        boardArguments << QStringLiteral("--latency") << QString::number(c.latencyUs);
    if (c.rxFifo > 0)
        boardArguments << QStringLiteral("--rx-fifo") << QString::number(c.rxFifo);
    if (c.read)
        boardArguments << QStringLiteral("--flash") << dir + QStringLiteral("/program.bin");
    const QString configuration = dir + QStringLiteral("/config-%1").arg(index);
    if (!writeConfiguration(configuration, c.readAhead, c.skip))
        return result;
    QProcess board;
    board.setProcessChannelMode(QProcess::SeparateChannels);
    board.start(QStringLiteral(VELKORA_BOARD_EXE), boardArguments);
    if (!board.waitForStarted(10000))
        return result;
    QByteArray firstLine;
    QElapsedTimer started;
    started.start();
    while (!firstLine.contains('\n') && started.elapsed() < 10000) {
        board.waitForReadyRead(int(10000 - started.elapsed()));
        firstLine += board.readAllStandardOutput();
    }
    const QString port = QString::fromLocal8Bit(firstLine.left(firstLine.indexOf('\n')).trimmed());
    if (port.isEmpty()) {
        board.kill();
        board.waitForFinished();
        return result;
    }

    QProcess programmer;
    // Its console lines are shown only when the run fails (a few KiB: the pipe never fills).
    programmer.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configuration);
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), configuration);
    programmer.setProcessEnvironment(environment);
    const QString readPath = dir + QStringLiteral("/read-%1.bin").arg(index);
    QStringList arguments = c.read
        ? QStringList {dir + QStringLiteral("/loader.hex"), readPath, QStringLiteral("--all"), QStringLiteral("--format"),
                       QStringLiteral("bin"), QStringLiteral("--english"), QStringLiteral("--speed"),
                       QString::number(c.multiplier), QStringLiteral("--port"), port}
        : QStringList {dir + QStringLiteral("/loader.hex"), dir + (c.small ? QStringLiteral("/small.hex") : QStringLiteral("/program.hex")),
                       QStringLiteral("--erase"),
                       QStringLiteral("--load"), QStringLiteral("--verify_program"),
                       QStringLiteral("--run"), QStringLiteral("--english"),
                       QStringLiteral("--speed"), QString::number(c.multiplier),
                       QStringLiteral("--port"), port};
    if (!c.read && c.loaderCheck)
        arguments.append(QStringLiteral("--verify_bootloader"));
    // The board is not reaped before the programmer, so the children's CPU time that grows
    // across this run is the programmer's alone.
    const double cpuBefore = childCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    programmer.start(c.read ? QStringLiteral(VELKORA_READ_EXE) : QStringLiteral(VELKORA_PROGRAMMER_EXE), arguments);
    programmer.waitForFinished(600000);
    result.wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    result.cpuSeconds = childCpuSeconds() - cpuBefore;
    bool programmed = programmer.exitStatus() == QProcess::NormalExit && programmer.exitCode() == 0;
    if (programmed && c.read) {
        // A read counts when it read back exactly what the board holds.
        QFile readFile(readPath);
        QFile flashFile(dir + QStringLiteral("/program.bin"));
        programmed = readFile.open(QIODevice::ReadOnly) && flashFile.open(QIODevice::ReadOnly)
            && readFile.readAll() == flashFile.readAll();
    }
    if (!programmed)
        out << programmer.readAll();

    board.terminate();
    board.waitForFinished(30000);
    QFile reportFile(report);
    if (!reportFile.open(QIODevice::ReadOnly))
        return result;
    const QJsonObject json = QJsonDocument::fromJson(reportFile.readAll()).object();
    for (const QJsonValue &rate : json.value(QStringLiteral("rates")).toArray()) {
        const QJsonObject entry = rate.toObject();
        const int baud = entry.value(QStringLiteral("baud")).toInt();
        qint64 bytes = qint64(entry.value(QStringLiteral("hostToBoard")).toDouble());
        // An unpaced board answers at once: only the commands take wire time.
        if (c.paced)
            bytes += qint64(entry.value(QStringLiteral("boardToHost")).toDouble());
        if (baud > 0)
            result.floorSeconds += double(bytes) * WireFormat::BitsPerByte / baud;
    }
    if (c.small && !c.skip) {
        // The floor of the blocks that hold data: without the blocks that hold none (a 257-byte frame
        // and its checksum, 32 reads of 1 + 8 bytes each), with the address commands (5 bytes and the
        // reply) that skipping them adds before the number's block, in the load and the verification.
        const int usedBlocks = int(NumberOffset) / 256 + 1;
        const int dataBlocks = SmallProgramSize / 256 + 1;
        const qint64 skippedBytes = qint64(usedBlocks - dataBlocks) * (257 + 1 + 32 * (1 + 8));
        const qint64 addedBytes = 2 * (5 + 1);
        result.floorSeconds -= double(skippedBytes - addedBytes) * WireFormat::BitsPerByte / LineRate::baudRate(c.multiplier);
    }
    result.exchanges = qint64(json.value(QStringLiteral("commands")).toDouble());
    result.ok = programmed;
    return result;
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

    QByteArray program = randomBytes(0x20000, 2024);
    if (quint8(program.back()) == 0xFF)
        program.back() = 0x00; // every one of the 512 blocks is used
    QByteArray small = randomBytes(SmallProgramSize, 2025);
    QByteArray smallImage = small + QByteArray(int(NumberOffset) - small.size(), char(0xFF));
    smallImage += QByteArray::fromHex("D2040000"); // number 1234
    QFile programBinary(dir + QStringLiteral("/program.bin"));
    const bool binaryWritten = programBinary.open(QIODevice::WriteOnly) && programBinary.write(program) == program.size();
    programBinary.close();
    if (!IntelHexWriter::writeImage(dir + QStringLiteral("/loader.hex"), 0x20000000, randomBytes(2048, 1986))
        || !IntelHexWriter::writeImage(dir + QStringLiteral("/program.hex"), 0x08000000, program)
        || !IntelHexWriter::writeFile(dir + QStringLiteral("/small.hex"),
                                      IntelHexWriter::extendedLinearAddress(0x0800) + IntelHexWriter::dataRecords(0, small)
                                          + IntelHexWriter::extendedLinearAddress(0x0801)
                                          + IntelHexWriter::dataRecords(quint16(NumberOffset), smallImage.mid(int(NumberOffset)))
                                          + IntelHexWriter::endOfFile())
        || !binaryWritten) {
        out << "cannot write the HEX files in " << dir << "\n";
        return 1;
    }

    const QList<Case> cases {
        {QStringLiteral("paced, --speed 8"), 8, true, 0, true},
        {QStringLiteral("paced, --speed 16"), 16, true, 0, true},
        {QStringLiteral("unpaced, --speed 8"), 8, false, 0, true},
        {QStringLiteral("paced, --speed 8, 1000 us latency"), 8, true, 1000, true},
        {QStringLiteral("paced, --speed 8, any CPU"), 8, true, 0, false},
        {QStringLiteral("paced, --speed 16, any CPU"), 16, true, 0, false},
        {QStringLiteral("paced, --speed 8, rx-fifo 16, read-ahead 1"), 8, true, 0, true, 1, 16},
        {QStringLiteral("paced, --speed 8, rx-fifo 16, read-ahead 8"), 8, true, 0, true, 8, 16},
        {QStringLiteral("... 1000 us latency, read-ahead 1"), 8, true, 1000, true, 1, 16},
        {QStringLiteral("... 1000 us latency, read-ahead 8"), 8, true, 1000, true, 8, 16},
        {QStringLiteral("... 16000 us latency, read-ahead 1"), 8, true, 16000, true, 1, 16},
        {QStringLiteral("... 16000 us latency, read-ahead 16"), 8, true, 16000, true, 16, 16},
        {QStringLiteral("reader: 128 KiB, rx-fifo 16, read-ahead 1"), 8, true, 0, true, 1, 16, true},
        {QStringLiteral("reader: 128 KiB, rx-fifo 16, read-ahead 8"), 8, true, 0, true, 8, 16, true},
        {QStringLiteral("reader: ... 1000 us latency, read-ahead 1"), 8, true, 1000, true, 1, 16, true},
        {QStringLiteral("reader: ... 1000 us latency, read-ahead 8"), 8, true, 1000, true, 8, 16, true},
        {QStringLiteral("2.5 KiB + number, rx-fifo 16, skip off"), 8, true, 0, true, 1, 16, false, true, false},
        {QStringLiteral("2.5 KiB + number, rx-fifo 16, skip on"), 8, true, 0, true, 1, 16, false, true, true},
        {QStringLiteral("2.5 KiB ... 1000 us, read-ahead 8, skip off"), 8, true, 1000, true, 8, 16, false, true, false},
        {QStringLiteral("2.5 KiB ... 1000 us, read-ahead 8, skip on"), 8, true, 1000, true, 8, 16, false, true, true},
        {QStringLiteral("2.5 KiB, no loader check, read-ahead 8, skip on"), 8, true, 0, true, 8, 16, false, true, true, false},
        {QStringLiteral("2.5 KiB ... 1000 us, no loader check, skip on"), 8, true, 1000, true, 8, 16, false, true, true, false},
    };
    const int match = args.indexOf(QStringLiteral("--match"));
    const QString only = match > 0 && match + 1 < args.size() ? args.at(match + 1) : QString();
    cpu_set_t allCpus;
    CPU_ZERO(&allCpus);
    sched_getaffinity(0, sizeof(allCpus), &allCpus);
    const cpu_set_t oneCpu = firstCpuOf(allCpus);
    out << "2 KiB loader, random 128 KiB program, every step switch. Floor: wire time of both directions\n"
           "(unpaced board: of the commands only). Over: (run - floor) / exchanges. CPU: the programmer's.\n"
           "Programmer and board on one CPU unless the case says any CPU. Rows from rx-fifo 16 on: the board\n"
           "at --speed 8, paced, with a 16-byte receiver; '...' repeats that. Reader rows: velkora-read of the\n"
           "whole 128 KiB flash (--all), floor of the same run's bytes. 2.5 KiB rows: that program with a number\n"
           "at 0x0801FFF0, [load] skip_erased_blocks off or on, floor of a run that sends only the blocks with data;\n"
           "'no loader check': without --verify_bootloader.\n";
    out << QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 |\n")
                   .arg(QStringLiteral("case"), -NameWidth)
                   .arg(QStringLiteral("exchanges"))
                   .arg(QStringLiteral("floor s"))
                   .arg(QStringLiteral("run s"))
                   .arg(QStringLiteral("run/floor"))
                   .arg(QStringLiteral("us over/exchange"))
                   .arg(QStringLiteral("CPU/wall"));
    out << "|" << QString(NameWidth + 2, QLatin1Char('-'))
        << "|-----------|---------|--------|-----------|------------------|----------|\n";
    out.flush();
    int failures = 0;
    for (int i = 0; i < cases.size(); ++i) {
        const Case &c = cases.at(i);
        if (!only.isEmpty() && !c.name.contains(only))
            continue;
        runOn(c.oneCpu ? oneCpu : allCpus);
        const Result r = runOnce(dir, c, i);
        if (!r.ok)
            ++failures;
        const double overUs = r.exchanges > 0 ? (r.wallSeconds - r.floorSeconds) * 1e6 / double(r.exchanges) : 0.0;
        out << QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 |%8\n")
                       .arg(c.name, -NameWidth)
                       .arg(r.exchanges, 9)
                       .arg(r.floorSeconds, 7, 'f', 2)
                       .arg(r.wallSeconds, 6, 'f', 2)
                       .arg(r.floorSeconds > 0 ? r.wallSeconds / r.floorSeconds : 0.0, 9, 'f', 3)
                       .arg(overUs, 16, 'f', 1)
                       .arg(r.wallSeconds > 0 ? r.cpuSeconds / r.wallSeconds : 0.0, 8, 'f', 3)
                       .arg(r.ok ? QString() : QStringLiteral(" run failed"));
        out.flush();
    }
    return failures == 0 ? 0 : 1;
}
