// The station's record in a database, measured (figures, not tests), all in one run:
//   serial numbers taken per second by 8 processes at once, each taking its own in turn, against
//   PostgreSQL and against SQLite;
//   a run's record kept (RecordStore::store, committed before it returns): median and 99th
//   percentile, for a JSON Lines file, an SQLite file and a PostgreSQL database;
//   16 paced boards programmed by the station with a PostgreSQL record against the same with a
//   JSON Lines record: the slowest run's time of each, and their ratio.
// PostgreSQL is a temporary cluster of the bench's own (tests/support/PostgresServer).
// Usage: velkora-record-bench [--boards N] [--takes N] [--stores N]

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

#include "BenchBoard.h"
#include "hex/IntelHexWriter.h"
#include "records/JsonLinesRecordStore.h"
#include "records/RecordSchema.h"
#include "records/RecordTarget.h"
#include "records/SqlRecordStore.h"
#include "station/RunRecorder.h"
#include "support/PostgresServer.h"

namespace {

QTextStream out(stdout);

int optionValue(const QStringList &args, const QString &name, int fallback)
{
    const int at = args.indexOf(name);
    return at > 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

RecordedRun sampleRun(quint32 number)
{
    RunRecorder::Station station;
    station.host = QStringLiteral("bench");
    station.version = QCoreApplication::applicationVersion();
    station.bootloaderPath = QStringLiteral("loader.hex");
    station.programPath = QStringLiteral("program.hex");
    station.bootloaderSha256 = QByteArray(64, 'a');
    station.programSha256 = QByteArray(64, 'b');
    station.options = 31;
    station.speedMultiplier = 8;
    station.serialAddress = 0x0801FFFC;
    PortEntry port;
    port.portName = QStringLiteral("ttyUSB%1").arg(number % 16);
    port.systemLocation = QStringLiteral("/dev/ttyUSB%1").arg(number % 16);
    port.vendorIdentifier = 0x10c4;
    port.productIdentifier = 0xea60;
    port.serialNumber = QStringLiteral("A%1").arg(number);
    RunRecorder record(station, port);
    record.start(QDateTime::currentDateTimeUtc());
    record.setBoardNumber(number);
    qint64 at = 0;
    for (RunStep step : {RunStep::Synchronize, RunStep::LoadBootloader, RunStep::EraseMemory, RunStep::LoadProgram,
                         RunStep::VerifyProgram, RunStep::RunProgram}) {
        record.stepStarted(step, at);
        at += 100;
        record.stepFinished(step, at);
    }
    record.finish(RunRecorder::Result::Passed, QDateTime::currentDateTimeUtc(), at);
    return record.run();
}

// The child's part: takes count numbers from the record's series, one transaction each.
int takeNumbers(const QString &text, int count)
{
    RecordTarget target;
    RunMessage error;
    if (!target.parse(text, &error))
        return 1;
    SqlRecordStore store(target, QStringLiteral("/dev/null"), 1, QStringLiteral("bench"));
    if (!store.open(&error)) {
        QTextStream(stderr) << error.text(true) << "\n";
        return 1;
    }
    // Started together: each begins once its connection is open; the loop alone is timed.
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        quint32 number = 0;
        if (store.takeSerialNumber(&number, &error) != RecordStore::Take::Taken) {
            QTextStream(stderr) << error.text(true) << "\n";
            return 1;
        }
    }
    QTextStream(stdout) << timer.nsecsElapsed() << "\n";
    return 0;
}

double percentile(QVector<double> values, double fraction)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int index = qBound(0, int(fraction * (values.size() - 1) + 0.5), values.size() - 1);
    return values.at(index);
}

// A paced virtual board for the station to find.
class Board : public BenchBoard
{
public:
    explicit Board(const QString &link) : BenchBoard(QStringLiteral(VELKORA_BOARD_EXE), link, true) {}
};

