// Stations that keep their record in a database: velkora-station end to end against virtual boards,
// on a PostgreSQL server of the test's own (started, stopped as a crash would, started again), on one
// that takes connections over TLS only, and on an SQLite file. Every wait is bounded and waits for what the test needs, never for a time.

#include <QtTest>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "hex/IntelHexWriter.h"
#include "records/RecordQuery.h"
#include "records/RecordSchema.h"
#include "records/RecordStores.h"
#include "records/RecordSpool.h"
#include "records/RecordStores.h"
#include "records/SqlRecordStore.h"
#include "records/RecordTarget.h"
#include "support/BoardProcess.h"
#include "support/PostgresServer.h"
#include "support/SeriesLock.h"
#include "support/StationProcess.h"
#include "support/TestFixture.h"

namespace {

constexpr quint32 RamBase = 0x20000000;
constexpr quint32 FlashBase = 0x08000000;
constexpr int FlashSize = 0x20000;
constexpr int ProgramSize = 8 * 1024;
constexpr quint32 SerialAddress = FlashBase + ProgramSize; // just past the program
constexpr int RunsTimeoutMs = 600000;
const QString Erasing = QStringLiteral("Started a complete memory cleanup.");
const QString NoNumber = QStringLiteral("No new board starts until a serial number can be taken");
const QString TlsPassword = QStringLiteral("tls-line");

QString boardName(const QString &serial)
{
    return QStringLiteral("usb-Velkora_Board_%1-if00-port0").arg(serial);
}

// Rows of a query, each value as text ("" for NULL); empty with a warning when it fails.
QList<QStringList> rows(const RecordTarget &target, const QString &sql)
{
    static int count = 0;
    const QString name = QStringLiteral("check-%1").arg(++count);
    QList<QStringList> result;
    {
        RunMessage reason;
        if (!RecordSchema::open(target, name, &reason)) {
            qWarning() << reason.text(true);
        } else {
            QSqlQuery query(QSqlDatabase::database(name));
            if (!query.exec(sql))
                qWarning() << query.lastError().text();
            while (query.next()) {
                QStringList row;
                for (int i = 0; i < query.record().count(); ++i)
                    row << query.value(i).toString();
                result << row;
            }
        }
        QSqlDatabase::database(name, false).close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

// The runs recorded to their end (a run under way has a row too, "started", since its number).
int runCount(const RecordTarget &target)
{
    const QList<QStringList> counted = rows(target, QStringLiteral("SELECT COUNT(*) FROM runs WHERE result <> 'started'"));
    return counted.isEmpty() ? -1 : counted.first().first().toInt();
}

// Waits until the record holds count runs (or more).
bool waitForRuns(const RecordTarget &target, int count, int timeoutMs = RunsTimeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (runCount(target) < count) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(200);
    }
    return true;
}

int spoolLines(const QString &path)
{
    QList<QByteArray> lines;
    QString error;
    return RecordSpool(path).read(&lines, &error) ? lines.size() : -1;
}

bool waitForSpoolLines(const QString &path, int count, int timeoutMs = RunsTimeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (spoolLines(path) < count) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
    return true;
}

// A TCP port on 127.0.0.1 that takes connections and never says a word: a server gone silent.
class SilentServer
{
public:
    SilentServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::listen(m_fd, 8) == 0 && ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~SilentServer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// The cluster read-only for new transactions, existing sessions' included (ALTER SYSTEM and a
// reload), until the guard goes.
class ReadOnlyCluster
{
public:
    explicit ReadOnlyCluster(const PostgresServer &server) : m_server(server) {}
    ~ReadOnlyCluster() { set(false); }
    bool set(bool on, QString *error = nullptr)
    {
        const QString change = on ? QStringLiteral("ALTER SYSTEM SET default_transaction_read_only = on")
                                  : QStringLiteral("ALTER SYSTEM RESET default_transaction_read_only");
        // The superuser's own session is told to write, whatever the default.
        return m_server.execute(QStringLiteral("SET default_transaction_read_only = off"), error, QStringLiteral("postgres"))
            && m_server.execute(change, error, QStringLiteral("postgres"))
            && m_server.execute(QStringLiteral("SELECT pg_reload_conf()"), error, QStringLiteral("postgres"));
    }

private:
    const PostgresServer &m_server;
};

bool russianLocale()
{
    QProcess locales;
    locales.start(QStringLiteral("locale"), {QStringLiteral("-a")});
    if (!locales.waitForFinished(30000))
        return false;
    const QString all = QString::fromLocal8Bit(locales.readAllStandardOutput()).toLower();
    return all.contains(QLatin1String("ru_ru.utf8")) || all.contains(QLatin1String("ru_ru.utf-8"));
}

} // namespace

class tst_RecordStations : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void threeStationsOneServer();
    void killedMidRun();
    void serverGoesAway_data();
    void serverGoesAway();
    void twoStationsOnOneSqliteFile();
    void twoStationsRaceForANewSqliteFile();
    void twoRolesOneSchema();
    void refusedAtStart_data();
    void refusedAtStart();
    void stationOverTls();
    void heldSeriesLock_data();
    void heldSeriesLock();
    void spoolStaysWithItsRecord();
    void refusedSpoolLine();
    void twoLinesOneComputer_data();
    void twoLinesOneComputer();
    void refusedRunCannotBeSetAside();
    void unwritableRefusedAtStart_data();
    void unwritableRefusedAtStart();
    void heldSeriesLockOnARussianServer();
    void readOnlyForAMoment_data();
    void readOnlyForAMoment();
    void grantTakenAway();

private:
    std::unique_ptr<BoardProcess> plugIn(const QString &folder, const QString &serial, QStringList arguments = {});
    QStringList stationArguments(const QString &folder, const QString &record, const QStringList &more = {}) const;
    QStringList serial(quint32 first) const;
    // The flash of a board programmed with number.
    QByteArray image(quint32 number) const;
    // A new database on the server: its target (false when there is no server).
    bool newDatabase(RecordTarget *target, PostgresServer *on = nullptr);
    // Every board's flash holds the number its run was given in the record.
    void checkBoards(const RecordTarget &target, const QMap<QString, BoardProcess *> &boards, quint32 first);

    QTemporaryDir dir;
    QString loaderPath;
    QString programPath;
    QByteArray program;
    PostgresServer server;
    PostgresServer tlsServer; // its role's password: TlsPassword
    QTemporaryDir state; // the stations' state folder (XDG_STATE_HOME): where a server's runs wait
    int databases = 0;
};

void tst_RecordStations::initTestCase()
{
    QVERIFY(dir.isValid());
    loaderPath = dir.filePath(QStringLiteral("loader.hex"));
    programPath = dir.filePath(QStringLiteral("program.hex"));
    program = TestFixture::pattern(ProgramSize, 23);
    QVERIFY(IntelHexWriter::writeImage(loaderPath, RamBase, TestFixture::pattern(256, 2)));
    QVERIFY(IntelHexWriter::writeImage(programPath, FlashBase, program));
    QVERIFY(state.isValid());
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    // No password from the user's own files.
    qputenv("PGPASSFILE", QFile::encodeName(dir.filePath(QStringLiteral("no-pgpass"))));
    qunsetenv("PGPASSWORD");
    if (!PostgresServer::binaryFolder().isEmpty()) {
        QString error;
        QVERIFY2(server.create(&error), qPrintable(error));
        tlsServer.setTls(true);
        QVERIFY2(tlsServer.create(&error), qPrintable(error));
        QVERIFY2(tlsServer.setPassword(TlsPassword, &error), qPrintable(error));
    }
}

std::unique_ptr<BoardProcess> tst_RecordStations::plugIn(const QString &folder, const QString &serial, QStringList arguments)
{
    arguments << QStringLiteral("--link") << QDir(folder).filePath(boardName(serial)) << QStringLiteral("--once");
    std::unique_ptr<BoardProcess> board(new BoardProcess(QStringLiteral(VELKORA_BOARD_EXE), arguments));
    if (!board->start())
        return nullptr;
    return board;
}

QStringList tst_RecordStations::stationArguments(const QString &folder, const QString &record, const QStringList &more) const
{
    return QStringList {QStringLiteral("--english"), QStringLiteral("--erase"), QStringLiteral("--load"),
                        QStringLiteral("--verify_program"), QStringLiteral("--speed"), QStringLiteral("8"),
                        QStringLiteral("--ports"), folder, QStringLiteral("--record"), record}
        + more + QStringList {loaderPath, programPath};
}

QStringList tst_RecordStations::serial(quint32 first) const
{
    return {QStringLiteral("--serial"), QStringLiteral("0x%1:%2").arg(SerialAddress, 0, 16).arg(first)};
}

QByteArray tst_RecordStations::image(quint32 number) const
{
    QByteArray flash = program + QByteArray(FlashSize - program.size(), char(0xFF));
    for (int b = 0; b < 4; ++b)
        flash[int(SerialAddress - FlashBase) + b] = char((number >> (8 * b)) & 0xFF);
    return flash;
}

bool tst_RecordStations::newDatabase(RecordTarget *target, PostgresServer *on)
{
    PostgresServer &where = on ? *on : server;
    if (!where.isRunning())
        return false;
    const QString name = QStringLiteral("line%1").arg(++databases);
    QString error;
    if (!where.execute(QStringLiteral("CREATE DATABASE ") + name, &error, QStringLiteral("postgres"))) {
        qWarning() << error;
        return false;
    }
    RunMessage refusal;
    return target->parse(where.socketUrl(name), &refusal);
}

void tst_RecordStations::checkBoards(const RecordTarget &target, const QMap<QString, BoardProcess *> &boards, quint32 first)
{
    const QList<QStringList> runs = rows(target, QStringLiteral(
        "SELECT adapter_serial, board_serial, result, (SELECT COUNT(*) FROM run_steps s WHERE s.run_id = r.run_id) "
        "FROM runs r ORDER BY board_serial"));
    QCOMPARE(runs.size(), boards.size());
    for (int i = 0; i < runs.size(); ++i) {
        const QStringList &run = runs.at(i);
        // Consecutive, each once, from the first.
        QCOMPARE(run.at(1).toLongLong(), qint64(first) + i);
        QCOMPARE(run.at(2), QStringLiteral("passed"));
        QVERIFY2(run.at(3).toInt() >= 3, qPrintable(run.join(QLatin1Char(' ')))); // connect, erase, load, verify
        BoardProcess *board = boards.value(run.at(0));
        QVERIFY2(board, qPrintable(run.at(0)));
        QVERIFY(board->waitForExit(60000));
        QVERIFY2(board->dump() == image(run.at(1).toUInt()), qPrintable(run.at(0)));
    }
}

void tst_RecordStations::threeStationsOneServer()
{
    RecordTarget target;
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    QVERIFY(newDatabase(&target));
    QTemporaryDir work;
    constexpr int Stations = 3;
    constexpr int BoardsEach = 8;
    std::vector<std::unique_ptr<StationProcess>> stations;
    QStringList folders;
    for (int s = 0; s < Stations; ++s) {
        folders << work.filePath(QStringLiteral("ports%1").arg(s));
        const QString folder = work.filePath(QStringLiteral("station%1").arg(s));
        QVERIFY(QDir().mkpath(folders.last()) && QDir().mkpath(folder));
        stations.emplace_back(new StationProcess(stationArguments(folders.last(), target.text(), serial(1000)), folder));
        QVERIFY(stations.back()->start());
    }
    // Plugged in one after another across the stations, while earlier boards run.
    std::vector<std::unique_ptr<BoardProcess>> boards;
    QMap<QString, BoardProcess *> byAdapter;
    for (int i = 0; i < BoardsEach; ++i) {
        for (int s = 0; s < Stations; ++s) {
            const QString name = QStringLiteral("S%1B%2").arg(s).arg(i);
            boards.push_back(plugIn(folders.at(s), name));
            QVERIFY(boards.back());
            byAdapter.insert(name, boards.back().get());
        }
        QVERIFY(stations.front()->waitForOutput(QStringLiteral("run started"), i + 1));
    }
    QVERIFY2(waitForRuns(target, Stations * BoardsEach), stations.front()->standardOutput().constData());
    for (auto &station : stations) {
        QVERIFY(station->signal(SIGTERM));
        QVERIFY(station->waitForExit());
        QCOMPARE(station->exitCode(), 0);
    }
    checkBoards(target, byAdapter, 1000);
    const QList<QStringList> next = rows(target, QStringLiteral("SELECT name, next FROM serial_series"));
    QCOMPARE(next, QList<QStringList>({{QStringLiteral("default"), QString::number(1000 + Stations * BoardsEach)}}));
}

void tst_RecordStations::killedMidRun()
{
    RecordTarget target;
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    QVERIFY(newDatabase(&target));
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    {
        StationProcess station(stationArguments(ports, target.text(), serial(70)), work.path());
        QVERIFY(station.start());
        std::unique_ptr<BoardProcess> slow = plugIn(ports, QStringLiteral("KILLED"), {QStringLiteral("--erase-ms"), QStringLiteral("60000")});
        QVERIFY(slow);
        QVERIFY2(station.waitForOutput(Erasing), station.standardOutput().constData());
        QVERIFY(station.standardOutput().contains("board serial number 70"));
        QVERIFY(station.signal(SIGKILL));
        QVERIFY(station.waitForExit());
    }
    // The number the killed run took is in the record, with the run it was for: started, never ended.
    const QList<QStringList> killed {{"70", "started", "default", "KILLED", ""}};
    QCOMPARE(rows(target, QStringLiteral("SELECT board_serial, result, series, adapter_serial, ended_at FROM runs")), killed);
    QVector<RecordedRun> read;
    QString error;
    RecordQuery unfinished;
    unfinished.result = QStringLiteral("unfinished");
    QVERIFY2(RecordStores::readDatabase(target, unfinished, &read, &error), qPrintable(error));
    QCOMPARE(read.size(), 1);
    QCOMPARE(read.first().boardSerial, 70);
    QCOMPARE(read.first().result, QStringLiteral("unfinished"));

    StationProcess station(stationArguments(ports, target.text(), serial(70)), work.path());
    QVERIFY(station.start());
    std::unique_ptr<BoardProcess> next = plugIn(ports, QStringLiteral("AFTER"));
    QVERIFY(next);
    QVERIFY(waitForRuns(target, 1));
    QVERIFY(station.signal(SIGTERM));
    QVERIFY(station.waitForExit());
    // Not 70, which the killed run took; both numbers have their run.
    QCOMPARE(rows(target, QStringLiteral("SELECT board_serial, result, adapter_serial FROM runs ORDER BY board_serial")),
             QList<QStringList>({{"70", "started", "KILLED"}, {"71", "passed", "AFTER"}}));
    QVERIFY(next->waitForExit(60000));
    QVERIFY(next->dump() == image(71));
}

void tst_RecordStations::twoStationsRaceForANewSqliteFile()
{
    // Both start on a file neither has made yet, every round: making the schema waits like a write.
    QTemporaryDir work;
    for (int round = 0; round < 20; ++round) {
        RecordTarget target;
        RunMessage refusal;
        QVERIFY(target.parse(QStringLiteral("sqlite:") + work.filePath(QStringLiteral("line%1.sqlite").arg(round)), &refusal));
        std::vector<std::unique_ptr<BoardProcess>> boards;
        std::vector<std::unique_ptr<StationProcess>> stations;
        for (int s = 0; s < 2; ++s) {
            const QString ports = work.filePath(QStringLiteral("ports%1-%2").arg(round).arg(s));
            QVERIFY(QDir().mkpath(ports));
            boards.push_back(plugIn(ports, QStringLiteral("R%1S%2").arg(round).arg(s)));
            QVERIFY(boards.back());
            stations.emplace_back(new StationProcess(stationArguments(ports, target.text(), serial(1)), work.path()));
        }
        for (auto &station : stations)
            QVERIFY(station->start());
        QVERIFY2(waitForRuns(target, 2), qPrintable(QStringLiteral("round %1: %2 | %3").arg(round)
                                                          .arg(QString::fromUtf8(stations.front()->standardError()),
                                                               QString::fromUtf8(stations.back()->standardError()))));
        for (auto &station : stations) {
            QVERIFY(station->signal(SIGTERM));
            QVERIFY(station->waitForExit());
            QCOMPARE(station->standardError(), QByteArray());
            QCOMPARE(station->exitCode(), 0);
        }
        QCOMPARE(rows(target, QStringLiteral("SELECT board_serial, result FROM runs ORDER BY board_serial")),
                 QList<QStringList>({{"1", "passed"}, {"2", "passed"}}));
    }
}

void tst_RecordStations::twoRolesOneSchema()
{
    // Two roles of one line, one of them with a schema of its name (PostgreSQL's search_path would
    // find that one first): both take their numbers from the one series of the record's schema.
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    RecordTarget owner;
    QVERIFY(newDatabase(&owner));
    QCOMPARE(runCount(owner), 0); // the tables, made by the owner in public
    const QString database = owner.database();
    for (const QString &sql : {QStringLiteral("CREATE ROLE alpha LOGIN"), QStringLiteral("CREATE ROLE beta LOGIN")})
        server.execute(sql, nullptr, QStringLiteral("postgres")); // the roles are the cluster's: made once
    QString error;
    for (const QString &sql : {QStringLiteral("GRANT USAGE ON SCHEMA public TO alpha, beta"),
                               QStringLiteral("GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO alpha, beta"),
                               QStringLiteral("CREATE SCHEMA alpha AUTHORIZATION alpha")})
        QVERIFY2(server.execute(sql, &error, database), qPrintable(error));

    QTemporaryDir work;
    std::vector<std::unique_ptr<StationProcess>> stations;
    std::vector<std::unique_ptr<BoardProcess>> boards;
    QMap<QString, BoardProcess *> byAdapter;
    for (const QString &role : {QStringLiteral("alpha"), QStringLiteral("beta")}) {
        const QString ports = work.filePath(role);
        QVERIFY(QDir().mkpath(ports));
        QString url = server.socketUrl(database);
        url.replace(QStringLiteral("://") + server.user() + QLatin1Char('@'), QStringLiteral("://") + role + QLatin1Char('@'));
        for (int b = 0; b < 2; ++b) {
            const QString name = QStringLiteral("%1%2").arg(role.toUpper()).arg(b);
            boards.push_back(plugIn(ports, name));
            QVERIFY(boards.back());
            byAdapter.insert(name, boards.back().get());
        }
        stations.emplace_back(new StationProcess(stationArguments(ports, url, serial(100)), work.path()));
        QVERIFY(stations.back()->start());
    }
    QVERIFY2(waitForRuns(owner, 4), stations.front()->standardError().constData());
    for (auto &station : stations) {
        QVERIFY(station->signal(SIGTERM));
        QVERIFY(station->waitForExit());
        QCOMPARE(station->exitCode(), 0);
    }
    checkBoards(owner, byAdapter, 100);
    QCOMPARE(rows(owner, QStringLiteral("SELECT COUNT(*) FROM pg_tables WHERE schemaname = 'alpha'")),
             QList<QStringList>({{"0"}}));
}

void tst_RecordStations::serverGoesAway_data()
{
    QTest::addColumn<bool>("numbered");
    QTest::newRow("with serial numbers") << true;
    QTest::newRow("without") << false;
}

void tst_RecordStations::serverGoesAway()
{
    QFETCH(bool, numbered);
    RecordTarget target;
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    QVERIFY(newDatabase(&target));
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    // The server's runs wait in the station's state folder, under the database's name.
    const QString spool = RecordStores::spoolPath(target);
    QVERIFY(spool.startsWith(state.path()));
    StationProcess station(stationArguments(ports, target.text(), numbered ? serial(500) : QStringList()), work.path());
    QVERIFY(station.start());

    std::unique_ptr<BoardProcess> before = plugIn(ports, QStringLiteral("BEFORE"));
    QVERIFY(before);
    QVERIFY(waitForRuns(target, 1));
    // A board whose erase takes its time: the server goes while it runs.
    std::unique_ptr<BoardProcess> during = plugIn(ports, QStringLiteral("DURING"), {QStringLiteral("--erase-ms"), QStringLiteral("3000")});
    QVERIFY(during);
    QVERIFY2(station.waitForOutput(Erasing, 2), station.standardOutput().constData());
    QString error;
    QVERIFY2(server.stop(&error), qPrintable(error));
    QVERIFY2(waitForSpoolLines(spool, 1), station.standardOutput().constData());

    std::unique_ptr<BoardProcess> away = plugIn(ports, QStringLiteral("AWAY"));
    QVERIFY(away);
    if (numbered) {
        // No number, no start: the screen says why, and that the station keeps trying.
        QVERIFY2(station.waitForOutput(NoNumber), station.standardOutput().constData());
        QVERIFY(station.standardOutput().contains("does not answer"));
        QVERIFY(station.standardOutput().contains("trying again every 2 s"));
        QCOMPARE(station.standardOutput().count("run started"), 2);
        QCOMPARE(spoolLines(spool), 1);
    } else {
        // Boards go on; their records wait.
        QVERIFY2(waitForSpoolLines(spool, 2), station.standardOutput().constData());
    }

    QVERIFY2(server.start(&error), qPrintable(error));
    QVERIFY2(waitForRuns(target, 3), station.standardOutput().constData());
    if (numbered)
        QVERIFY(station.waitForOutput(QStringLiteral("answers again")));
    QVERIFY(station.signal(SIGTERM));
    QVERIFY(station.waitForExit());
    QCOMPARE(station.exitCode(), 0);

    // Every run once; nothing left waiting.
    QCOMPARE(runCount(target), 3);
    QVERIFY(!QFileInfo::exists(spool));
    const QList<QStringList> runs = rows(target, QStringLiteral("SELECT adapter_serial, result FROM runs ORDER BY started_at"));
    QCOMPARE(runs, QList<QStringList>({{"BEFORE", "passed"}, {"DURING", "passed"}, {"AWAY", "passed"}}));
    if (numbered)
        checkBoards(target, {{QStringLiteral("BEFORE"), before.get()}, {QStringLiteral("DURING"), during.get()},
                             {QStringLiteral("AWAY"), away.get()}}, 500);
}

void tst_RecordStations::twoStationsOnOneSqliteFile()
{
    QTemporaryDir work;
    RecordTarget target;
    RunMessage error;
    QVERIFY(target.parse(work.filePath(QStringLiteral("line.sqlite")), &error));
    std::vector<std::unique_ptr<StationProcess>> stations;
    QStringList folders;
    for (int s = 0; s < 2; ++s) {
        folders << work.filePath(QStringLiteral("ports%1").arg(s));
        QVERIFY(QDir().mkpath(folders.last()));
        stations.emplace_back(new StationProcess(stationArguments(folders.last(), target.text(), serial(1)), work.path()));
        QVERIFY(stations.back()->start());
    }
    std::vector<std::unique_ptr<BoardProcess>> boards;
    QMap<QString, BoardProcess *> byAdapter;
    for (int i = 0; i < 3; ++i) {
        for (int s = 0; s < 2; ++s) {
            const QString name = QStringLiteral("Q%1B%2").arg(s).arg(i);
            boards.push_back(plugIn(folders.at(s), name));
            QVERIFY(boards.back());
            byAdapter.insert(name, boards.back().get());
        }
    }
    QVERIFY2(waitForRuns(target, 6), stations.front()->standardOutput().constData());
    for (auto &station : stations) {
        QVERIFY(station->signal(SIGTERM));
        QVERIFY(station->waitForExit());
        QCOMPARE(station->exitCode(), 0);
    }
    checkBoards(target, byAdapter, 1);
}

void tst_RecordStations::refusedAtStart_data()
{
    QTest::addColumn<QString>("record");   // @socket: the server's socket folder, @port, @dir: the test's folder,
                                           // @silent: a port that takes connections and never answers,
                                           // @tlsport: the TLS server's port, @ca: its CA, @otherca: another CA
    QTest::addColumn<QByteArray>("password"); // PGPASSWORD; empty: none
    QTest::addColumn<QString>("refusal");  // the line's beginning; @record: the record as given
    QTest::addColumn<QString>("reason");   // in the line

    const QString open = QStringLiteral("Cannot open the record \"@record\": ");
    QTest::newRow("unreachable server") << "postgresql://velkora@%2Fno-such-folder-for-velkora:5432/line" << QByteArray()
                                        << open << "No such file or directory";
    QTest::newRow("silent server") << "postgresql://velkora@127.0.0.1:@silent/line?connect_timeout=2" << QByteArray()
                                   << open << "timeout expired";
    QTest::newRow("wrong password") << "postgresql://velkora@127.0.0.1:@port/velkora_records" << QByteArray("wrong")
                                    << open << "password authentication failed for user \"velkora\"";
    QTest::newRow("missing database") << "postgresql://velkora@@socket:@port/no_such_line" << QByteArray() << open
                                      << "database \"no_such_line\" does not exist";
    QTest::newRow("newer schema") << "postgresql://velkora@@socket:@port/newer" << QByteArray() << open
                                  << QStringLiteral("its schema is version 99, newer than this program's %1; use a newer program")
                                         .arg(RecordSchema::Version);
    QTest::newRow("not SQLite") << "@dir/notes.db" << QByteArray() << open << "file is not a database";
    QTest::newRow("a role that may not insert") << "postgresql://watcher@@socket:@port/watched" << QByteArray() << open
                                                << "the role \"watcher\" may not write the record";
    QTest::newRow("a role that may not record a series' move") << "postgresql://mover@@socket:@port/moved" << QByteArray() << open
                                                                << "the role \"mover\" may not write the record (it needs SELECT, "
                                                                   "INSERT and UPDATE on runs and serial_series, INSERT on run_steps "
                                                                   "and serial_series_moves)";
    QTest::newRow("password in the URL") << "postgresql://velkora:secret@127.0.0.1/line" << QByteArray()
                                         << "The record \"postgresql://velkora:***@127.0.0.1/line\" is refused: "
                                         << "a password does not belong in the URL";

    // Over TLS, named in the line's words; libpq's own line follows.
    const QString tls = QStringLiteral("postgresql://velkora@127.0.0.1:@tlsport/velkora_records?sslmode=verify-full&sslrootcert=");
    const QByteArray right = TlsPassword.toUtf8();
    QTest::newRow("TLS: certificate not verified") << tls + "@otherca" << right << open
                                                   << "the server's certificate could not be verified with the CA file";
    QTest::newRow("TLS: certificate not verified, russian")
        << tls + "@otherca" << right << QStringLiteral("Не удаётся открыть журнал \"@record\": ")
        << QStringLiteral("сертификат сервера не удалось проверить по файлу удостоверяющего центра");
    QTest::newRow("TLS: host name does not match")
        << "postgresql://velkora@db.example:@tlsport/velkora_records?hostaddr=127.0.0.1&sslmode=verify-full&sslrootcert=@ca"
        << right << open << "the host name does not match the server's certificate";
    QTest::newRow("TLS: no CA file") << tls + "@dir/missing-ca.crt" << right << open << "the CA file (sslrootcert) cannot be read";
    QTest::newRow("TLS: wrong password") << tls + "@ca" << QByteArray("wrong") << open
                                         << "the server refused the password (PGPASSWORD or the password file)";
    QTest::newRow("TLS: no password") << tls + "@ca" << QByteArray() << open << "no password was found for the user";
    QTest::newRow("TLS: server without it, sslmode=require")
        << "postgresql://velkora@127.0.0.1:@port/velkora_records?sslmode=require" << right << open
        << "the server does not offer TLS, which sslmode requires";
}

void tst_RecordStations::refusedAtStart()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, password);
    QFETCH(QString, refusal);
    QFETCH(QString, reason);
    if (record.contains(QLatin1String("@socket")) || record.contains(QLatin1String("@port")) || record.contains(QLatin1String("@tlsport"))) {
        if (PostgresServer::binaryFolder().isEmpty())
            QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
        QVERIFY(server.isRunning() && tlsServer.isRunning());
    }
    QTemporaryDir work;
    SilentServer silent;
    QVERIFY(silent.port() > 0);
    record.replace(QLatin1String("@silent"), QString::number(silent.port()));
    record.replace(QLatin1String("@socket"), QString::fromLatin1(QUrl::toPercentEncoding(server.socketFolder())))
        .replace(QLatin1String("@tlsport"), QString::number(tlsServer.port()))
        .replace(QLatin1String("@otherca"), tlsServer.otherCaFile())
        .replace(QLatin1String("@ca"), tlsServer.caFile())
        .replace(QLatin1String("@port"), QString::number(server.port()))
        .replace(QLatin1String("@dir"), work.path());
    refusal.replace(QLatin1String("@record"), record);
    if (QTest::currentDataTag() == QLatin1String("wrong password"))
        QVERIFY(server.setPassword(QStringLiteral("right")));
    if (QTest::currentDataTag() == QLatin1String("newer schema")) {
        QVERIFY(server.execute(QStringLiteral("CREATE DATABASE newer"), nullptr, QStringLiteral("postgres")));
        RecordTarget target;
        RunMessage error;
        QVERIFY(target.parse(record, &error));
        QCOMPARE(runCount(target), 0);
        QVERIFY(server.execute(QStringLiteral("UPDATE schema_version SET version = 99"), nullptr, QStringLiteral("newer")));
    }
    // A role with rights short of a station's on a record its owner made: its database, the role, the grants.
    const QMap<QString, QStringList> roles {
        {QStringLiteral("a role that may not insert"),
         {QStringLiteral("watched"), QStringLiteral("watcher"), QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO watcher")}},
        {QStringLiteral("a role that may not record a series' move"),
         {QStringLiteral("moved"), QStringLiteral("mover"),
          QStringLiteral("GRANT SELECT ON schema_version TO mover; GRANT SELECT, INSERT, UPDATE ON runs TO mover; "
                         "GRANT INSERT ON run_steps TO mover; GRANT SELECT, INSERT, UPDATE ON serial_series TO mover")}}};
    const auto role = roles.constFind(QString::fromLatin1(QTest::currentDataTag()));
    if (role != roles.constEnd()) {
        QVERIFY(server.execute(QStringLiteral("CREATE DATABASE ") + role->at(0), nullptr, QStringLiteral("postgres")));
        QVERIFY(server.execute(QStringLiteral("CREATE ROLE %1 LOGIN").arg(role->at(1)), nullptr, QStringLiteral("postgres")));
        RecordTarget owner;
        RunMessage error;
        QVERIFY(owner.parse(server.socketUrl(role->at(0)), &error));
        QCOMPARE(runCount(owner), 0);
        QVERIFY(server.execute(role->at(2), nullptr, role->at(0)));
    }
    QByteArray notSqlite(4096, 'x');
    QVERIFY(TestFixture::writeFile(work.filePath(QStringLiteral("notes.db")), notSqlite));

    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    std::unique_ptr<BoardProcess> board = plugIn(ports, QStringLiteral("R1"));
    QVERIFY(board);
    if (!password.isEmpty())
        qputenv("PGPASSWORD", password);
    QStringList arguments = stationArguments(ports, record, serial(1));
    if (QString::fromLatin1(QTest::currentDataTag()).endsWith(QLatin1String("russian")))
        arguments.removeAll(QStringLiteral("--english"));
    StationProcess station(arguments, work.path());
    const bool started = station.start();
    qunsetenv("PGPASSWORD");
    QVERIFY(started);
    QVERIFY(station.waitForExit());
    QCOMPARE(station.exitCode(), 1);
    const QStringList errors = QString::fromUtf8(station.standardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(refusal), qPrintable(errors.first()));
    QVERIFY2(errors.first().contains(reason), qPrintable(errors.first()));
    QVERIFY(!errors.first().contains(QStringLiteral("secret")));
    QVERIFY(station.standardOutput().isEmpty());
    QVERIFY(board->stop());
    QCOMPARE(board->commandLog(), QStringList());
    // Nothing of the user's is changed: the file that is not SQLite stays as it was.
    QFile kept(work.filePath(QStringLiteral("notes.db")));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), notSqlite);
    // Nor is a spool left for it.
    RecordTarget refused;
    RunMessage parseError;
    if (refused.parse(record, &parseError))
        QVERIFY(!QFileInfo::exists(RecordStores::spoolPath(refused)));
    QCOMPARE(QDir(work.path()).entryList({QStringLiteral("*.spool*")}, QDir::Files), QStringList());
}

