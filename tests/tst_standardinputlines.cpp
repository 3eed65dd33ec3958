/*
 * Runs the station with its standard input held by the test, and checks how lines typed or scanned
 * there are given to boards. Each test plugs virtual boards into a watched folder by way of links,
 * writes lines to the station, and then looks up each board's run in the record by the serial
 * number carried in the link's name. The first test keeps the input open while two boards wait;
 * the second writes everything at once and closes it, with a job file that asks for the operator
 * and the labels. The folder, the images and the record's path are shared by both tests, so
 * initTestCase must have run, and the second test removes what is left in the record before it
 * starts.
 */
#include <QtTest>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <signal.h>

#include <memory>

#include "hex/IntelHexWriter.h"
#include "support/BoardProcess.h"
#include "support/StationProcess.h"
#include "support/TestFixture.h"
#include "system/StationSystem.h"

// velkora-station, the real executable, with the boards' labels and the operator as lines on its
// standard input and virtual boards on pseudo-terminals.
class tst_StandardInputLines : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void labelsInTheOrderPlugged();
    void operatorFirstAndLabelsRefused_data();
    void operatorFirstAndLabelsRefused();

private:
    // Gives null when the board does not start, which the callers check at once. The caller owns
    // the board and has to keep it for as long as it should stay plugged in.
    std::unique_ptr<BoardProcess> plugIn(const QString &serial, bool once);
    QStringList stationArguments(const QStringList &more) const;
    // The record's line of the board with that adapter serial number, the last one, from a JSON
    // Lines file or, through velkora-records, from a database.
    QJsonObject runOf(const QString &serial, const QString &from = QString()) const;

    QTemporaryDir dir;
    QString ports;
    // A JSON Lines file. In the SQLite row of the second test it is not used, and the database is
    // named to runOf instead.
    QString record;
    QString loader;
    QString program;
};

void tst_StandardInputLines::initTestCase()
{
    QVERIFY(dir.isValid());
    loader = dir.filePath(QStringLiteral("loader.hex"));
    program = dir.filePath(QStringLiteral("program.hex"));
    QVERIFY(IntelHexWriter::writeImage(loader, 0x20000000, TestFixture::pattern(512, 3)));
    QVERIFY(IntelHexWriter::writeImage(program, 0x08000000, TestFixture::pattern(4096, 7)));
    ports = dir.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    record = dir.filePath(QStringLiteral("record.jsonl"));
}

std::unique_ptr<BoardProcess> tst_StandardInputLines::plugIn(const QString &serial, bool once)
{
    // The name carries the serial number, as in usb-Velkora_Board_L1-if00-port0. The station reads
    // L1 out of it and writes it to the record as the port's serialNumber, by which runOf finds
    // the run again.
    QStringList arguments {QStringLiteral("--link"),
                           QDir(ports).filePath(QStringLiteral("usb-Velkora_Board_%1-if00-port0").arg(serial))};
    if (once)
        arguments << QStringLiteral("--once");
    std::unique_ptr<BoardProcess> board(new BoardProcess(QStringLiteral(VELKORA_BOARD_EXE), arguments));
    if (!board->start())
        return nullptr;
    return board;
}

QStringList tst_StandardInputLines::stationArguments(const QStringList &more) const
{
    // What a test adds goes before the two paths, so that the loader and the program stay the last
    // arguments, in that order.
    return QStringList {QStringLiteral("--english"), QStringLiteral("--load"), QStringLiteral("--speed"), QStringLiteral("8"),
                        QStringLiteral("--ports"), ports, QStringLiteral("--record"), record}
        + more + QStringList {loader, program};
}