// The slowest passed run's time in seconds (end - start), from the record's rows; -1 when any failed.
double slowestRun(const QVector<QPair<QDateTime, QDateTime>> &runs, int expected)
{
    if (runs.size() != expected)
        return -1;
    double slowest = 0;
    for (const auto &run : runs)
        slowest = qMax(slowest, double(run.first.msecsTo(run.second)) / 1000.0);
    return slowest;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--take"))
        return takeNumbers(args.at(2), args.at(3).toInt());

    const int boardCount = optionValue(args, QStringLiteral("--boards"), 16);
    const int takes = optionValue(args, QStringLiteral("--takes"), 200);
    const int stores = optionValue(args, QStringLiteral("--stores"), 300);
    QTemporaryDir dir;
    PostgresServer server;
    QString error;
    if (!server.create(&error)) {
        out << "no PostgreSQL server: " << error << "\n";
        return 1;
    }
    out << "Records in a database: PostgreSQL " << PostgresServer::binaryFolder() << " (a temporary cluster, Unix socket), "
        << "SQLite (write-ahead log, synchronous=FULL), JSON Lines (fsync per line).\n";
    out.flush();

    // Serial numbers: 8 processes taking at once from one series.
    const QString sqlitePath = dir.filePath(QStringLiteral("numbers.sqlite"));
    for (const QString &kind : {QStringLiteral("PostgreSQL"), QStringLiteral("SQLite")}) {
        const QString record = kind == QLatin1String("SQLite") ? QStringLiteral("sqlite:") + sqlitePath : server.socketUrl();
        constexpr int Processes = 8;
        QElapsedTimer wall;
        wall.start();
        std::vector<std::unique_ptr<QProcess>> children;
        for (int i = 0; i < Processes; ++i) {
            children.emplace_back(new QProcess);
            children.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            children.back()->start(app.applicationFilePath(), {QStringLiteral("--take"), record, QString::number(takes)});
        }
        bool ok = true;
        double longest = 0; // the slowest process's taking, without its start and its connection
        for (auto &child : children) {
            ok = child->waitForFinished(600000) && child->exitCode() == 0 && ok;
            longest = qMax(longest, double(child->readAllStandardOutput().trimmed().toLongLong()) / 1e9);
        }
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        out << QStringLiteral("| serial numbers, %1 processes at once, %2 each | %3 | %4 numbers/s (%5 with the processes' "
                              "start) |%6\n")
                   .arg(Processes)
                   .arg(takes)
                   .arg(kind)
                   .arg(longest > 0 ? double(Processes * takes) / longest : 0.0, 0, 'f', 0)
                   .arg(double(Processes * takes) / seconds, 0, 'f', 0)
                   .arg(ok ? QString() : QStringLiteral(" some takes failed"));
        out.flush();
    }

    // A run's record kept, one after another.
    for (const QString &kind : {QStringLiteral("JSON Lines"), QStringLiteral("SQLite"), QStringLiteral("PostgreSQL")}) {
        std::unique_ptr<RecordStore> store;
        RunMessage refusal;
        if (kind == QLatin1String("JSON Lines")) {
            store.reset(new JsonLinesRecordStore(dir.filePath(QStringLiteral("commit.jsonl")), false, 0));
        } else {
            RecordTarget target;
            target.parse(kind == QLatin1String("SQLite") ? QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("commit.sqlite"))
                                                         : server.socketUrl(),
                         &refusal);
            store.reset(new SqlRecordStore(target, dir.filePath(QStringLiteral("spool.jsonl")), 1, QStringLiteral("default")));
        }
        if (!store->open(&refusal)) {
            out << refusal.text(true) << "\n";
            return 1;
        }
        QVector<double> times;
        for (int i = 0; i < stores; ++i) {
            const RecordedRun record = sampleRun(quint32(i));
            QElapsedTimer timer;
            timer.start();
            if (!store->store(record, &refusal)) {
                out << refusal.text(true) << "\n";
                return 1;
            }
            times << double(timer.nsecsElapsed()) / 1e6;
        }
        out << QStringLiteral("| a run's record kept (%1 runs) | %2 | median %3 ms | 99th percentile %4 ms |%5\n")
                   .arg(stores)
                   .arg(kind, -10)
                   .arg(percentile(times, 0.5), 0, 'f', 2)
                   .arg(percentile(times, 0.99), 0, 'f', 2)
                   .arg(store->waitingCount() == 0 ? QString() : QStringLiteral(" some runs spooled"));
        out.flush();
    }

    // The station: boardCount paced boards, a JSON Lines record, then a PostgreSQL one.
    const QString loader = dir.filePath(QStringLiteral("loader.hex"));
    const QString program = dir.filePath(QStringLiteral("program.hex"));
    QRandomGenerator generator(2024);
    QByteArray image(64 * 1024, '\0');
    for (char &b : image)
        b = char(generator.bounded(256));
    if (!IntelHexWriter::writeImage(loader, 0x20000000, image.left(2048)) || !IntelHexWriter::writeImage(program, 0x08000000, image)) {
        out << "cannot write the HEX files\n";
        return 1;
    }
    double slowest[2] = {0, 0};
    const QString kinds[2] = {QStringLiteral("JSON Lines"), QStringLiteral("PostgreSQL")};
    for (int k = 0; k < 2; ++k) {
        const QString folder = dir.filePath(QStringLiteral("ports-%1").arg(k));
        const QString work = dir.filePath(QStringLiteral("station-%1").arg(k));
        QDir().mkpath(folder);
        QDir().mkpath(work);
        QString record = dir.filePath(QStringLiteral("station.jsonl"));
        if (k == 1) {
            server.execute(QStringLiteral("CREATE DATABASE station"), &error, QStringLiteral("postgres"));
            record = server.socketUrl(QStringLiteral("station"));
        }
        std::vector<std::unique_ptr<Board>> boards;
        for (int i = 0; i < boardCount; ++i)
            boards.emplace_back(new Board(folder + QStringLiteral("/usb-Bench_Board_%1-if00-port0").arg(i)));
        QProcess station;
        station.setWorkingDirectory(work);
        station.setStandardOutputFile(work + QStringLiteral("/station.log"));
        station.setStandardErrorFile(work + QStringLiteral("/station.log"), QIODevice::Append);
        station.start(QStringLiteral(VELKORA_STATION_EXE),
                      {QStringLiteral("--english"), QStringLiteral("--verify_bootloader"), QStringLiteral("--erase"),
                       QStringLiteral("--load"), QStringLiteral("--verify_program"), QStringLiteral("--run"),
                       QStringLiteral("--speed"), QStringLiteral("8"), QStringLiteral("--ports"), folder,
                       QStringLiteral("--serial"), QStringLiteral("0x0801FFFC:1"), QStringLiteral("--serial-overwrite"),
                       QStringLiteral("--record"), record, QStringLiteral("--once"), loader, program});
        const bool done = station.waitForFinished(1200000) && station.exitCode() == 0;
        boards.clear();
        QVector<QPair<QDateTime, QDateTime>> runs;
        if (k == 0) {
            QFile file(record);
            if (file.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : file.readAll().split('\n')) {
                    const QJsonObject entry = QJsonDocument::fromJson(line).object();
                    if (entry.value(QStringLiteral("result")).toString() == QLatin1String("passed"))
                        runs << qMakePair(QDateTime::fromString(entry.value(QStringLiteral("start")).toString(), Qt::ISODateWithMs),
                                          QDateTime::fromString(entry.value(QStringLiteral("end")).toString(), Qt::ISODateWithMs));
                }
            }
        } else {
            QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("check"));
            check.setHostName(server.socketFolder());
            check.setPort(server.port());
            check.setUserName(server.user());
            check.setDatabaseName(QStringLiteral("station"));
            if (check.open()) {
                QSqlQuery query(check);
                query.exec(QStringLiteral("SELECT EXTRACT(EPOCH FROM started_at) * 1000, EXTRACT(EPOCH FROM ended_at) * 1000 "
                                          "FROM runs WHERE result = 'passed'"));
                while (query.next())
                    runs << qMakePair(QDateTime::fromMSecsSinceEpoch(qint64(query.value(0).toDouble()), Qt::UTC),
                                      QDateTime::fromMSecsSinceEpoch(qint64(query.value(1).toDouble()), Qt::UTC));
                check.close();
            }
        }
        slowest[k] = done ? slowestRun(runs, boardCount) : -1;
        out << QStringLiteral("| %1 paced boards, the station's record in %2 | slowest run %3 s |%4\n")
                   .arg(boardCount)
                   .arg(kinds[k], -10)
                   .arg(slowest[k], 0, 'f', 2)
                   .arg(slowest[k] > 0 ? QString() : QStringLiteral(" some runs failed"));
        out.flush();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    if (slowest[0] > 0 && slowest[1] > 0)
        out << QStringLiteral("| PostgreSQL record / JSON Lines record, slowest run | %1 (%2 %) |\n")
                   .arg(slowest[1] / slowest[0], 0, 'f', 3)
                   .arg(100.0 * (slowest[1] / slowest[0] - 1.0), 0, 'f', 1);
    return 0;
}