void tst_RecordStations::heldSeriesLock_data()
{
    QTest::addColumn<QString>("bound"); // the URL's lock_timeout
    QTest::addColumn<bool>("stopped");  // SIGTERM while the lock is held; else --once, and the lock ends
    QTest::newRow("stopped while the number waits") << "600s" << true;
    QTest::newRow("a lock_timeout, then the number") << "1s" << false;
}

void tst_RecordStations::heldSeriesLock()
{
    QFETCH(QString, bound);
    QFETCH(bool, stopped);
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    RecordTarget target;
    QVERIFY(newDatabase(&target));
    QCOMPARE(runCount(target), 0); // the tables made
    SeriesLock lock(server, target.database());
    QVERIFY(lock.hold(QStringLiteral("default"), 40));

    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    std::unique_ptr<BoardProcess> board = plugIn(ports, QStringLiteral("L1"));
    QVERIFY(board);
    QStringList more = serial(1);
    if (!stopped)
        more << QStringLiteral("--once");
    StationProcess station(stationArguments(ports, target.text() + QStringLiteral("?lock_timeout=") + bound, more), work.path());
    QVERIFY(station.start());
    QVERIFY2(lock.waitForWaiter(), station.standardOutput().constData());

    if (stopped) {
        // Stop is taken while the record waits: the station ends before the lock does, so it never
        // waited for it.
        QVERIFY(station.signal(SIGTERM));
        QVERIFY2(station.waitForExit(60000), station.standardOutput().constData());
        QVERIFY(lock.isHeld());
        QCOMPARE(station.exitCode(), 0);
        lock.release();
        QVERIFY(board->stop());
        QCOMPARE(board->commandLog(), QStringList());
        QCOMPARE(runCount(target), 0);
        return;
    }
    // The bound is a failure of the record's, said as such, and waited out as a record away is.
    QVERIFY2(station.waitForOutput(NoNumber), station.standardOutput().constData());
    QVERIFY2(station.standardOutput().contains("did not finish in time"), station.standardOutput().constData());
    QVERIFY(station.standardOutput().contains("lock timeout"));
    lock.release();
    QVERIFY2(station.waitForExit(RunsTimeoutMs), station.standardOutput().constData());
    QCOMPARE(station.exitCode(), 0);
    QVERIFY(station.standardOutput().contains("answers again"));
    checkBoards(target, {{QStringLiteral("L1"), board.get()}}, 40);
}