QJsonObject tst_StandardInputLines::runOf(const QString &serial, const QString &from) const
{
    QList<QJsonObject> lines;
    if (from.isEmpty()) {
        lines = StationProcess::recordLines(record);
    } else {
        QProcess records;
        records.start(QStringLiteral(VELKORA_RECORDS_EXE), {QStringLiteral("find"), from, QStringLiteral("--json")});
        // When the program does not end in time the result is an empty object, whose fields read
        // as empty strings, so the caller's first comparison fails instead of the test hanging.
        if (!records.waitForFinished(60000))
            return {};
        for (const QByteArray &line : records.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty())
                lines << QJsonDocument::fromJson(line).object();
        }
    }
    // The loop does not stop at a match: a later run of the same board replaces an earlier one. A
    // serial number that is not in the record leaves the object empty.
    QJsonObject found;
    for (const QJsonObject &line : qAsConst(lines)) {
        if (line.value(QStringLiteral("port")).toObject().value(QStringLiteral("serialNumber")).toString() == serial)
            found = line;
    }
    return found;
}

void tst_StandardInputLines::labelsInTheOrderPlugged()
{
    // Two boards wait, untouched, until their labels come; the first plugged takes the first line.
    StationProcess station(stationArguments({QStringLiteral("--label"), QStringLiteral("^VK-[0-9]{4}$"),
                                             QStringLiteral("--operator"), QStringLiteral("Anna K")}));
    // The labels are written only once both boards are waiting, so the input must not end before
    // that.
    station.keepInputOpen();
    QVERIFY(station.start());
    std::unique_ptr<BoardProcess> first = plugIn(QStringLiteral("L1"), true);
    QVERIFY(first);
    // The second board is plugged in after the first has been seen waiting. Started together, they
    // could appear in either order and the labels expected below would be a matter of chance.
    QVERIFY2(station.waitForOutput(QStringLiteral("waiting for its label"), 1, 60000), station.standardError().constData());
    std::unique_ptr<BoardProcess> second = plugIn(QStringLiteral("L2"), true);
    QVERIFY(second);
    QVERIFY(station.waitForOutput(QStringLiteral("waiting for its label"), 2, 60000));
    // Nothing runs while the operator has not scanned: no step, no record.
    QTest::qWait(500);
    // That nothing happens cannot be waited for, hence the fixed pause before these two checks: a
    // run started too early gets half a second to show itself.
    QVERIFY(!station.standardOutput().contains("run started"));
    QVERIFY(StationProcess::recordLines(record).isEmpty());

    // Both lines arrive in one write, one ended by CR LF and one by LF alone. The carriage return
    // must not become part of the label, or VK-0001 would be recorded with it.
    QVERIFY(station.writeInput("VK-0001\r\nVK-0002\n"));
    QVERIFY(StationProcess::waitForRecordLines(record, 2));
    const QString user = StationSystem::userName();
    // Checked before it is compared: were the name empty, a record without a user would agree with
    // it.
    QVERIFY(!user.isEmpty());
    const struct {
        const char *serial;
        const char *label;
    } expected[] = {{"L1", "VK-0001"}, {"L2", "VK-0002"}};
    for (const auto &board : expected) {
        const QJsonObject run = runOf(QLatin1String(board.serial));
        QCOMPARE(run.value(QStringLiteral("result")).toString(), QStringLiteral("passed"));
        QCOMPARE(run.value(QStringLiteral("label")).toString(), QLatin1String(board.label));
        QCOMPARE(run.value(QStringLiteral("operator")).toString(), QStringLiteral("Anna K"));
        QCOMPARE(run.value(QStringLiteral("user")).toString(), user);
    }
    QVERIFY(first->waitForExit(60000));
    QVERIFY(second->waitForExit(60000));
    // The end of the input ends nothing by itself; Stop does.
    station.closeInput();
    // After the input has ended the station still runs, so the signal finds it there and it leaves
    // with code 0, as for an ordinary stop.
    QVERIFY(station.signal(SIGTERM));
    QVERIFY(station.waitForExit(60000));
    QCOMPARE(station.exitCode(), 0);
}

void tst_StandardInputLines::operatorFirstAndLabelsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("json lines") << QString();
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
}

