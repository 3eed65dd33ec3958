// The station's record when its PostgreSQL server freezes (SIGSTOP of the postmaster and its
// backends: the kernel still acknowledges what is sent, so no time-out or keepalive fires) with a
// run's commit in flight: the run is on the disk (the record's spool) before its commit is tried,
// so Stop ends the station at once, and a station killed then loses nothing: the next one on that
// record sends it. Real velkora-station processes and virtual boards, on a server of the test's
// own, never left frozen. Every wait is bounded.

#include <QtTest>

#include <QSqlDatabase>
#include <QSqlQuery>

#include <signal.h>

#include <memory>

#include "hex/IntelHexWriter.h"
#include "records/RecordSchema.h"
#include "records/RecordSpool.h"
#include "records/RecordStores.h"
#include "records/RecordTarget.h"
#include "support/BoardProcess.h"
#include "support/PostgresServer.h"
#include "support/StationProcess.h"
#include "support/TestFixture.h"

namespace {

constexpr quint32 RamBase = 0x20000000;
constexpr quint32 FlashBase = 0x08000000;
constexpr int ProgramSize = 4 * 1024;
constexpr int RunsTimeoutMs = 300000;

// The one number a query gives, or -1.
int count(const RecordTarget &target, const QString &sql)
{
    static int made = 0;
    const QString name = QStringLiteral("service-check-%1").arg(++made);
    int result = -1;
    {
        RunMessage reason;
        if (RecordSchema::open(target, name, &reason)) {
            QSqlQuery query(QSqlDatabase::database(name));
            if (query.exec(sql) && query.next())
                result = query.value(0).toInt();
        }
        QSqlDatabase::database(name, false).close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

int finishedRuns(const RecordTarget &target)
{
    return count(target, QStringLiteral("SELECT COUNT(*) FROM runs WHERE result <> 'started'"));
}

bool waitFor(const std::function<bool()> &done, int timeoutMs = RunsTimeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

// The run_ids in the spool.
QStringList spooled(const QString &path)
{
    QList<QByteArray> lines;
    QString error;
    QStringList runs;
    if (RecordSpool(path).read(&lines, &error)) {
        for (const QByteArray &line : qAsConst(lines))
            runs << RecordSpool::runId(line);
    }
    return runs;
}

// Thaws the server however the test ends.
struct Thaw
{
    PostgresServer &server;
    ~Thaw() { server.thaw(); }
};

} // namespace

class tst_RecordService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void frozenServer_data();
    void frozenServer();
    void frozenServerWindow();

private:
    std::unique_ptr<BoardProcess> plugIn(const QString &folder, const QString &serial, const QStringList &more = {});
    QStringList stationArguments(const QString &folder, const QString &record) const;
    // A database of its own on the server, as a record.
    bool newRecord(RecordTarget *target);

    QTemporaryDir dir;
    QTemporaryDir state;
    QString loaderPath;
    QString programPath;
    PostgresServer server;
    int databases = 0;
};

void tst_RecordService::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(state.isValid());
    loaderPath = dir.filePath(QStringLiteral("loader.hex"));
    programPath = dir.filePath(QStringLiteral("program.hex"));
    QVERIFY(IntelHexWriter::writeImage(loaderPath, RamBase, TestFixture::pattern(256, 3)));
    QVERIFY(IntelHexWriter::writeImage(programPath, FlashBase, TestFixture::pattern(ProgramSize, 29)));
    // The spool under a folder of the test's own.
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    qputenv("PGPASSFILE", QFile::encodeName(dir.filePath(QStringLiteral("no-pgpass"))));
    qunsetenv("PGPASSWORD");
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    QString error;
    QVERIFY2(server.create(&error), qPrintable(error));
}

std::unique_ptr<BoardProcess> tst_RecordService::plugIn(const QString &folder, const QString &serial,
                                                       const QStringList &more)
{
    const QStringList arguments = QStringList {QStringLiteral("--link"),
                                               QDir(folder).filePath(QStringLiteral("usb-Velkora_Board_%1-if00-port0").arg(serial)),
                                               QStringLiteral("--once")}
        + more;
    std::unique_ptr<BoardProcess> board(new BoardProcess(QStringLiteral(VELKORA_BOARD_EXE), arguments));
    if (!board->start())
        return nullptr;
    return board;
}

QStringList tst_RecordService::stationArguments(const QString &folder, const QString &record) const
{
    return {QStringLiteral("--english"), QStringLiteral("--erase"), QStringLiteral("--load"), QStringLiteral("--speed"),
            QStringLiteral("8"), QStringLiteral("--ports"), folder, QStringLiteral("--record"), record, loaderPath,
            programPath};
}

bool tst_RecordService::newRecord(RecordTarget *target)
{
    const QString name = QStringLiteral("frozen%1").arg(++databases);
    QString error;
    if (!server.execute(QStringLiteral("CREATE DATABASE ") + name, &error, QStringLiteral("postgres"))) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    RunMessage refusal;
    return target->parse(server.socketUrl(name), &refusal);
}

void tst_RecordService::frozenServer_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGKILL") << int(SIGKILL);
}