void tst_RecordStations::spoolStaysWithItsRecord()
{
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    RecordTarget away;
    QVERIFY(newDatabase(&away));
    QCOMPARE(runCount(away), 0);
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    QString error;

    // The server goes before the run ends: the run waits, and --once says it is not recorded.
    std::unique_ptr<BoardProcess> first = plugIn(ports, QStringLiteral("FIRST"), {QStringLiteral("--erase-ms"), QStringLiteral("3000")});
    QVERIFY(first);
    StationProcess station(stationArguments(ports, away.text(), {QStringLiteral("--once")}), work.path());
    QVERIFY(station.start());
    QVERIFY2(station.waitForOutput(Erasing), station.standardOutput().constData());
    QVERIFY2(server.stop(&error), qPrintable(error));
    QVERIFY2(station.waitForExit(RunsTimeoutMs), station.standardOutput().constData());
    const bool restarted = server.start(&error);
    QCOMPARE(station.exitCode(), 1);
    const QString spool = RecordStores::spoolPath(away);
    QVERIFY2(station.standardOutput().contains(QStringLiteral("waiting in \"%1\"").arg(spool).toUtf8()),
             station.standardOutput().constData());
    QVERIFY2(restarted, qPrintable(error));
    QCOMPARE(spoolLines(spool), 1);

    // Another record in the same folder: its own run only; the first record's waits for it.
    RecordTarget other;
    RunMessage refusal;
    QVERIFY(other.parse(work.filePath(QStringLiteral("other.sqlite")), &refusal));
    std::unique_ptr<BoardProcess> second = plugIn(ports, QStringLiteral("SECOND"));
    QVERIFY(second);
    StationProcess next(stationArguments(ports, other.text(), {QStringLiteral("--once")}), work.path());
    QVERIFY(next.start());
    QVERIFY2(next.waitForExit(RunsTimeoutMs), next.standardOutput().constData());
    QCOMPARE(next.exitCode(), 0);
    QCOMPARE(rows(other, QStringLiteral("SELECT adapter_serial FROM runs")), QList<QStringList>({{"SECOND"}}));
    QCOMPARE(spoolLines(spool), 1);
    QCOMPARE(runCount(away), 0);
}