void tst_StandardInputLines::operatorFirstAndLabelsRefused()
{
    QFETCH(QString, kind);
    // A job that asks for the operator and each board's label, from a station with no --operator:
    // the first line is the operator; a label against the pattern, then one of a board that passed
    // under this job (in the record, from the station before), are refused in words, and the board
    // takes the next line.
    QFile::remove(record);
    // The rows use the same serial numbers and labels. A record left by an earlier test or run
    // could already hold SN001 as passed and have it refused in the first shift.
    const QString database = dir.filePath(QStringLiteral("record.sqlite"));
    QFile::remove(database);
    const QString jobRecord = kind.isEmpty() ? record : QStringLiteral("sqlite:") + database;
    // Empty for JSON Lines, which makes runOf read the file itself; otherwise it asks
    // velkora-records about the database.
    const QString asked = kind.isEmpty() ? QString() : jobRecord;
    const auto digest = [](const QString &path) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    };
    const auto entry = [&digest](const QString &path) {
        return QJsonObject {{QStringLiteral("path"), path}, {QStringLiteral("sha256"), digest(path)}};
    };
    // The digests are taken from the files as they are now, and the job names the record and the
    // ports, so the station is started with little more than --job.
    const QJsonObject json {{QStringLiteral("velkora_job"), 1}, {QStringLiteral("name"), QStringLiteral("Sensor rev B")},
                            {QStringLiteral("loader"), entry(loader)}, {QStringLiteral("program"), entry(program)},
                            {QStringLiteral("steps"), QJsonArray {QStringLiteral("load")}}, {QStringLiteral("speed"), 8},
                            {QStringLiteral("ports"), QJsonArray {ports}}, {QStringLiteral("record"), jobRecord},
                            {QStringLiteral("label"), QJsonObject {{QStringLiteral("pattern"), QStringLiteral("SN[0-9]{3}")}}},
                            {QStringLiteral("operator_required"), true}};
    const QString job = dir.filePath(QStringLiteral("sensor.velkora-job"));
    QVERIFY(TestFixture::writeFile(job, QJsonDocument(json).toJson()));

    // The order matters. S1 passes with SN001, and that is why SN001 is refused for S2. "SN1"
    // fails earlier, on the pattern, with one digit where three are asked.
    const struct {
        const char *serial;
        QByteArray input;
        const char *label;
        const char *refusal;
    } shifts[] = {
        {"S1", "Boris\nSN1\nSN001\n", "SN001", "The label \"SN1\" does not match the job's pattern SN[0-9]{3}."},
        {"S2", "Vera\nSN001\nSN002\n", "SN002",
         "The label \"SN001\" belongs to a board that passed under this job; the job allows no re-work."},
    };
    for (const auto &shift : shifts) {
        std::unique_ptr<BoardProcess> board = plugIn(QLatin1String(shift.serial), true);
        QVERIFY(board);
        // A new process for each shift: it has no memory of the shift before, so the refusal of
        // SN001 can only rest on the record.
        StationProcess station({QStringLiteral("--english"), QStringLiteral("--job"), job, QStringLiteral("--once")});
        station.keepInputOpen();
        QVERIFY(station.start());
        // The operator, the refused label and the good one are all written before the input is
        // closed. The lines not yet used must outlast both the refusal and the end of the input
        // for the run to take place.
        QVERIFY(station.writeInput(shift.input));
        station.closeInput();
        QVERIFY2(station.waitForExit(), (station.standardOutput() + station.standardError()).constData());
        QVERIFY2(station.exitCode() == 0, station.standardError().constData());
        QVERIFY2(station.standardOutput().contains(shift.refusal), station.standardOutput().constData());
        const QJsonObject run = runOf(QLatin1String(shift.serial), asked);
        QCOMPARE(run.value(QStringLiteral("label")).toString(), QLatin1String(shift.label));
        // The operator expected is the input up to its first newline, so "Boris" for the first
        // shift.
        QCOMPARE(run.value(QStringLiteral("operator")).toString(), QString::fromLatin1(shift.input.left(shift.input.indexOf('\n'))));
        QCOMPARE(run.value(QStringLiteral("user")).toString(), StationSystem::userName());
        QVERIFY(board->waitForExit(60000));
    }
    // A refused label leaves no line of its own: two boards, two runs.
    if (kind.isEmpty())
        QCOMPARE(StationProcess::recordLines(record).size(), 2);
}

QTEST_GUILESS_MAIN(tst_StandardInputLines)
#include "tst_standardinputlines.moc"
