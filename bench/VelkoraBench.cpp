// Times full programming runs (every step switch) of a 2 KiB loader and a random 128 KiB
// program against velkora-board --pace, at --speed 8 and --speed 16, and compares each
// with the time the bytes need on the wire. Usage: velkora-bench [--keep DIR]

#include <QCoreApplication>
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

struct Result {
    bool ok = false;
    double wireSeconds = 0;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    qint64 bytes = 0;
};

Result runOnce(const QString &dir, int multiplier)
{
    Result result;
    const QString report = dir + QStringLiteral("/report-%1.json").arg(multiplier);
    QProcess board;
    board.setProcessChannelMode(QProcess::SeparateChannels);
    board.start(QStringLiteral(VELKORA_BOARD_EXE),
                {QStringLiteral("--pace"), QStringLiteral("--report"), report});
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
    const QStringList arguments {dir + QStringLiteral("/loader.hex"), dir + QStringLiteral("/program.hex"),
                                 QStringLiteral("--verify_bootloader"), QStringLiteral("--erase"),
                                 QStringLiteral("--load"), QStringLiteral("--verify_program"),
                                 QStringLiteral("--run"), QStringLiteral("--english"),
                                 QStringLiteral("--speed"), QString::number(multiplier),
                                 QStringLiteral("--port"), port};
    // The board is not reaped before the programmer, so the children's CPU time that grows
    // across this run is the programmer's alone.
    const double cpuBefore = childCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    programmer.start(QStringLiteral(VELKORA_PROGRAMMER_EXE), arguments);
    programmer.waitForFinished(600000);
    result.wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    result.cpuSeconds = childCpuSeconds() - cpuBefore;
    const bool programmed = programmer.exitStatus() == QProcess::NormalExit && programmer.exitCode() == 0;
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
        const qint64 bytes = qint64(entry.value(QStringLiteral("hostToBoard")).toDouble())
                + qint64(entry.value(QStringLiteral("boardToHost")).toDouble());
        if (baud > 0)
            result.wireSeconds += double(bytes) * 10.0 / baud;
        result.bytes += bytes;
    }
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
    if (!IntelHexWriter::writeImage(dir + QStringLiteral("/loader.hex"), 0x20000000, randomBytes(2048, 1986))
        || !IntelHexWriter::writeImage(dir + QStringLiteral("/program.hex"), 0x08000000, program)) {
        out << "cannot write the HEX files in " << dir << "\n";
        return 1;
    }

    out << "2 KiB loader, random 128 KiB program, every step switch, paced board\n";
    out << QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                   .arg(QStringLiteral("speed"), 6)
                   .arg(QStringLiteral("bytes"), 8)
                   .arg(QStringLiteral("wire s"), 8)
                   .arg(QStringLiteral("run s"), 8)
                   .arg(QStringLiteral("run/wire"), 9)
                   .arg(QStringLiteral("cpu/wall"), 9);
    out.flush();
    int failures = 0;
    for (int multiplier : {8, 16}) {
        const Result r = runOnce(dir, multiplier);
        if (!r.ok)
            ++failures;
        out << QStringLiteral("%1 %2 %3 %4 %5 %6%7\n")
                       .arg(multiplier, 6)
                       .arg(r.bytes, 8)
                       .arg(r.wireSeconds, 8, 'f', 2)
                       .arg(r.wallSeconds, 8, 'f', 2)
                       .arg(r.wireSeconds > 0 ? r.wallSeconds / r.wireSeconds : 0.0, 9, 'f', 3)
                       .arg(r.wallSeconds > 0 ? r.cpuSeconds / r.wallSeconds : 0.0, 9, 'f', 3)
                       .arg(r.ok ? QString() : QStringLiteral("  (run failed)"));
        out.flush();
    }
    return failures == 0 ? 0 : 1;
}