void tst_RecordStations::twoLinesOneComputer_data()
{
    // How each line's station reaches its own server while naming its database alike.
    QTest::addColumn<QString>("form");
    QTest::newRow("hostaddr in the URL") << QStringLiteral("hostaddr");
    QTest::newRow("PGHOST and PGPORT") << QStringLiteral("environment");
}

void tst_RecordStations::twoLinesOneComputer()
{
    // Two lines' servers on one computer, at 127.0.0.1 and 127.0.0.2 on the same port: line 1's
    // server goes away while a run ends, and its run waits; line 2's station then sends its own run
    // only, and line 1's next station sends the one that waited to line 1's server.
    QFETCH(QString, form);
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    PostgresServer lineOne;
    PostgresServer lineTwo;
    QString error;
    QVERIFY2(lineOne.create(&error), qPrintable(error));
    lineTwo.setAddress(QStringLiteral("127.0.0.2"), lineOne.port());
    QVERIFY2(lineTwo.create(&error), qPrintable(error));
    QTemporaryDir work;
    // Over TCP the role needs its password: from a password file of the test's.
    const QString passwords = work.filePath(QStringLiteral("pgpass"));
    QVERIFY(TestFixture::writeFile(passwords, QStringLiteral("*:*:*:%1:story\n").arg(lineOne.user()).toUtf8()));
    QVERIFY(QFile::setPermissions(passwords, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    RecordTarget one;
    RecordTarget two;
    RunMessage refusal;
    for (PostgresServer *line : {&lineOne, &lineTwo}) {
        QVERIFY2(line->setPassword(QStringLiteral("story"), &error), qPrintable(error));
        QVERIFY2(line->execute(QStringLiteral("CREATE DATABASE story"), &error, QStringLiteral("postgres")), qPrintable(error));
    }
    QVERIFY(one.parse(lineOne.socketUrl(QStringLiteral("story")), &refusal));
    QVERIFY(two.parse(lineTwo.socketUrl(QStringLiteral("story")), &refusal));
    QCOMPARE(runCount(one), 0);
    QCOMPARE(runCount(two), 0);
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    // A station of the line whose server is given, its environment set only for it; stopServer:
    // the server goes before the run ends, and the run waits.
    const auto runStation = [&](PostgresServer &line, const QString &board, int exitCode, bool stopServer = false) {
        std::unique_ptr<BoardProcess> plugged =
            plugIn(ports, board, stopServer ? QStringList {QStringLiteral("--erase-ms"), QStringLiteral("3000")} : QStringList());
        QVERIFY(plugged);
        QString record = QStringLiteral("postgresql://%1@/story").arg(line.user());
        if (form == QLatin1String("hostaddr")) {
            record += QStringLiteral("?hostaddr=%1&port=%2").arg(&line == &lineOne ? QStringLiteral("127.0.0.1") : QStringLiteral("127.0.0.2"))
                          .arg(line.port());
        } else {
            qputenv("PGHOST", QFile::encodeName(line.socketFolder()));
            qputenv("PGPORT", QByteArray::number(line.port()));
        }
        const QByteArray noPasswords = qgetenv("PGPASSFILE");
        qputenv("PGPASSFILE", QFile::encodeName(passwords));
        StationProcess station(stationArguments(ports, record, {QStringLiteral("--once")}), work.path());
        const bool started = station.start();
        qputenv("PGPASSFILE", noPasswords);
        qunsetenv("PGHOST");
        qunsetenv("PGPORT");
        QVERIFY(started);
        if (stopServer) {
            QVERIFY2(station.waitForOutput(Erasing), station.standardOutput().constData());
            QVERIFY2(line.stop(&error), qPrintable(error));
        }
        QVERIFY2(station.waitForExit(RunsTimeoutMs), station.standardOutput().constData());
        QVERIFY2(station.exitCode() == exitCode, (station.standardError() + station.standardOutput().right(1500)).constData());
    };

    runStation(lineOne, QStringLiteral("LINE1A"), 1, true);
    QVERIFY2(lineOne.start(&error), qPrintable(error));
    runStation(lineTwo, QStringLiteral("LINE2"), 0);
    QCOMPARE(rows(two, QStringLiteral("SELECT adapter_serial FROM runs")), QList<QStringList>({{"LINE2"}}));
    QCOMPARE(runCount(one), 0);
    runStation(lineOne, QStringLiteral("LINE1B"), 0);
    QCOMPARE(rows(one, QStringLiteral("SELECT adapter_serial FROM runs ORDER BY adapter_serial")),
             QList<QStringList>({{"LINE1A"}, {"LINE1B"}}));
    QCOMPARE(runCount(two), 1);
}

void tst_RecordStations::refusedSpoolLine()
{
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    RecordTarget target;
    QVERIFY(newDatabase(&target));
    QCOMPARE(runCount(target), 0);
    // A run left waiting that the database refuses (a speed out of its range).
    const QString spool = RecordStores::spoolPath(target);
    QString error;
    QJsonObject refused = QJsonDocument::fromJson(
        "{\"run_id\":\"0d1e2f30-4152-4637-8899-aabbccddeeff\",\"host\":\"line-9\",\"version\":\"1\","
        "\"start\":\"2026-05-01T10:00:00.000Z\",\"end\":\"2026-05-01T10:00:01.000Z\","
        "\"result\":\"passed\",\"speed\":1e12}").object();
    QVERIFY(!refused.isEmpty());
    QVERIFY(RecordSpool(spool, SqlRecordStore::identity(target)).append(QJsonDocument(refused).toJson(QJsonDocument::Compact), &error));

    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    std::unique_ptr<BoardProcess> board = plugIn(ports, QStringLiteral("AFTER"));
    QVERIFY(board);
    StationProcess station(stationArguments(ports, target.text(), {QStringLiteral("--once")}), work.path());
    QVERIFY(station.start());
    QVERIFY2(station.waitForExit(RunsTimeoutMs), station.standardOutput().constData());
    const QByteArray output = station.standardOutput();
    // Not silent, and it holds up no other: the board's run is committed; --once says not all is recorded.
    QCOMPARE(station.exitCode(), 1);
    const QString refusedPath = RecordSpool(spool).refusedPath();
    QVERIFY2(output.contains("refuses the run 0d1e2f30-4152-4637-8899-aabbccddeeff: "), output.constData());
    QVERIFY2(output.contains("out of range"), output.constData());
    QVERIFY2(output.contains(QStringLiteral("Runs the record \"%1\" refused: 1, set aside in \"%2\".").arg(target.text(), refusedPath).toUtf8()),
             output.right(1500).constData());
    QCOMPARE(rows(target, QStringLiteral("SELECT adapter_serial, result FROM runs")), QList<QStringList>({{"AFTER", "passed"}}));
    QVERIFY(!QFileInfo::exists(spool));
    QList<QByteArray> aside;
    QVERIFY(RecordSpool(refusedPath).read(&aside, &error));
    QCOMPARE(aside.size(), 1);
    const QJsonObject kept = QJsonDocument::fromJson(aside.first()).object();
    QCOMPARE(kept.value(QStringLiteral("run_id")).toString(), QStringLiteral("0d1e2f30-4152-4637-8899-aabbccddeeff"));
    QVERIFY(kept.value(QLatin1String(RecordSpool::ReasonKey)).toString().contains(QLatin1String("out of range")));
}

void tst_RecordStations::refusedRunCannotBeSetAside()
{
    // The record refuses every run (a trigger), and the file runs are set aside in cannot be
    // written (a folder of its name): the run stays in the spool, and --once says so.
    QTemporaryDir work;
    const QString record = work.filePath(QStringLiteral("line.sqlite"));
    RecordTarget target;
    RunMessage error;
    QVERIFY(target.parse(record, &error));
    QCOMPARE(runCount(target), 0);
    rows(target, QStringLiteral("CREATE TRIGGER no_steps BEFORE INSERT ON run_steps BEGIN SELECT RAISE(ABORT, 'no steps'); END"));
    const QString spool = RecordStores::spoolPath(target);
    QVERIFY(QDir().mkpath(RecordSpool(spool).refusedPath()));
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    std::unique_ptr<BoardProcess> board = plugIn(ports, QStringLiteral("REFUSED"));
    QVERIFY(board);
    StationProcess station(stationArguments(ports, record, {QStringLiteral("--once")}), work.path());
    QVERIFY(station.start());
    QVERIFY2(station.waitForExit(RunsTimeoutMs), station.standardOutput().constData());
    const QByteArray output = station.standardOutput() + station.standardError();
    QCOMPARE(station.exitCode(), 1);
    QVERIFY2(output.contains("cannot be set aside in"), output.constData());
    QCOMPARE(runCount(target), 0);
    QList<QByteArray> waiting;
    QString reason;
    QVERIFY(RecordSpool(spool, SqlRecordStore::identity(target)).read(&waiting, &reason));
    QCOMPARE(waiting.size(), 1);
    QCOMPARE(QJsonDocument::fromJson(waiting.first()).object().value(QStringLiteral("port")).toObject().value(QStringLiteral("serialNumber")).toString(),
             QStringLiteral("REFUSED"));
}

void tst_RecordStations::unwritableRefusedAtStart_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("a record it may not write") << "record" << "Cannot write the record \"@record\": ";
    QTest::newRow("a spool it cannot write") << "spool" << "Cannot write the spool \"@record.spool.jsonl\" of the record";
}

void tst_RecordStations::unwritableRefusedAtStart()
{
    QFETCH(QString, what);
    QFETCH(QString, refusal);
    QTemporaryDir work;
    const QString record = work.filePath(QStringLiteral("line.sqlite"));
    refusal.replace(QLatin1String("@record"), record);
    RecordTarget target;
    RunMessage error;
    QVERIFY(target.parse(record, &error));
    QCOMPARE(runCount(target), 0); // made, with its tables
    QFile::remove(record + QStringLiteral("-wal"));
    QFile::remove(record + QStringLiteral("-shm"));
    bool immutable = false;
    if (what == QLatin1String("record")) {
        // Read-only to root too (a mode would not stop root): an immutable file.
        immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), record}) == 0;
        if (!immutable) {
            if (::geteuid() == 0)
                QSKIP("chattr +i is not available here");
            QVERIFY(QFile::setPermissions(record, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        }
    } else {
        // A name the spool cannot be written under, whoever runs the station.
        QVERIFY(QDir().mkpath(record + QStringLiteral(".spool.jsonl")));
    }
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    std::unique_ptr<BoardProcess> board = plugIn(ports, QStringLiteral("RO"));
    QVERIFY(board);
    StationProcess station(stationArguments(ports, record, serial(1)), work.path());
    QVERIFY(station.start());
    QVERIFY(station.waitForExit());
    if (immutable)
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), record});
    QCOMPARE(station.exitCode(), 1);
    const QStringList errors = QString::fromUtf8(station.standardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(refusal), qPrintable(errors.first()));
    QVERIFY(station.standardOutput().isEmpty());
    QVERIFY(board->stop());
    QCOMPARE(board->commandLog(), QStringList());
}