void tst_RecordService::frozenServer()
{
    QFETCH(int, signalNumber);
    RecordTarget target;
    QVERIFY(newRecord(&target));
    QString error;
    const QString spool = RecordStores::spoolPath(target);
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));

    QString runId;
    {
        StationProcess station(stationArguments(ports, target.text()), work.path());
        QVERIFY(station.start());
        // A first run, so that the station's connection is open when the server freezes.
        std::unique_ptr<BoardProcess> first = plugIn(ports, QStringLiteral("BEFORE"));
        QVERIFY(first);
        QVERIFY2(waitFor([&] { return finishedRuns(target) == 1; }), station.standardOutput().constData());
        QVERIFY(first->waitForExit(60000));

        Thaw thaw {server};
        QVERIFY2(server.freeze(&error), qPrintable(error));
        std::unique_ptr<BoardProcess> second = plugIn(ports, QStringLiteral("FROZEN"));
        QVERIFY(second);
        // The run's end is on the disk while its commit waits for the frozen server.
        QVERIFY2(waitFor([&] { return spooled(spool).size() == 1; }), station.standardOutput().constData());
        runId = spooled(spool).first();
        QVERIFY(!runId.isEmpty());

        QElapsedTimer clock;
        clock.start();
        QVERIFY(station.signal(signalNumber));
        QVERIFY(station.waitForExit(30000));
        if (signalNumber == SIGTERM) {
            // Whatever the server does; the commit in flight waited one second at most.
            QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
            QCOMPARE(station.exitStatus(), QProcess::NormalExit);
            QCOMPARE(station.exitCode(), 0);
            const QString waiting = QStringLiteral("Runs not in the record \"%1\" yet: 1, waiting in \"%2\"; a station started "
                                                   "on this record sends them.")
                                        .arg(target.text(), spool);
            QVERIFY2(station.standardOutput().contains(waiting.toUtf8()), station.standardOutput().constData());
        }
        QCOMPARE(spooled(spool), QStringList({runId}));
    }
    server.thaw();
    // The frozen commit went with the station's connection.
    QVERIFY(waitFor([&] { return finishedRuns(target) >= 0; }, 60000));
    QCOMPARE(count(target, QStringLiteral("SELECT COUNT(*) FROM runs WHERE run_id = '%1'").arg(runId)), 0);

    // The next station on this record sends it, once.
    StationProcess next(stationArguments(ports, target.text()), work.path());
    QVERIFY(next.start());
    QVERIFY2(waitFor([&] { return finishedRuns(target) == 2; }), next.standardOutput().constData());
    QVERIFY(waitFor([&] { return spooled(spool).isEmpty(); }, 60000));
    QVERIFY(next.signal(SIGTERM));
    QVERIFY(next.waitForExit());
    QCOMPARE(next.exitCode(), 0);
    QCOMPARE(count(target, QStringLiteral("SELECT COUNT(*) FROM runs WHERE run_id = '%1' AND adapter_serial = 'FROZEN'").arg(runId)), 1);
    QCOMPARE(finishedRuns(target), 2);
}

// The window's executable, with --once over two boards: the second's run ends while the server is
// frozen, and the window ends by itself within the bound, the run in its spool (--once: not all is
// recorded, exit code 1).
void tst_RecordService::frozenServerWindow()
{
#ifndef VELKORA_STATION_GUI_EXE
    QSKIP("No velkora-station-gui in this build");
#else
    RecordTarget target;
    QVERIFY(newRecord(&target));
    QString error;
    const QString spool = RecordStores::spoolPath(target);
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    std::unique_ptr<BoardProcess> first = plugIn(ports, QStringLiteral("BEFORE"));
    QVERIFY(first);
    // Its erase as long as a real chip's: the server is frozen meanwhile.
    std::unique_ptr<BoardProcess> second = plugIn(ports, QStringLiteral("FROZEN"), {QStringLiteral("--erase-ms"), QStringLiteral("4000")});
    QVERIFY(second);
    StationProcess window(QStringList {QStringLiteral("--once")} + stationArguments(ports, target.text()), work.path());
    window.setExecutable(QStringLiteral(VELKORA_STATION_GUI_EXE));
    QVERIFY(window.start());
    Thaw thaw {server};
    // A window that ends early (no display, a refusal) fails here at once, not at the bound.
    QVERIFY2(waitFor([&] { return finishedRuns(target) == 1 || !window.isRunning(); }) && window.isRunning(),
             window.standardError().constData());
    QVERIFY2(server.freeze(&error), qPrintable(error));
    QVERIFY2(waitFor([&] { return spooled(spool).size() == 1 || !window.isRunning(); }) && spooled(spool).size() == 1,
             window.standardError().constData());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(window.waitForExit(30000));
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 1);
    QCOMPARE(spooled(spool).size(), 1);
#endif
}

QTEST_GUILESS_MAIN(tst_RecordService)
#include "tst_recordservice.moc"