void tst_RecordStations::stationOverTls()
{
    // A line's database as the guide sets it up: the schema made once by its owner, the station a
    // role of its own with the rights the guide names and no more, reached over TLS with the
    // server's certificate verified (verify-full, the CA file), the password from a password file.
    RecordTarget socket;
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    QVERIFY(newDatabase(&socket, &tlsServer));
    QCOMPARE(runCount(socket), 0); // the owner's first open makes the tables
    QString error;
    QVERIFY2(tlsServer.execute(QStringLiteral("CREATE ROLE line1 LOGIN PASSWORD '%1'; "
                                              "GRANT SELECT ON schema_version TO line1; "
                                              "GRANT SELECT, INSERT, UPDATE ON runs TO line1; GRANT INSERT ON run_steps TO line1; "
                                              "GRANT SELECT, INSERT, UPDATE ON serial_series TO line1; "
                                              "GRANT INSERT ON serial_series_moves TO line1")
                                   .arg(TlsPassword),
                               &error, socket.database()),
             qPrintable(error));
    QTemporaryDir work;
    const QString passwords = work.filePath(QStringLiteral("pgpass"));
    QVERIFY(TestFixture::writeFile(passwords, QStringLiteral("127.0.0.1:%1:%2:line1:%3\n")
                                                  .arg(tlsServer.port())
                                                  .arg(socket.database(), TlsPassword)
                                                  .toUtf8()));
    QVERIFY(QFile::setPermissions(passwords, QFile::ReadOwner | QFile::WriteOwner)); // or libpq ignores it
    const QString url = QStringLiteral("postgresql://line1@127.0.0.1:%1/%2?sslmode=verify-full&sslrootcert=%3")
                            .arg(tlsServer.port())
                            .arg(socket.database(), tlsServer.caFile());
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QByteArray noPasswords = qgetenv("PGPASSFILE");
    qputenv("PGPASSFILE", QFile::encodeName(passwords));
    StationProcess station(stationArguments(ports, url, serial(300)), work.path());
    const bool started = station.start();
    qputenv("PGPASSFILE", noPasswords);
    QVERIFY(started);
    std::unique_ptr<BoardProcess> first = plugIn(ports, QStringLiteral("T1"));
    std::unique_ptr<BoardProcess> second = plugIn(ports, QStringLiteral("T2"));
    QVERIFY(first && second);
    QVERIFY2(waitForRuns(socket, 2), station.standardOutput().constData());
    QVERIFY(station.signal(SIGTERM));
    QVERIFY(station.waitForExit());
    QCOMPARE(station.exitCode(), 0);
    QCOMPARE(station.standardError(), QByteArray());
    checkBoards(socket, {{QStringLiteral("T1"), first.get()}, {QStringLiteral("T2"), second.get()}}, 300);
}

void tst_RecordStations::heldSeriesLockOnARussianServer()
{
    // The series' row held by another session for a while, on a server whose messages are in
    // Russian: the lock_timeout is told by its code, waited out as on an English server.
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    if (!russianLocale())
        QSKIP("The ru_RU.UTF-8 locale is not generated (scripts/install-deps.sh)");
    RecordTarget target;
    QVERIFY(newDatabase(&target));
    QString error;
    QVERIFY2(server.execute(QStringLiteral("ALTER DATABASE %1 SET lc_messages = 'ru_RU.UTF-8'").arg(target.database()), &error,
                            QStringLiteral("postgres")),
             qPrintable(error));
    QCOMPARE(runCount(target), 0); // the tables made
    QCOMPARE(rows(target, QStringLiteral("SELECT current_setting('lc_messages')")), QList<QStringList>({{"ru_RU.UTF-8"}}));
    SeriesLock lock(server, target.database());
    QVERIFY(lock.hold(QStringLiteral("default"), 40));

    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    std::unique_ptr<BoardProcess> board = plugIn(ports, QStringLiteral("RU1"));
    QVERIFY(board);
    StationProcess station(stationArguments(ports, target.text() + QStringLiteral("?lock_timeout=1s"),
                                            serial(1) << QStringLiteral("--once")),
                           work.path());
    QVERIFY(station.start());
    QVERIFY2(lock.waitForWaiter(), station.standardOutput().constData());
    // The bound was hit at least once (its words the server's, in Russian) before the lock ends.
    QVERIFY2(station.waitForOutput(NoNumber), station.standardOutput().constData());
    const QString told = QString::fromUtf8(station.standardOutput());
    QVERIFY2(told.contains(QStringLiteral("did not finish in time")), qPrintable(told));
    QVERIFY2(told.contains(QStringLiteral("ОШИБКА")), qPrintable(told));
    QThread::msleep(1000); // held some 2 s in all: more than one bound hit
    lock.release();
    QVERIFY2(station.waitForExit(RunsTimeoutMs), station.standardOutput().constData());
    QCOMPARE(station.exitCode(), 0);
    QVERIFY2(!station.standardOutput().contains("refuses"), station.standardOutput().constData());
    QVERIFY(station.standardOutput().contains("answers again"));
    checkBoards(target, {{QStringLiteral("RU1"), board.get()}}, 40);
}

void tst_RecordStations::readOnlyForAMoment_data()
{
    QTest::addColumn<bool>("numbered");
    QTest::newRow("with serial numbers") << true;
    QTest::newRow("without") << false;
}

void tst_RecordStations::readOnlyForAMoment()
{
    // The server read-only for a moment while runs end (and, numbered, while a board waits for its
    // number): waited out, every run arrives once it is writable, none set aside.
    QFETCH(bool, numbered);
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    RecordTarget target;
    QVERIFY(newDatabase(&target));
    QCOMPARE(runCount(target), 0);
    const QString spool = RecordStores::spoolPath(target);
    const QString refused = RecordSpool(spool).refusedPath();
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    StationProcess station(stationArguments(ports, target.text(), numbered ? serial(500) : QStringList()), work.path());
    QVERIFY(station.start());
    std::vector<std::unique_ptr<BoardProcess>> boards;
    QMap<QString, BoardProcess *> byAdapter;
    for (const QString &name : {QStringLiteral("RO1"), QStringLiteral("RO2")}) {
        boards.push_back(plugIn(ports, name, {QStringLiteral("--erase-ms"), QStringLiteral("3000")}));
        QVERIFY(boards.back());
        byAdapter.insert(name, boards.back().get());
    }
    QVERIFY2(station.waitForOutput(Erasing, 2), station.standardOutput().constData());

    ReadOnlyCluster readOnly(server);
    QString error;
    QVERIFY2(readOnly.set(true, &error), qPrintable(error));
    // Both runs end while no transaction may write: they wait in the spool, not set aside.
    QDeadlineTimer deadline(120000);
    while (spoolLines(spool) < 2 && !QFileInfo::exists(refused) && !deadline.hasExpired())
        QThread::msleep(100);
    QVERIFY2(!QFileInfo::exists(refused), station.standardOutput().constData());
    QVERIFY2(spoolLines(spool) == 2, station.standardOutput().constData());
    if (numbered) {
        boards.push_back(plugIn(ports, QStringLiteral("RO3")));
        QVERIFY(boards.back());
        byAdapter.insert(QStringLiteral("RO3"), boards.back().get());
        QVERIFY2(station.waitForOutput(NoNumber), station.standardOutput().constData());
    }
    QVERIFY2(readOnly.set(false, &error), qPrintable(error));

    QVERIFY2(waitForRuns(target, boards.size()), station.standardOutput().constData());
    QVERIFY(station.signal(SIGTERM));
    QVERIFY(station.waitForExit());
    QCOMPARE(station.exitCode(), 0);
    QVERIFY2(!station.standardOutput().contains("refuses"), station.standardOutput().constData());
    QVERIFY(!QFileInfo::exists(refused));
    QVERIFY(!QFileInfo::exists(spool));
    if (numbered) {
        checkBoards(target, byAdapter, 500);
    } else {
        QCOMPARE(rows(target, QStringLiteral("SELECT adapter_serial, result FROM runs ORDER BY adapter_serial")),
                 QList<QStringList>({{"RO1", "passed"}, {"RO2", "passed"}}));
    }
}

void tst_RecordStations::grantTakenAway()
{
    // The station's role loses its grants mid-shift: no new number, one line naming the grants a
    // station needs; the runs that end wait in the spool, not set aside, and arrive once the
    // grants are back.
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    RecordTarget owner;
    QVERIFY(newDatabase(&owner));
    QCOMPARE(runCount(owner), 0);
    const QString database = owner.database();
    server.execute(QStringLiteral("CREATE ROLE shift LOGIN"), nullptr, QStringLiteral("postgres")); // the cluster's: made once
    const QString grant = QStringLiteral("GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO shift");
    QString error;
    for (const QString &sql : {QStringLiteral("GRANT USAGE ON SCHEMA public TO shift"), grant})
        QVERIFY2(server.execute(sql, &error, database), qPrintable(error));
    QString url = server.socketUrl(database);
    url.replace(QStringLiteral("://") + server.user() + QLatin1Char('@'), QStringLiteral("://shift@"));
    RecordTarget target;
    RunMessage refusal;
    QVERIFY(target.parse(url, &refusal));
    const QString spool = RecordStores::spoolPath(target);
    const QString refused = RecordSpool(spool).refusedPath();

    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    std::vector<std::unique_ptr<BoardProcess>> boards;
    {
        StationProcess station(stationArguments(ports, url, serial(200)), work.path());
        QVERIFY(station.start());
        boards.push_back(plugIn(ports, QStringLiteral("G1"), {QStringLiteral("--erase-ms"), QStringLiteral("3000")}));
        QVERIFY(boards.back());
        QVERIFY2(station.waitForOutput(Erasing), station.standardOutput().constData());
        QVERIFY2(server.execute(QStringLiteral("REVOKE INSERT, UPDATE ON runs, serial_series FROM shift"), &error, database),
                 qPrintable(error));
        boards.push_back(plugIn(ports, QStringLiteral("G2")));
        QVERIFY(boards.back());
        QVERIFY2(station.waitForExit(RunsTimeoutMs), station.standardOutput().constData());
        const QString told = QString::fromUtf8(station.standardOutput() + station.standardError());
        const QString grants = QStringLiteral("refuses to give a serial number: the role \"shift\" may not write the record (it needs "
                                              "SELECT, INSERT and UPDATE on runs and serial_series, INSERT on run_steps and "
                                              "serial_series_moves)");
        QVERIFY2(told.contains(grants), qPrintable(told));
        QVERIFY2(!told.contains(QStringLiteral("set aside")), qPrintable(told));
        QVERIFY2(!told.contains(QStringLiteral("transaction is aborted")), qPrintable(told));
        QVERIFY(!QFileInfo::exists(refused));
        // G1's run, and G2's refusal, wait.
        QVERIFY2(spoolLines(spool) >= 1, qPrintable(told));
        QCOMPARE(runCount(owner), 0);
    }
    const int waiting = spoolLines(spool);
    QVERIFY2(server.execute(grant, &error, database), qPrintable(error));
    StationProcess station(stationArguments(ports, url, serial(200)), work.path());
    QVERIFY(station.start());
    boards.push_back(plugIn(ports, QStringLiteral("G3")));
    QVERIFY(boards.back());
    // The waiting runs, and G2 (never programmed, still plugged) and G3 on the new station.
    QVERIFY2(waitForRuns(owner, waiting + 2), station.standardOutput().constData());
    QVERIFY(station.signal(SIGTERM));
    QVERIFY(station.waitForExit());
    QCOMPARE(station.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(spool));
    QVERIFY(!QFileInfo::exists(refused));
    // G1 with the number it was given before the grants went; G2's refusal, without a number.
    QCOMPARE(rows(owner, QStringLiteral("SELECT result, board_serial FROM runs WHERE adapter_serial = 'G1'")),
             QList<QStringList>({{"passed", "200"}}));
    QCOMPARE(rows(owner, QStringLiteral("SELECT COUNT(*) FROM runs WHERE adapter_serial = 'G2' AND result = 'failed' "
                                        "AND board_serial IS NULL")),
             QList<QStringList>({{"1"}}));
    QCOMPARE(rows(owner, QStringLiteral("SELECT COUNT(*) FROM runs WHERE result = 'passed' AND board_serial IN (201, 202)")),
             QList<QStringList>({{"2"}}));
}

QTEST_GUILESS_MAIN(tst_RecordStations)
#include "tst_recordstations.moc"
