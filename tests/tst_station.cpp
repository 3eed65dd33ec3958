// velkora-station end to end: the real executable against virtual boards (velkora-board) plugged
// into a watched folder with --link, as a production line plugs boards in. Every wait is bounded and
// waits for what the test needs (a record line, a line of the station's log), never for a time.

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCryptographicHash>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <asm/termbits.h>

#include <memory>
#include <vector>

#include "hex/HexFlashParser.h"
#include "hex/IntelHexWriter.h"
#include "serial/PortLock.h"
#include "station/PortSource.h"
#include "station/RunLauncher.h"
#include "station/Station.h"
#include "station/StationListener.h"
#include "station/StationRecord.h"
#include "records/SerialNumberState.h"
#include "support/BoardProcess.h"
#include "support/ProgrammerProcess.h"
#include "support/StationProcess.h"
#include "station/StationJob.h"
#include "support/TestFixture.h"

namespace {

// The address the loader's image is written for; the program's starts at FlashBase.
constexpr quint32 RamBase = 0x20000000;
constexpr quint32 FlashBase = 0x08000000;
// 131072 bytes, or 512 blocks of 256. A board's dump has this length, so image() fills up to it.
constexpr int FlashSize = 0x20000;
// 32 blocks of 256 bytes. The program ends just before 0x08002000, the first address where a
// serial number fits without touching it.
constexpr int ProgramSize = 8 * 1024;
// The station's log has this text once for each run begun, so waiting for it a given number of
// times means waiting for that many runs.
const QString Started = QStringLiteral("run started");

QString boardName(const QString &serial)
{
    return QStringLiteral("usb-Velkora_Board_%1-if00-port0").arg(serial);
}

// The count goes down only on a record of that board, because the serial number is compared first.
// With which = 1 the first match lowers it to 0 and is passed over, and the second is returned. A
// board with too few records gives an empty object.
QJsonObject recordFor(const QList<QJsonObject> &records, const QString &serial, int which = 0)
{
    for (const QJsonObject &record : records) {
        if (record.value(QStringLiteral("port")).toObject().value(QStringLiteral("serialNumber")).toString() == serial
            && which-- == 0)
            return record;
    }
    return QJsonObject();
}

// A run without a failure has no such object, and the chain of lookups then ends in an empty
// string. The tables of expected steps use an empty string for a passed run for that reason.
QString failingStep(const QJsonObject &record)
{
    return record.value(QStringLiteral("failure")).toObject().value(QStringLiteral("step")).toString();
}

QString result(const QJsonObject &record)
{
    return record.value(QStringLiteral("result")).toString();
}

// The four flag words and both speeds are compared, field by field. The control characters and the
// line discipline are not, so a difference there would go unseen.
bool sameSettings(const struct termios2 &a, const struct termios2 &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag
        && a.c_ispeed == b.c_ispeed && a.c_ospeed == b.c_ospeed;
}


// Fakes of the station's seams, for its rules alone: ports plugged and unplugged by the test, runs
// ended by the test, a record that answers when told (or never: a database frozen).
class FakePorts : public PortSource
{
public:
    // Reports what was put into present beforehand, as ports found at the start. A port added
    // later has to go through plug(), which reports it itself.
    void start() override
    {
        for (const PortEntry &port : qAsConst(present))
            emit portAppeared(port);
    }
    QVector<PortEntry> ports() const override { return present; }
    void rescan() override {}
    void plug(const PortEntry &port)
    {
        // Added before it is told of, so that a station asking for ports() while it handles the
        // signal already finds it.
        present.append(port);
        emit portAppeared(port);
    }
    void unplug(const QString &location)
    {
        for (int i = 0; i < present.size(); ++i) {
            if (present.at(i).systemLocation == location) {
                // Taken out, as a copy, before the signal is sent: ports() no longer has it when
                // the station hears of it. The function returns at once, since the list has
                // changed under the loop, and an unknown location does nothing.
                const PortEntry port = present.takeAt(i);
                emit portGone(port);
                return;
            }
        }
    }
    QVector<PortEntry> present;
};

// A run here lasts until the test calls end(); launch() only notes the port. The signals reach the
// station before end() returns, so a test can look at the consequences on the next line.
class FakeLauncher : public RunLauncher
{
public:
    bool heldElsewhere(const QString &location) override { return held.contains(location); }
    void launch(const PortEntry &port, const RunInputs &) override { launched << port.systemLocation; }
    qint64 elapsedMs(const QString &) const override { return 5; }
    void deliverQueued() override
    {
        // The list is copied and emptied before the ends are told, so that a call coming back here
        // while they are handled finds nothing to tell twice. Each of them ends as passed.
        const QStringList ended = queuedEnds;
        queuedEnds.clear();
        for (const QString &location : ended)
            end(location, true);
    }
    void detachAll() override { detached = true; }
    // Tells a whole short run at once: the load step started, the step's failure when it did not
    // pass, and then the end. It does not ask whether the port was launched, which lets a test
    // send an end that comes too late.
    void end(const QString &location, bool passed)
    {
        emit runEvent(location, RunEvent::stepStarted(RunStep::LoadProgram, RunMessage("load", "load"), 1));
        if (!passed) {
            RunError error;
            error.lines << RunMessage("load failed", "load failed");
            emit runEvent(location, RunEvent::stepFailed(RunStep::LoadProgram, error, 2));
        }
        emit runEnded(location, passed, 3);
    }
    // Ports that answer as taken by another process. They must be entered before the port appears
    // to the station.
    QSet<QString> held;
    QStringList launched;
    QStringList queuedEnds; // ended, their ends not told yet
    bool detached = false;
};

// Three kinds of answer are kept apart: a serial number is answered by the test through
// answerNumber(), a label lookup by the event loop, and a store by the event loop or by
// waitForAnswers(), or not at all.
class FakeRecord : public StationRecord
{
public:
    QString name() const override { return QStringLiteral("fake"); }
    QString waitingPlace() const override { return QStringLiteral("fake.spool.jsonl"); }
    void takeNumber(const RecordedRun &started) override { asked << started.runId; }
    void findPassedLabel(const QString &label, const QString &) override
    {
        // Answered from the event loop and not within the call, as an answer from a database would
        // come. The label is copied into the lambda, and with this as the timer's context nothing
        // is called once the record has been destroyed.
        QTimer::singleShot(0, this, [this, label] { emit labelFound(label, passedLabels.contains(label), RunMessage()); });
    }
    void store(const RecordedRun &run) override
    {
        // The label and the run are noted at once, whether or not an answer follows. With
        // answerStores false the run stays in storing_, which is how a database that has stopped
        // answering looks to the station.
        storedLabels << run.label;
        storing_ << run.runId;
        if (answerStores)
            QTimer::singleShot(0, this, [this, run] { answerStore(run.runId, true); });
    }
    void retry() override { ++retries; }
    void readNextNumber() override {}
    void recount() override {}
    int waiting() const override { return waiting_; }
    int setAside() const override { return 0; }
    int storing() const override { return storing_.size(); }
    // With waiting_ left at 0, as the tests leave it, this is the number of stores not answered
    // yet.
    int notRecorded() const override { return waiting_ + storing_.size(); }
    bool waitForAnswers(int) override
    {
        // Tells at once that no answer came and does not sit out the time it is given, so a test
        // with a silent record takes no longer here.
        if (!answerStores)
            return false;
        for (const QString &runId : storing_)
            answerStore(runId, true);
        return true;
    }
    void answerNumber(RecordStore::Take take, quint32 number)
    {
        emit numberTaken(take, number, RunMessage("The record does not answer.", "Журнал не отвечает."));
    }
    void answerStore(const QString &runId, bool kept)
    {
        // A run may be reached twice, by the timer set in store() and by waitForAnswers().
        // Whichever is second finds it gone and sends nothing, so stored() is emitted once for
        // each run.
        if (!storing_.contains(runId))
            return;
        // Removed before the signal, so that a listener asking storing() sees the run as answered.
        storing_.removeAll(runId);
        emit stored(runId, kept, RunMessage());
    }
    QStringList asked;
    // Filled by the tests alone: store() does not add to it. A label refused after a run of the
    // same test has therefore not been found here but in the station's own memory.
    QSet<QString> passedLabels; // under this job, as the record holds them
    QStringList storedLabels;
    QStringList storing_;
    int waiting_ = 0;
    int retries = 0;
    bool answerStores = true;
};

// The events as lines: "started P1 #7", "event P1 started load", "ended P1 failed",
// "waiting P1", "message ..."; the failures' lines as "P1: ...".
class EventLog : public StationListener
{
public:
    void runEvent(const QString &location, const RunEvent &event) override
    {
        // Indexed by the event's kind, so the words must stand in the order of that enumeration. A
        // value added in its middle would shift the names after it.
        static const char *const kinds[] = {"started", "progress", "finished", "failed", "port"};
        events << QStringLiteral("event %1 %2 %3").arg(location, QLatin1String(kinds[int(event.kind)]),
                                                       QLatin1String(runStepName(event.step)));
    }
    void numberWaiting(const QString &location) override { events << QStringLiteral("waiting ") + location; }
    void labelWaiting(const QString &location) override { events << QStringLiteral("label ") + location; }
    void labelRefused(const QString &location, const RunMessage &reason) override
    {
        events << QStringLiteral("refused %1 %2").arg(location, reason.text(true));
    }
    void runStarted(const QString &location, qint64 boardNumber) override
    {
        events << QStringLiteral("started %1 #%2").arg(location).arg(boardNumber);
    }
    void runEnded(const QString &location, RunResult result, RunStep, const QVector<RunMessage> &error, qint64) override
    {
        // Indexed by the result in the same way. The step and the time are left out of the line,
        // so the expected lists do not depend on them.
        static const char *const names[] = {"passed", "failed", "held", "interrupted"};
        events << QStringLiteral("ended %1 %2").arg(location, QLatin1String(names[int(result)]));
        // The lines of the failure are kept in a list of their own, so that the order of events
        // can be compared without them.
        for (const RunMessage &line : error)
            failures << location + QStringLiteral(": ") + line.text(true);
    }
    void message(const RunMessage &line) override { events << QStringLiteral("message ") + line.text(true); }
    void stopping(bool interrupting) override { events << (interrupting ? QStringLiteral("interrupting") : QStringLiteral("stopping")); }
    // The prefix is compared with the start of the line, and the order is kept. "started" finds
    // "started P1 #7" but not "event P1 started load", and a final blank, as in "event ", keeps
    // longer words out.
    QStringList only(const QString &prefix) const
    {
        QStringList lines;
        for (const QString &line : events) {
            if (line.startsWith(prefix))
                lines << line;
        }
        return lines;
    }
    QStringList events;
    QStringList failures;
};

PortEntry fakePort(const QString &location)
{
    PortEntry port;
    port.systemLocation = location;
    port.portName = location;
    return port;
}

// A station over the fakes; its times short.
struct FakeStation
{
    // Builds the station without starting it, so a test can still set up ports, held locations and
    // the record's manner of answering. Labels are asked for exactly when a pattern is given.
    explicit FakeStation(bool serialNumbers, bool once = false, const QString &labelPattern = QString(), bool rework = false)
    {
        StationSettings settings;
        settings.labelAsked = !labelPattern.isEmpty();
        settings.labelPattern = labelPattern;
        settings.reworkAllowed = rework;
        settings.serialNumbers = serialNumbers;
        settings.serialAddress = HexFlashParser::WindowBase;
        settings.once = once;
        Station::Parts parts;
        // The plain pointers are kept for the tests, while ownership goes into parts and from
        // there to the station. They are valid only as long as the station is.
        ports = new FakePorts;
        launcher = new FakeLauncher;
        record = new FakeRecord;
        parts.ports.reset(ports);
        parts.launcher.reset(launcher);
        parts.record.reset(record);
        station.reset(new Station(settings, RunInputs(), RunRecorder::Station(), std::move(parts)));
        // Short times, so that the retry and the notice of waiting come well within the limits of
        // the tests that wait for them.
        station->setTiming({50, 100});
        station->addListener(&log);
        // The lambda holds this object's address, so a FakeStation has to stay where it was made.
        QObject::connect(station.get(), &Station::finished, [this](int code) { exitCode = code; });
    }
    FakePorts *ports;
    FakeLauncher *launcher;
    FakeRecord *record;
    EventLog log;
    // Declared after the log: members are destroyed in reverse order, so the station goes first
    // and never has a listener that is already gone.
    std::unique_ptr<Station> station;
    // -1 until the station has finished. The tests wait for another value, or compare with -1 to
    // show that it still runs.
    int exitCode = -1;
};

} // namespace

class tst_Station : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // The station's rules alone, over fakes of its seams.
    void numbersWhileRecordAway();
    void numbersRefused();
    void unpluggedMidRun();
    void stopWithCommitsInFlight_data();
    void stopWithCommitsInFlight();
    void interruptWithoutEventLoop();
    // The real station.
    void staggeredBoards();
    void sameBoardTwice();
    void serialNumbers();
    void heldPortSpendsNoNumber();
    void tornRecord();
    void unwritableRecordRefusedBeforeAnyBoard();
    void stopping_data();
    void stopping();
    void onceExitCode_data();
    void onceExitCode();
    void listsPortsOfPatterns();
    void badInputAsTheProgrammer_data();
    void badInputAsTheProgrammer();
    void stationRefusals_data();
    void stationRefusals();
    void twoStationsOnOneFolder();
    void blocksWrittenWithSkippedBlocks_data();
    void blocksWrittenWithSkippedBlocks();
    void jobs_data();
    void jobs();
    void labels_data();
    void labels();
    void jobLabelKeys_data();
    void jobLabelKeys();

private:
    // A board plugged into the folder under a by-id style name; --once unless told otherwise.
    std::unique_ptr<BoardProcess> plugIn(const QString &folder, const QString &serial, QStringList arguments = {},
                                         bool once = true);
    // The full job of erase, load, verify and run, with what the test adds before the two paths.
    // Other tests alter this list by looking for the values "8" and the record's path in it, so
    // those have to stay items of their own.
    QStringList stationArguments(const QString &folder, const QString &record, const QStringList &more = {}) const;
    QByteArray image() const;

    QTemporaryDir dir;
    QString loaderPath;
    QString programPath;
    QByteArray program;
};

// One loader and one program serve all tests on the real station. A test that changes an image
// works on a copy in its own folder, or the tests after it would see the change.
void tst_Station::initTestCase()
{
    QVERIFY(dir.isValid());
    loaderPath = dir.filePath(QStringLiteral("loader.hex"));
    programPath = dir.filePath(QStringLiteral("program.hex"));
    program = TestFixture::pattern(ProgramSize, 18);
    QVERIFY(IntelHexWriter::writeImage(loaderPath, RamBase, TestFixture::pattern(256, 1)));
    QVERIFY(IntelHexWriter::writeImage(programPath, FlashBase, program));
}

std::unique_ptr<BoardProcess> tst_Station::plugIn(const QString &folder, const QString &serial, QStringList arguments,
                                                 bool once)
{
    // The link is what the station sees appear in its folder, and its name holds the serial number
    // that recordFor() searches for. With --once the board leaves after being served, which the
    // tests take as unplugging.
    arguments << QStringLiteral("--link") << QDir(folder).filePath(boardName(serial));
    if (once)
        arguments << QStringLiteral("--once");
    std::unique_ptr<BoardProcess> board(new BoardProcess(QStringLiteral(VELKORA_BOARD_EXE), arguments));
    if (!board->start())
        return nullptr;
    return board;
}

QStringList tst_Station::stationArguments(const QString &folder, const QString &record, const QStringList &more) const
{
    return QStringList {QStringLiteral("--english"), QStringLiteral("--erase"), QStringLiteral("--load"),
                        QStringLiteral("--verify_program"), QStringLiteral("--run"), QStringLiteral("--speed"),
                        QStringLiteral("8"), QStringLiteral("--ports"), folder, QStringLiteral("--record"), record}
        + more + QStringList {loaderPath, programPath};
}

QByteArray tst_Station::image() const
{
    // The program followed by 0xFF up to the end of the flash: what a full erase and a load leave
    // behind. Comparing a whole dump with it also shows that nothing was written outside the
    // program.
    return program + QByteArray(FlashSize - program.size(), char(0xFF));
}

void tst_Station::numbersWhileRecordAway()
{
    FakeStation fake(true);
    fake.ports->present << fakePort(QStringLiteral("P1"));
    fake.station->start();
    // P2 comes while the request for P1 is still open, so it has to queue and not ask on its own.
    fake.ports->plug(fakePort(QStringLiteral("P2")));
    // One number asked for at a time, for the first board.
    QCOMPARE(fake.record->asked.size(), 1);
    // The record is away: the station says so once and starts nothing, although P1 has no answer
    // to wait for any longer.
    fake.record->answerNumber(RecordStore::Take::Waiting, 0);
    QCOMPARE(fake.log.events.filter(QStringLiteral("No new board starts until a serial number can be taken")).size(), 1);
    QVERIFY(fake.launcher->launched.isEmpty());
    // Both boards are told waiting once they have waited a moment; none starts.
    QTRY_COMPARE_WITH_TIMEOUT(fake.log.only(QStringLiteral("waiting ")),
                              QStringList({QStringLiteral("waiting P1"), QStringLiteral("waiting P2")}), 5000);
    // The retry asks again for the first; the others keep their turn.
    QTRY_COMPARE_WITH_TIMEOUT(fake.record->asked.size(), 2, 5000);
    // The answer to the second request gives 7 to P1 and, within the same call, brings the request
    // for P2. So the requests are 1 for P1, 2 for its retry and 3 for P2, without a further wait.
    fake.record->answerNumber(RecordStore::Take::Taken, 7);
    QCOMPARE(fake.record->asked.size(), 3);
    fake.record->answerNumber(RecordStore::Take::Taken, 8);
    QCOMPARE(fake.launcher->launched, QStringList({QStringLiteral("P1"), QStringLiteral("P2")}));
    QCOMPARE(fake.log.only(QStringLiteral("started")), QStringList({QStringLiteral("started P1 #7"), QStringLiteral("started P2 #8")}));
    // The return of the record is told once, not once for each board, and the two notices of
    // waiting are not repeated.
    QCOMPARE(fake.log.only(QStringLiteral("message The record \"fake\" answers again")).size(), 1);
    QCOMPARE(fake.log.only(QStringLiteral("waiting ")).size(), 2);
    QCOMPARE(fake.station->state(), Station::State::Running);
}

void tst_Station::numbersRefused()
{
    FakeStation fake(true);
    fake.ports->present << fakePort(QStringLiteral("P1")) << fakePort(QStringLiteral("P2"));
    // Put in before the start, since the station looks at a port as soon as it appears. One
    // request then proves that P2 was found held before a number was asked for.
    fake.launcher->held.insert(QStringLiteral("P2"));
    fake.station->start();
    // The held board spends no number.
    QCOMPARE(fake.record->asked.size(), 1);
    fake.record->answerNumber(RecordStore::Take::Refused, 0);
    // No board is touched, the refusal is recorded, and the station stops and ends.
    QVERIFY(fake.launcher->launched.isEmpty());
    // The code is 0 although a run has failed: outside --once, how the runs went does not decide
    // it. P2's end comes first because nothing had to be asked for it, while P1's waits for the
    // refusal.
    QTRY_COMPARE_WITH_TIMEOUT(fake.exitCode, 0, 5000);
    QCOMPARE(fake.log.only(QStringLiteral("ended")), QStringList({QStringLiteral("ended P2 held"), QStringLiteral("ended P1 failed")}));
    QVERIFY(fake.log.events.contains(QStringLiteral("stopping")));
    QCOMPARE(fake.station->state(), Station::State::Finished);
}

void tst_Station::unpluggedMidRun()
{
    // Without serial numbers no answer stands between a port and its run, so the launch has
    // happened by the time plug() returns.
    FakeStation fake(false);
    fake.station->start();
    fake.ports->plug(fakePort(QStringLiteral("P1")));
    QCOMPARE(fake.launcher->launched, QStringList({QStringLiteral("P1")}));
    // Unplugged and plugged in again while the run goes on: programmed again once it has ended.
    fake.ports->unplug(QStringLiteral("P1"));
    fake.ports->plug(fakePort(QStringLiteral("P1")));
    // The port is back, but its first run has not ended. A second launch now would put two runs on
    // one port.
    QCOMPARE(fake.launcher->launched.size(), 1);
    fake.launcher->end(QStringLiteral("P1"), false);
    // The new run starts as the old one ends, without waiting for the old one to be stored. Its
    // "ended" line needs the record's answer, and so the event loop, which is why the next check
    // waits.
    QCOMPARE(fake.launcher->launched.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(fake.log.only(QStringLiteral("ended")), QStringList({QStringLiteral("ended P1 failed")}), 5000);
    // The run's events reach the listeners as they came, its failure's lines with its end.
    QCOMPARE(fake.log.only(QStringLiteral("event ")),
             QStringList({QStringLiteral("event P1 started load"), QStringLiteral("event P1 failed load")}));
    QCOMPARE(fake.log.failures, QStringList({QStringLiteral("P1: load failed")}));
    // Unplugged for good: its run ends, and nothing starts again.
    fake.ports->unplug(QStringLiteral("P1"));
    // Ended after the port has gone: the run still has its end told, but with no port present
    // there is nothing to launch again.
    fake.launcher->end(QStringLiteral("P1"), false);
    QTRY_COMPARE_WITH_TIMEOUT(fake.log.only(QStringLiteral("ended")).size(), 2, 5000);
    QCOMPARE(fake.launcher->launched.size(), 2);
    QCOMPARE(fake.station->runningCount(), 0);
}

void tst_Station::stopWithCommitsInFlight_data()
{
    QTest::addColumn<bool>("once");
    QTest::addColumn<bool>("answers"); // the record answers the commits (else: held, a server frozen)
    QTest::addColumn<int>("exitCode");
    QTest::newRow("answered") << false << true << 0;
    QTest::newRow("held") << false << false << 0;
    QTest::newRow("answered, --once") << true << true << 0;
    // The only row with code 1. A --once station answers for all its runs, and two of them have
    // not reached the record; without --once the same state ends in 0.
    QTest::newRow("held, --once") << true << false << 1;
}

void tst_Station::stopWithCommitsInFlight()
{
    QFETCH(bool, once);
    QFETCH(bool, answers);
    QFETCH(int, exitCode);
    FakeStation fake(false, once);
    // Set before any run ends, because store() decides at that moment whether an answer will come.
    fake.record->answerStores = answers;
    fake.ports->present << fakePort(QStringLiteral("P1")) << fakePort(QStringLiteral("P2"));
    fake.station->start();
    // Both runs end before the stop, and no event loop has run since. Their stores are thus
    // unanswered in every row when the station is told to stop.
    fake.launcher->end(QStringLiteral("P1"), true);
    fake.launcher->end(QStringLiteral("P2"), true);
    QElapsedTimer clock;
    clock.start();
    fake.station->stop();
    // Any code ends this wait, so a wrong one is reported by its value below. The wait also runs
    // the event loop, from which the record's answers come.
    QTRY_VERIFY_WITH_TIMEOUT(fake.exitCode >= 0, 10000);
    // Within the bound whatever the record does (a little more for a loaded machine).
    QVERIFY2(clock.elapsed() < Station::EndWaitMs + 400, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(fake.exitCode, exitCode);
    const QStringList waiting = fake.log.only(QStringLiteral("message Runs not in the record"));
    // Each board's end is told either way: a run not answered for is on the disk.
    QCOMPARE(fake.log.only(QStringLiteral("ended")).size(), 2);
    if (answers) {
        // With every store answered there is nothing to warn about; otherwise one message counts
        // both runs, names the record and tells where they wait.
        QCOMPARE(waiting, QStringList());
    } else {
        QCOMPARE(waiting, QStringList({QStringLiteral("message Runs not in the record \"fake\" yet: 2, waiting in "
                                                      "\"fake.spool.jsonl\"; a station started on this record sends them.")}));
    }
}

void tst_Station::interruptWithoutEventLoop()
{
    FakeStation fake(false);
    fake.ports->present << fakePort(QStringLiteral("P1")) << fakePort(QStringLiteral("P2"));
    fake.station->start();
    // P2's run has ended, its end still queued; P1's goes on.
    fake.launcher->queuedEnds << QStringLiteral("P2");
    // Connected before the call, since the signal is sent during it.
    QSignalSpy done(fake.station.get(), &Station::interruptDone);
    fake.station->interrupt();
    // All of it before interrupt returns: nothing waits for the event loop.
    QCOMPARE(done.size(), 1);
    // P1's run is let go and not waited for. P2's had ended already, so it is told as passed
    // through deliverQueued() and not as interrupted.
    QVERIFY(fake.launcher->detached);
    QCOMPARE(fake.station->state(), Station::State::Interrupted);
    QStringList ended = fake.log.only(QStringLiteral("ended"));
    // Sorted, because the test does not ask which of the two is told first.
    ended.sort();
    QCOMPARE(ended, QStringList({QStringLiteral("ended P1 interrupted"), QStringLiteral("ended P2 passed")}));
    // The timers set by store() cannot have fired without an event loop, so the stores were
    // answered through waitForAnswers().
    QCOMPARE(fake.record->storing(), 0);
    // A run's events and end that come later change nothing.
    fake.launcher->end(QStringLiteral("P1"), true);
    // P1 already has its end as interrupted. A second one, now as passed, would contradict what is
    // in the record, so the late end and its events are dropped.
    QCOMPARE(fake.log.only(QStringLiteral("ended")).size(), 2);
    QCOMPARE(fake.log.only(QStringLiteral("event ")), QStringList({QStringLiteral("event P2 started load")}));
}

void tst_Station::staggeredBoards()
{
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QString record = work.filePath(QStringLiteral("record.jsonl"));
    StationProcess station(stationArguments(ports, record));
    QVERIFY(station.start());

    // Commands: sync, B, CR, L, R, I (the identification), ... Bytes before the load: about 300.
    struct Plan {
        QString serial;
        QStringList faults;
        QString result;
        QString step;
        // An undefined value and a null one are different in QJsonValue, and the table uses both:
        // undefined is what a missing key gives, so it demands that the key is absent, while null
        // turns the comparison off.
        QJsonValue blocksWritten; // undefined: no load; null: not compared
    };
    // 8192 / 256 = 32, the blocks of a full load without skipping.
    const int blocks = ProgramSize / 256;
    const QJsonValue noLoad(QJsonValue::Undefined);
    const QJsonValue somewhere(QJsonValue::Null);
    const QList<Plan> plans {
        {QStringLiteral("S1"), {}, QStringLiteral("passed"), QString(), blocks},
        // The blocks acknowledged before the failing one, though they are too few to move the per cent.
        {QStringLiteral("S2"), {QStringLiteral("bad-checksum:3")}, QStringLiteral("failed"), QStringLiteral("load"), 3},
        {QStringLiteral("S3"), {}, QStringLiteral("passed"), QString(), blocks},
        {QStringLiteral("S4"), {QStringLiteral("port-gone:3000")}, QStringLiteral("failed"), QStringLiteral("load"), somewhere},
        {QStringLiteral("S5"), {}, QStringLiteral("passed"), QString(), blocks},
        {QStringLiteral("S6"), {QStringLiteral("silent-from:6")}, QStringLiteral("failed"), QStringLiteral("identify-bootloader"), noLoad},
        {QStringLiteral("S7"), {}, QStringLiteral("passed"), QString(), blocks},
        {QStringLiteral("S8"), {}, QStringLiteral("passed"), QString(), blocks},
    };
    // Holds the boards until the end of the test: their dumps are read after the station has gone.
    std::vector<std::unique_ptr<BoardProcess>> boards;
    for (int i = 0; i < plans.size(); ++i) {
        QStringList arguments {QStringLiteral("--pace")};
        for (const QString &fault : plans.at(i).faults)
            arguments << QStringLiteral("--fault") << fault;
        boards.push_back(plugIn(ports, plans.at(i).serial, arguments));
        QVERIFY(boards.back());
        // Staggered: the next one comes once this one's run has begun, while the others go on.
        QVERIFY2(station.waitForOutput(Started, i + 1), station.standardOutput().constData());
    }
    // A line for every board, whatever its result. Only then is the station stopped, so that no
    // run is still going.
    QVERIFY2(StationProcess::waitForRecordLines(record, plans.size()), station.standardOutput().constData());
    QVERIFY(station.signal(SIGTERM));
    QVERIFY(station.waitForExit());
    QCOMPARE(station.exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.exitCode(), 0);

    const QList<QJsonObject> records = StationProcess::recordLines(record);
    QCOMPARE(records.size(), plans.size());
    for (int i = 0; i < plans.size(); ++i) {
        const Plan &plan = plans.at(i);
        // Looked up by serial number, not by position: the runs overlap, so the lines stand in the
        // order the runs ended.
        const QJsonObject entry = recordFor(records, plan.serial);
        QVERIFY2(!entry.isEmpty(), qPrintable(plan.serial));
        QCOMPARE(result(entry), plan.result);
        QCOMPARE(failingStep(entry), plan.step);
        if (!plan.blocksWritten.isNull())
            QCOMPARE(entry.value(QStringLiteral("blocksWritten")), plan.blocksWritten);
        QCOMPARE(entry.value(QStringLiteral("port")).toObject().value(QStringLiteral("name")).toString(), boardName(plan.serial));
        // The board is waited for before its flash is compared, so the dump is the finished one.
        // Only passed boards have a known content.
        QVERIFY(boards.at(size_t(i))->waitForExit(60000));
        if (plan.result == QLatin1String("passed"))
            QVERIFY2(boards.at(size_t(i))->dump() == image(), qPrintable(plan.serial));
    }
}

void tst_Station::sameBoardTwice()
{
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QString record = work.filePath(QStringLiteral("record.jsonl"));
    StationProcess station(stationArguments(ports, record));
    QVERIFY(station.start());

    // Stays plugged in: the board serves on after the station closes its port.
    std::unique_ptr<BoardProcess> staying = plugIn(ports, QStringLiteral("STAY"), {}, false);
    QVERIFY(staying);
    std::unique_ptr<BoardProcess> first = plugIn(ports, QStringLiteral("TWICE"));
    QVERIFY(first);
    // One line for each of the two boards. The board plugged in again must not come before the
    // first has gone, since both use the same link name.
    QVERIFY(StationProcess::waitForRecordLines(record, 2));
    QVERIFY(first->waitForExit(60000)); // unplugged: its link goes
    std::unique_ptr<BoardProcess> again = plugIn(ports, QStringLiteral("TWICE"));
    QVERIFY(again);
    QVERIFY2(StationProcess::waitForRecordLines(record, 3), station.standardOutput().constData());
    QVERIFY(again->waitForExit(60000));
    QVERIFY(station.signal(SIGTERM));
    QVERIFY(station.waitForExit());

    const QList<QJsonObject> records = StationProcess::recordLines(record);
    QCOMPARE(records.size(), 3);
    QCOMPARE(result(recordFor(records, QStringLiteral("STAY"))), QStringLiteral("passed"));
    // Asks for a second record of the board that stayed: there is none, so a port still present
    // after its run is not programmed again.
    QVERIFY(recordFor(records, QStringLiteral("STAY"), 1).isEmpty());
    QCOMPARE(result(recordFor(records, QStringLiteral("TWICE"), 0)), QStringLiteral("passed"));
    QCOMPARE(result(recordFor(records, QStringLiteral("TWICE"), 1)), QStringLiteral("passed"));
    QCOMPARE(again->dump(), image());
    QVERIFY(staying->stop());
    // The record could miss a second contact; the board's own log cannot. One sync means it was
    // approached once.
    QCOMPARE(staying->commandLog().count(QStringLiteral("sync")), 1);
    QCOMPARE(staying->dump(), image());
}

void tst_Station::serialNumbers()
{
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QString record = work.filePath(QStringLiteral("record.jsonl"));
    // 0x08000000 + 0x2000 = 0x08002000, a multiple of 4 and outside the program, so no permission
    // to overwrite is needed.
    const quint32 address = FlashBase + ProgramSize; // just past the program
    // The address in hexadecimal and, after the colon, the first number to give: 0x8002000:1000.
    const QStringList serial {QStringLiteral("--serial"), QStringLiteral("0x%1:1000").arg(address, 0, 16)};

    QMap<QString, quint32> given; // board -> number
    {
        // In a block of its own, so that this station is gone before the next is started on the
        // same record and its number file.
        StationProcess station(stationArguments(ports, record, serial));
        QVERIFY(station.start());
        std::vector<std::unique_ptr<BoardProcess>> boards;
        for (int i = 0; i < 5; ++i) {
            boards.push_back(plugIn(ports, QStringLiteral("N%1").arg(i)));
            QVERIFY(boards.back());
        }
        QVERIFY2(StationProcess::waitForRecordLines(record, 5), station.standardOutput().constData());
        QVERIFY(station.signal(SIGTERM));
        QVERIFY(station.waitForExit());
        const QList<QJsonObject> records = StationProcess::recordLines(record);
        QList<quint32> numbers;
        for (int i = 0; i < 5; ++i) {
            const QJsonObject entry = recordFor(records, QStringLiteral("N%1").arg(i));
            QCOMPARE(result(entry), QStringLiteral("passed"));
            const QJsonObject board = entry.value(QStringLiteral("board")).toObject();
            // The record writes the address with eight digits, 0x08002000. Raising the text to
            // capitals for the digits also raises the x, which is then put back.
            QCOMPARE(board.value(QStringLiteral("address")).toString(), QStringLiteral("0x%1").arg(address, 8, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"), QLatin1String("0x")));
            const quint32 number = quint32(board.value(QStringLiteral("serialNumber")).toDouble());
            numbers << number;
            // In the board's flash, least significant byte first, the program untouched around it.
            QVERIFY(boards.at(size_t(i))->waitForExit(60000));
            QByteArray expected = image();
            // The lowest byte first: 1000 is 0x3E8, so the flash holds E8 03 00 00. The rest of
            // the expected dump stays program and 0xFF.
            for (int b = 0; b < 4; ++b)
                expected[int(address - FlashBase) + b] = char((number >> (8 * b)) & 0xFF);
            QCOMPARE(boards.at(size_t(i))->dump(), expected);
            given.insert(QStringLiteral("N%1").arg(i), number);
        }
        // Which board gets which number depends on the order the station meets them. Sorted, the
        // five must be 1000 to 1004, without a gap and without a number given twice.
        std::sort(numbers.begin(), numbers.end());
        QCOMPARE(numbers, QList<quint32>({1000, 1001, 1002, 1003, 1004}));
    }

    // Killed in the middle of a run (in an erase the board takes its time over): its number is spent.
    {
        StationProcess station(stationArguments(ports, record, serial));
        QVERIFY(station.start());
        // The erase takes a minute, which leaves time to see it begin and to kill the station
        // inside it.
        std::unique_ptr<BoardProcess> slow = plugIn(ports, QStringLiteral("KILLED"), {QStringLiteral("--erase-ms"), QStringLiteral("60000")});
        QVERIFY(slow);
        QVERIFY2(station.waitForOutput(QStringLiteral("Started a complete memory cleanup.")), station.standardOutput().constData());
        QVERIFY(station.standardOutput().contains("board serial number 1005"));
        // SIGKILL cannot be caught, so the station has no chance to put anything right afterwards.
        // Number 1005 counts as used only if that was written down before the board was worked on.
        QVERIFY(station.signal(SIGKILL));
        QVERIFY(station.waitForExit());
    }
    {
        StationProcess station(stationArguments(ports, record, serial));
        QVERIFY(station.start());
        std::unique_ptr<BoardProcess> next = plugIn(ports, QStringLiteral("AFTER"));
        QVERIFY(next);
        // Six lines: five from the first station and this one. The killed run has left none.
        QVERIFY(StationProcess::waitForRecordLines(record, 6));
        QVERIFY(station.signal(SIGTERM));
        QVERIFY(station.waitForExit());
        const QJsonObject entry = recordFor(StationProcess::recordLines(record), QStringLiteral("AFTER"));
        QCOMPARE(result(entry), QStringLiteral("passed"));
        const quint32 number = quint32(entry.value(QStringLiteral("board")).toObject().value(QStringLiteral("serialNumber")).toDouble());
        QCOMPARE(number, 1006u); // not 1005, which the killed run took
        for (const quint32 earlier : given)
            QVERIFY(number != earlier);
    }
}

void tst_Station::heldPortSpendsNoNumber()
{
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QString record = work.filePath(QStringLiteral("record.jsonl"));
    const QString statePath = record + QStringLiteral(".serial");
    // The file says that 2000 is next. It counts for more than the 1000 on the command line, as
    // the number of the second board shows.
    const QByteArray state = SerialNumberState::format(2000);
    QVERIFY(TestFixture::writeFile(statePath, state));
    const quint32 address = FlashBase + ProgramSize;
    StationProcess station(stationArguments(ports, record, {QStringLiteral("--serial"), QStringLiteral("0x%1:1000").arg(address, 0, 16)}));
    QVERIFY(station.start());

    // Held by this process (a terminal program, another station) before it shows up in the folder.
    std::unique_ptr<BoardProcess> held(new BoardProcess(QStringLiteral(VELKORA_BOARD_EXE)));
    QVERIFY(held->start());
    PortLock lock;
    // The lock is taken before the link is made. The other way round, the station could find the
    // port free and begin a run.
    QCOMPARE(lock.acquire(held->ptyPath()), PortLock::Locked);
    QVERIFY(QFile::link(held->ptyPath(), QDir(ports).filePath(boardName(QStringLiteral("HELD")))));
    QVERIFY2(StationProcess::waitForRecordLines(record, 1), station.standardOutput().constData());
    const QJsonObject heldEntry = recordFor(StationProcess::recordLines(record), QStringLiteral("HELD"));
    QCOMPARE(result(heldEntry), QStringLiteral("port-held"));
    // The run is recorded as port-held but names no number. The state file, compared byte for byte
    // below, shows that none was taken and put back either.
    QVERIFY2(!heldEntry.value(QStringLiteral("board")).toObject().contains(QStringLiteral("serialNumber")),
             qPrintable(QString::fromUtf8(QJsonDocument(heldEntry).toJson(QJsonDocument::Compact))));
    QFile stateFile(statePath);
    QVERIFY(stateFile.open(QIODevice::ReadOnly));
    QCOMPARE(stateFile.readAll(), state);
    stateFile.close();

    // The next board gets the number that was next.
    std::unique_ptr<BoardProcess> next = plugIn(ports, QStringLiteral("NEXT"));
    QVERIFY(next);
    QVERIFY2(StationProcess::waitForRecordLines(record, 2), station.standardOutput().constData());
    QVERIFY(station.signal(SIGTERM));
    QVERIFY(station.waitForExit());
    const QJsonObject nextEntry = recordFor(StationProcess::recordLines(record), QStringLiteral("NEXT"));
    QCOMPARE(result(nextEntry), QStringLiteral("passed"));
    QCOMPARE(nextEntry.value(QStringLiteral("board")).toObject().value(QStringLiteral("serialNumber")).toDouble(), 2000.0);
    QVERIFY(stateFile.open(QIODevice::ReadOnly));
    qint64 following = -1;
    // One board, one step: 2000 was given, so 2001 is next.
    QVERIFY(SerialNumberState::parse(stateFile.readAll(), &following));
    QCOMPARE(following, qint64(2001));
    QVERIFY(next->waitForExit(60000));
    QByteArray expected = image();
    for (int b = 0; b < 4; ++b)
        expected[int(address - FlashBase) + b] = char((2000u >> (8 * b)) & 0xFF);
    // 2000 is 0x7D0, so the bytes at the address are D0 07 00 00.
    QCOMPARE(next->dump(), expected);

    // The held board was never touched.
    lock.release();
    QVERIFY(held->stop());
    // An empty log: not even a sync was sent to the board whose port was held.
    QCOMPARE(held->commandLog(), QStringList());
}

void tst_Station::tornRecord()
{
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QString record = work.filePath(QStringLiteral("record.jsonl"));
    const QByteArray complete("{\"result\":\"passed\",\"port\":{\"name\":\"earlier\"}}\n");
    // No closing brace and, above all, no newline at its end. A line appended straight after it
    // would be joined to it, and both would be unreadable.
    const QByteArray torn("{\"start\":\"2025-03-04T05:06:07.089Z\",\"end\":\"2025-03-0");
    QVERIFY(TestFixture::writeFile(record, complete + torn));

    std::unique_ptr<BoardProcess> board = plugIn(ports, QStringLiteral("T1"));
    QVERIFY(board);
    StationProcess station(stationArguments(ports, record, {QStringLiteral("--once")}));
    QVERIFY(station.start());
    QVERIFY(station.waitForExit());
    QCOMPARE(station.exitCode(), 0);
    // The whole of standard error is compared, so the notice must come once and alone, with the
    // number of bytes moved.
    QCOMPARE(QString::fromUtf8(station.standardError()),
             QStringLiteral("The record file \"%1\" ended in an incomplete line (%2 bytes, left by an interrupted write); "
                            "it was moved to \"%1.torn\".\n").arg(record).arg(torn.size()));
    QFile aside(record + QStringLiteral(".torn"));
    QVERIFY(aside.open(QIODevice::ReadOnly));
    // The piece is kept as it was, byte for byte. The record then has two lines, the earlier
    // complete one unchanged and the new run.
    QCOMPARE(aside.readAll(), torn);
    const QStringList lines = TestFixture::readLines(record);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first().toUtf8() + '\n', complete);
    QCOMPARE(result(StationProcess::recordLines(record).last()), QStringLiteral("passed"));
}

void tst_Station::unwritableRecordRefusedBeforeAnyBoard()
{
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    std::unique_ptr<BoardProcess> board = plugIn(ports, QStringLiteral("U1"));
    QVERIFY(board);
    // The folder is missing, and the station does not create it. The board is plugged in first, so
    // there would be something to program if the record were looked at too late.
    const QString record = work.filePath(QStringLiteral("no-such-folder/record.jsonl"));
    StationProcess station(stationArguments(ports, record));
    QVERIFY(station.start());
    QVERIFY(station.waitForExit());
    QCOMPARE(station.exitCode(), 1);
    const QStringList errors = QString::fromUtf8(station.standardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(QStringLiteral("Cannot open the record file \"%1\" for appending: ").arg(record)),
             qPrintable(errors.first()));
    // No output means that no run was begun, and the board's empty log below confirms it from the
    // other side.
    QVERIFY(station.standardOutput().isEmpty());
    QVERIFY(board->stop());
    QCOMPARE(board->commandLog(), QStringList());
}

void tst_Station::stopping_data()
{
    QTest::addColumn<int>("requests");
    QTest::newRow("once: the running boards finish") << 1;
    QTest::newRow("twice: the running boards end at once") << 2;
}

// Whether asked once or twice, the station has to leave both lines with the settings it found.
// They are set to something unusual first and read back after it has ended.
void tst_Station::stopping()
{
    QFETCH(int, requests);
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QString record = work.filePath(QStringLiteral("record.jsonl"));

    // Both runs sit in the erase: answered after a while (once), or never (twice: the station would
    // wait for as long as an erase may take).
    const QStringList faults = requests == 1 ? QStringList {QStringLiteral("--erase-ms"), QStringLiteral("3000")}
                                             : QStringList {QStringLiteral("--fault"), QStringLiteral("silent-from:7")};
    std::vector<std::unique_ptr<BoardProcess>> boards;
    std::vector<int> lines;
    std::vector<struct termios2> before;
    for (const QString &serial : {QStringLiteral("C1"), QStringLiteral("C2")}) {
        // Not with --once: the boards have to outlive the station, or their lines could not be
        // read afterwards.
        boards.push_back(plugIn(ports, serial, faults, false));
        QVERIFY(boards.back());
        // The line as a user left it, watched through a descriptor of the test's own.
        const int fd = ::open(QFile::encodeName(boards.back()->ptyPath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        struct termios2 settings {};
        QCOMPARE(::ioctl(fd, TCGETS2, &settings), 0);
        // The bits for both speeds and the character size are cleared before new ones are set,
        // since they are fields and not single flags. 7 data bits, parity, two stop bits and 4800
        // baud differ from what the station uses, so a line left as the station had it would be
        // noticed.
        settings.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT) | CSIZE);
        settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT) | CS7 | PARENB | CSTOPB;
        // With BOTHER in the flags, the speed is taken from these two fields as a plain number.
        settings.c_ispeed = settings.c_ospeed = 4800;
        QCOMPARE(::ioctl(fd, TCSETS2, &settings), 0);
        // Read back, because the driver may not keep every setting as asked. The comparison at the
        // end is with what the line really had.
        QCOMPARE(::ioctl(fd, TCGETS2, &settings), 0);
        lines.push_back(fd);
        before.push_back(settings);
    }
    StationProcess station(stationArguments(ports, record));
    QVERIFY(station.start());
    // Both boards are inside their erase before the signal is sent. A board not yet begun would
    // not be started after it, and its record would be missing.
    QVERIFY2(station.waitForOutput(QStringLiteral("Started a complete memory cleanup."), 2), station.standardOutput().constData());

    QVERIFY(station.signal(SIGINT));
    QVERIFY(station.waitForOutput(QStringLiteral("Stopping: no new boards")));
    if (requests == 1) {
        QVERIFY(station.waitForExit());
        QCOMPARE(station.exitStatus(), QProcess::NormalExit);
        QCOMPARE(station.exitCode(), 0);
    } else {
        // Looked at while the run goes on: were the line never changed, finding the old settings
        // at the end would prove nothing.
        struct termios2 during {};
        QCOMPARE(::ioctl(lines.front(), TCGETS2, &during), 0);
        QCOMPARE(during.c_ospeed, 115200u); // the run has the line at its own settings
        QVERIFY(station.signal(SIGINT));
        QVERIFY(station.waitForExit());
        // QProcess calls the end by a signal a crash and gives the signal's number as the exit
        // code. The station has thus written its record and restored the lines before it let the
        // signal end it.
        QCOMPARE(station.exitStatus(), QProcess::CrashExit);
        QCOMPARE(station.exitCode(), int(SIGINT)); // ended as the signal ends an interrupted programmer
    }
    const QList<QJsonObject> records = StationProcess::recordLines(record);
    QCOMPARE(records.size(), 2);
    for (const QJsonObject &entry : records) {
        if (requests == 1) {
            QCOMPARE(result(entry), QStringLiteral("passed"));
        } else {
            QCOMPARE(result(entry), QStringLiteral("interrupted"));
            // The step it was cut off in is kept like the step of a failure.
            QCOMPARE(failingStep(entry), QStringLiteral("erase"));
        }
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        struct termios2 after {};
        QCOMPARE(::ioctl(lines.at(i), TCGETS2, &after), 0);
        ::close(lines.at(i));
        QVERIFY2(sameSettings(before.at(i), after), "the line was not put back");
    }
    // The ports are free again: a programmer takes one at once.
    if (requests == 2) {
        for (auto &board : boards)
            QVERIFY(board->stop());
    }
}

void tst_Station::onceExitCode_data()
{
    QTest::addColumn<QStringList>("faults"); // one board per entry; empty: a good board
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::newRow("every run passed") << QStringList {QString(), QString()} << 0 << QString();
    QTest::newRow("one failed") << QStringList {QString(), QStringLiteral("bad-identity")} << 1 << QString();
    // With --once, nothing to do is not a success: the code is 1 and the reason goes to standard
    // output.
    QTest::newRow("no port") << QStringList() << 1 << QStringLiteral("No port to program.\n");
}

void tst_Station::onceExitCode()
{
    QFETCH(QStringList, faults);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QString record = work.filePath(QStringLiteral("record.jsonl"));
    std::vector<std::unique_ptr<BoardProcess>> boards;
    // Every board is plugged in before the station starts, since with --once it takes the ports
    // present at that time.
    for (int i = 0; i < faults.size(); ++i) {
        const QStringList arguments = faults.at(i).isEmpty() ? QStringList() : QStringList {QStringLiteral("--fault"), faults.at(i)};
        boards.push_back(plugIn(ports, QStringLiteral("O%1").arg(i), arguments));
        QVERIFY(boards.back());
    }
    StationProcess station(stationArguments(ports, record, {QStringLiteral("--once")}));
    QVERIFY(station.start());
    QVERIFY(station.waitForExit());
    QCOMPARE(station.exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.exitCode(), exitCode);
    // The failed run is in the record as well as the passed one; with no boards there is no line
    // at all.
    QCOMPARE(StationProcess::recordLines(record).size(), faults.size());
    if (!output.isEmpty())
        QCOMPARE(QString::fromUtf8(station.standardOutput()), output);
}

void tst_Station::listsPortsOfPatterns()
{
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    std::unique_ptr<BoardProcess> a = plugIn(ports, QStringLiteral("L1"));
    std::unique_ptr<BoardProcess> b = plugIn(ports, QStringLiteral("L2"));
    QVERIFY(a && b);
    // A link to nothing, as a device that has just gone may leave. It matches the folder and must
    // still be missing from the list.
    QVERIFY(QFile::link(work.filePath(QStringLiteral("gone")), QDir(ports).filePath(boardName(QStringLiteral("L3")))));

    // Six columns parted by tabs: name, path, two that are unknown here and shown as "-", the
    // serial number from the name, and one more unknown. An empty column would be hard to see,
    // hence the dash.
    const auto line = [&ports](const QString &serial) {
        return boardName(serial) + QLatin1Char('\t') + QDir(ports).filePath(boardName(serial)) + QStringLiteral("\t-\t-\t")
            + serial + QStringLiteral("\t-\n");
    };
    // A plain folder stands for everything in it, a pattern for the names it matches. One that
    // matches nothing gives an empty list and is no error.
    const struct {
        QStringList patterns;
        QString listing;
    } cases[] = {
        {{ports}, line(QStringLiteral("L1")) + line(QStringLiteral("L2"))},
        {{QDir(ports).filePath(QStringLiteral("*L2*"))}, line(QStringLiteral("L2"))},
        {{QDir(ports).filePath(QStringLiteral("*L9*"))}, QString()},
    };
    for (const auto &c : cases) {
        QStringList arguments {QStringLiteral("--list")};
        for (const QString &pattern : c.patterns)
            arguments << QStringLiteral("--ports") << pattern;
        const ProgrammerProcess::Result listed = ProgrammerProcess(QStringLiteral(VELKORA_STATION_EXE)).run(arguments);
        QCOMPARE(listed.exitCode, 0);
        QCOMPARE(QString::fromUtf8(listed.standardOutput), c.listing);
        QCOMPARE(listed.standardError, QByteArray());
    }
    // Listing touches no board.
    QVERIFY(a->stop() && b->stop());
    // No command has reached the board: the list is made from names alone.
    QCOMPARE(a->commandLog(), QStringList());
}

void tst_Station::badInputAsTheProgrammer_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no paths") << QStringList();
    QTest::newRow("no paths, english") << QStringList {QStringLiteral("--english")};
    QTest::newRow("missing files") << QStringList {QStringLiteral("--english"), QStringLiteral("missing.hex"), QStringLiteral("gone.hex")};
    QTest::newRow("bad speed, russian") << QStringList {QStringLiteral("--speed"), QStringLiteral("3"), QStringLiteral("@loader"), QStringLiteral("@program")};
    QTest::newRow("program as the loader") << QStringList {QStringLiteral("--english"), QStringLiteral("@program"), QStringLiteral("@program")};
}

void tst_Station::badInputAsTheProgrammer()
{
    QFETCH(QStringList, arguments);
    // @loader and @program in the rows stand for the paths made in initTestCase.
    for (QString &argument : arguments)
        argument.replace(QStringLiteral("@loader"), loaderPath).replace(QStringLiteral("@program"), programPath);
    const ProgrammerProcess::Result programmer = ProgrammerProcess(QStringLiteral(VELKORA_PROGRAMMER_EXE)).run(arguments);
    const ProgrammerProcess::Result station = ProgrammerProcess(QStringLiteral(VELKORA_STATION_EXE)).run(arguments);
    QCOMPARE(programmer.exitCode, 1);
    QCOMPARE(station.exitCode, 1);
    // The two programs are held against each other and not against a fixed text. A message can be
    // reworded, as long as both say the same, in either language.
    QCOMPARE(station.standardError, programmer.standardError);
    QCOMPARE(station.standardOutput, QByteArray());
}

void tst_Station::stationRefusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("state"); // FILE.serial before; empty: none
    QTest::addColumn<QString>("refusal");
    // 0x08000100 lies 256 bytes into the program's 8192. The two rows after it use addresses past
    // the program, so that this refusal does not come before their own.
    QTest::newRow("serial over the program")
        << QStringList {QStringLiteral("--serial"), QStringLiteral("0x08000100:1")} << QByteArray()
        << QStringLiteral("The serial number at 0x08000100 would overwrite bytes of the program %1 (--serial-overwrite allows it).");
    // 0x08002002 leaves 2 when divided by 4.
    QTest::newRow("misaligned serial") << QStringList {QStringLiteral("--serial"), QStringLiteral("0x08002002:1")} << QByteArray()
                                       << QStringLiteral("The serial number's address 0x08002002 is not a multiple of 4.");
    // The text is cut off after the number, so it looks usable and is refused all the same.
    // 4294967296 is one more than the greatest 32-bit number.
    QTest::newRow("state that does not parse")
        << QStringList {QStringLiteral("--serial"), QStringLiteral("0x08002000:1")} << QByteArray("{\"next\": 12")
        << QStringLiteral("The serial-number state file \"@record.serial\" is refused: it does not hold {\"next\": N}, N from 0 "
                          "to 4294967296.");
}

void tst_Station::stationRefusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, state);
    QFETCH(QString, refusal);
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QString record = work.filePath(QStringLiteral("record.jsonl"));
    // Written only when the row has one; without it the station finds no state and the refusal
    // comes from the arguments.
    if (!state.isEmpty())
        QVERIFY(TestFixture::writeFile(record + QStringLiteral(".serial"), state));
    std::unique_ptr<BoardProcess> board = plugIn(ports, QStringLiteral("R1"));
    QVERIFY(board);
    StationProcess station(stationArguments(ports, record, arguments));
    QVERIFY(station.start());
    QVERIFY(station.waitForExit());
    QCOMPARE(station.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(station.standardError()),
             QString(refusal).replace(QStringLiteral("%1"), programPath).replace(QStringLiteral("@record"), record)
                 + QLatin1Char('\n'));
    QVERIFY(board->stop());
    // Every refusal comes before the first board is touched, although one is plugged in and
    // waiting.
    QCOMPARE(board->commandLog(), QStringList());
}

void tst_Station::twoStationsOnOneFolder()
{
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QString records[] = {work.filePath(QStringLiteral("a.jsonl")), work.filePath(QStringLiteral("b.jsonl"))};
    // Slow enough (paced at 28800 baud) that both stations reach each board while it is programmed.
    QStringList slower = stationArguments(ports, records[0]);
    // The item "8" is the speed, and it is found by its value; the first one in the list must be
    // it. The record's path is exchanged in the same manner for the second station.
    slower.replace(slower.indexOf(QStringLiteral("8")), QStringLiteral("2"));
    StationProcess first(slower);
    slower.replace(slower.indexOf(records[0]), records[1]);
    StationProcess second(slower);
    QVERIFY(first.start() && second.start());

    // They stay plugged in, so that each station meets each board, however late.
    std::vector<std::unique_ptr<BoardProcess>> boards;
    for (int i = 0; i < 3; ++i) {
        boards.push_back(plugIn(ports, QStringLiteral("D%1").arg(i), {QStringLiteral("--pace")}, false));
        QVERIFY(boards.back());
    }
    // Each board once in each station's record: programmed by one, held by another process for the other
    // (or programmed by both, one after the other, when one station came late).
    QVERIFY(StationProcess::waitForRecordLines(records[0], 3));
    QVERIFY(StationProcess::waitForRecordLines(records[1], 3));
    QVERIFY(first.signal(SIGTERM) && second.signal(SIGTERM));
    QVERIFY(first.waitForExit() && second.waitForExit());

    for (int i = 0; i < 3; ++i) {
        const QString serial = QStringLiteral("D%1").arg(i);
        // The start and end of each run that programmed this board, at most one from each station.
        QList<QPair<QDateTime, QDateTime>> programmed;
        for (const QString &path : records) {
            const QJsonObject entry = recordFor(StationProcess::recordLines(path), serial);
            const QString outcome = result(entry);
            // A station that finds the board taken by the other says port-held. Any other outcome
            // would mean that the two had disturbed each other.
            QVERIFY2(outcome == QLatin1String("passed") || outcome == QLatin1String("port-held"), qPrintable(outcome));
            if (outcome == QLatin1String("passed"))
                programmed << qMakePair(QDateTime::fromString(entry.value(QStringLiteral("start")).toString(), Qt::ISODateWithMs),
                                        QDateTime::fromString(entry.value(QStringLiteral("end")).toString(), Qt::ISODateWithMs));
        }
        // If both had found the port held, neither would have programmed the board.
        QVERIFY(!programmed.isEmpty());
        // Never two runs on one board at once.
        if (programmed.size() == 2)
            QVERIFY(programmed.at(0).second <= programmed.at(1).first || programmed.at(1).second <= programmed.at(0).first);
        QVERIFY(boards.at(size_t(i))->stop());
        // As many syncs as passed runs: the station that was turned away sent nothing to the
        // board.
        QCOMPARE(boards.at(size_t(i))->commandLog().count(QStringLiteral("sync")), programmed.size());
        QCOMPARE(boards.at(size_t(i))->dump(), image());
    }
}

// After a full erase with [load] skip_erased_blocks (or --skip_erased_blocks), a 2.5 KiB program
// with its serial number at the flash's end takes 10 blocks and 1 for the number; the record counts
// the blocks the load wrote. Without skipping, the station says what each board costs.
void tst_Station::blocksWrittenWithSkippedBlocks_data()
{
    QTest::addColumn<QByteArray>("value"); // the configuration file's; "switch": false there, --skip_erased_blocks given
    QTest::addColumn<QString>("fault"); // empty: none, the run passes
    QTest::addColumn<int>("blocksWritten");
    // 2560 bytes are 10 blocks of 256, and the number's block makes 11. Without skipping, all
    // 131072 / 256 = 512 blocks are written.
    QTest::newRow("skipped") << QByteArray("true") << QString() << 11;
    QTest::newRow("not skipped") << QByteArray("false") << QString() << FlashSize / 256;
    // Three blocks of 512 move the whole per cent once: the count is exact all the same.
    QTest::newRow("not skipped, fourth block's checksum wrong") << QByteArray("false") << "bad-checksum:3" << 3;
    // The ten blocks of the program are acknowledged and the eleventh, which holds the number, is
    // refused. The count of 10 shows that the number's block comes last.
    QTest::newRow("skipped, the number's block refused") << QByteArray("true") << "bad-checksum:10" << 10;
    QTest::newRow("the station's switch") << QByteArray("switch") << QString() << 11;
}

void tst_Station::blocksWrittenWithSkippedBlocks()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, fault);
    QFETCH(int, blocksWritten);
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QString record = work.filePath(QStringLiteral("record.jsonl"));
    const QString configuration = work.filePath(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(configuration + QStringLiteral("/velkora")));
    // The switch row writes false here, so that a count of 11 can only come from the option on the
    // command line.
    QVERIFY(TestFixture::writeFile(configuration + QStringLiteral("/velkora/velkora-programmer.conf"),
                                   "[load]\nskip_erased_blocks=" + (value == "switch" ? QByteArray("false") : value) + "\n"));
    const QByteArray small = TestFixture::pattern(2560, 31);
    const QString smallPath = work.filePath(QStringLiteral("small.hex"));
    QVERIFY(IntelHexWriter::writeImage(smallPath, FlashBase, small));
    // 0x0801FFF0, in the last block of the flash and far from the program, so that a block is
    // needed for the number alone.
    const quint32 address = FlashBase + FlashSize - 16;

    // The station's environment is the test's: its configuration is read from this folder alone.
    const QByteArray home = qgetenv("XDG_CONFIG_HOME");
    const QByteArray dirs = qgetenv("XDG_CONFIG_DIRS");
    qputenv("XDG_CONFIG_HOME", configuration.toLocal8Bit());
    qputenv("XDG_CONFIG_DIRS", configuration.toLocal8Bit());
    StationProcess station(QStringList {QStringLiteral("--english"), QStringLiteral("--erase"), QStringLiteral("--load"),
                            QStringLiteral("--verify_program"), QStringLiteral("--speed"), QStringLiteral("8"),
                            QStringLiteral("--ports"), ports, QStringLiteral("--record"), record, QStringLiteral("--once"),
                            QStringLiteral("--serial"), QStringLiteral("0x%1:7").arg(address, 0, 16)}
                           + (value == "switch" ? QStringList {QStringLiteral("--skip_erased_blocks")} : QStringList())
                           + QStringList {loaderPath, smallPath});
    std::unique_ptr<BoardProcess> board =
        plugIn(ports, QStringLiteral("K1"), fault.isEmpty() ? QStringList() : QStringList {QStringLiteral("--fault"), fault});
    QVERIFY(board);
    // The result is kept and looked at only after the environment has been put back. A failing
    // QVERIFY leaves the function at once, and the tests after this one would then read their
    // configuration from a folder that is gone.
    const bool started = station.start();
    qputenv("XDG_CONFIG_HOME", home);
    qputenv("XDG_CONFIG_DIRS", dirs);
    // qgetenv gives a null array for a variable that is not set, and putting that back leaves it
    // set but empty. It has to be removed to be as before.
    if (home.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    if (dirs.isNull())
        qunsetenv("XDG_CONFIG_DIRS");
    QVERIFY(started);
    QVERIFY(station.waitForExit());
    QCOMPARE(station.exitCode(), fault.isEmpty() ? 0 : 1);

    const QJsonObject entry = recordFor(StationProcess::recordLines(record), QStringLiteral("K1"));
    QCOMPARE(result(entry), fault.isEmpty() ? QStringLiteral("passed") : QStringLiteral("failed"));
    // A missing count reads as -1, which no row expects, and so cannot pass for a count of 0.
    QCOMPARE(entry.value(QStringLiteral("blocksWritten")).toInt(-1), blocksWritten);
    // The hint comes only where the whole flash is loaded for the number.
    QCOMPARE(station.standardOutput().contains("Skipping erased blocks (--skip_erased_blocks) takes about"),
             value == "false");
    QVERIFY(board->waitForExit(60000));
    // After a failed load the content of the flash is not fixed, so only a passed board's is
    // compared.
    if (!fault.isEmpty())
        return;
    QByteArray expected = small + QByteArray(FlashSize - small.size(), char(0xFF));
    // The number 7 with its lowest byte first.
    expected.replace(int(address - FlashBase), 4, QByteArray::fromHex("07000000"));
    QVERIFY(board->dump() == expected);
}


// A job beside its loader and program, as an engineer saves it, and what the station does with it
// when something about it is wrong: nothing is programmed, one line names the file and the fault.
enum class JobFault { None, MissingProgram, ChangedProgram, WrongDigest, UnknownVersion, Truncated, NotAnObject, OnlySlots,
                      SlotNamedTwice };
// Lets the enumeration be stored in a QVariant, which the columns of Qt Test and QFETCH need.
Q_DECLARE_METATYPE(JobFault)

void tst_Station::jobs_data()
{
    // The first column tells how the job file or its images are spoiled, the second what is given
    // on the command line as well. The refusals are whole lines, with marks for the paths and
    // digests that are known only in the test.
    QTest::addColumn<JobFault>("fault");
    QTest::addColumn<QStringList>("beside"); // options given beside --job
    QTest::addColumn<QString>("refusal");    // @job: the job file, @dir: its folder; empty: the board is programmed
    QTest::newRow("good") << JobFault::None << QStringList() << QString();
    QTest::newRow("missing program") << JobFault::MissingProgram << QStringList()
                                     << QStringLiteral("The program @dir/gone.hex of the job @job cannot be read.");
    QTest::newRow("changed program") << JobFault::ChangedProgram << QStringList()
                                     << QStringLiteral("The program @dir/program.hex has SHA-256 @now, the job @job expects @then.");
    QTest::newRow("wrong digest") << JobFault::WrongDigest << QStringList()
                                  << QStringLiteral("The loader @dir/loader.hex has SHA-256 @loader, the job @job expects 000000000000.");
    QTest::newRow("unknown version") << JobFault::UnknownVersion << QStringList()
                                     << QStringLiteral("The job file @job is refused: version 2 is unknown (this station reads version 1).");
    QTest::newRow("truncated") << JobFault::Truncated << QStringList()
                               << QStringLiteral("The job file @job is refused: not JSON (unterminated object at byte @end).");
    QTest::newRow("not an object") << JobFault::NotAnObject << QStringList()
                                   << QStringLiteral("The job file @job is refused: not a JSON object.");
    // The job's slots alone are watched: the board is found through its slot's port.
    QTest::newRow("only its slots") << JobFault::OnlySlots << QStringList() << QString();
    QTest::newRow("a slot named twice") << JobFault::SlotNamedTwice << QStringList()
                                        << QStringLiteral("The job file @job is refused: two slots are named \"A1\".");
    QTest::newRow("missing job file") << JobFault::None << QStringList {QStringLiteral("--job"), QStringLiteral("@dir/none.velkora-job")}
                                      << QStringLiteral("The job file @dir/none.velkora-job is refused: cannot be read (No such file or directory).");
    QTest::newRow("step beside") << JobFault::None << QStringList {QStringLiteral("--erase")}
                                 << QStringLiteral("--erase cannot be given beside --job: the job sets it.");
    QTest::newRow("record beside") << JobFault::None << QStringList {QStringLiteral("--record"), QStringLiteral("other.jsonl")}
                                   << QStringLiteral("--record cannot be given beside --job: the job sets it.");
    QTest::newRow("label beside") << JobFault::None << QStringList {QStringLiteral("--label"), QStringLiteral("A[0-9]")}
                                  << QStringLiteral("--label cannot be given beside --job: the job sets it.");
    QTest::newRow("paths beside") << JobFault::None << QStringList {QStringLiteral("a.hex"), QStringLiteral("b.hex")}
                                  << QStringLiteral("a.hex cannot be given beside --job: the job sets it.");
}

void tst_Station::jobs()
{
    QFETCH(JobFault, fault);
    QFETCH(QStringList, beside);
    QFETCH(QString, refusal);
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QString folder = work.filePath(QStringLiteral("product"));
    QVERIFY(QDir().mkpath(folder));
    // Copies in the job's own folder, because the changed program row appends to one of them and
    // the originals are used by other tests.
    const QString loader = QDir(folder).filePath(QStringLiteral("loader.hex"));
    const QString programFile = QDir(folder).filePath(QStringLiteral("program.hex"));
    QVERIFY(QFile::copy(loaderPath, loader) && QFile::copy(programPath, programFile));
    const auto sha256 = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly)
            ? QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex())
            : QString();
    };
    const QString record = work.filePath(QStringLiteral("record.jsonl"));
    const auto file = [](const QString &path, const QString &digest) {
        return QJsonObject {{QStringLiteral("path"), path}, {QStringLiteral("sha256"), digest}};
    };
    // The job names its images without a folder. The run recorded at the end has the full path, so
    // such names are taken from where the job file is and not from where the station was started.
    QJsonObject json {{QStringLiteral("velkora_job"), fault == JobFault::UnknownVersion ? 2 : 1},
                      {QStringLiteral("name"), QStringLiteral("Thermostat rev C")},
                      {QStringLiteral("product"), QStringLiteral("controller board")},
                      {QStringLiteral("loader"), file(QStringLiteral("loader.hex"),
                                                      fault == JobFault::WrongDigest ? QString(64, QLatin1Char('0')) : sha256(loader))},
                      {QStringLiteral("program"), file(fault == JobFault::MissingProgram ? QStringLiteral("gone.hex")
                                                                                         : QStringLiteral("program.hex"),
                                                       sha256(programFile))},
                      {QStringLiteral("steps"), QJsonArray {QStringLiteral("erase"), QStringLiteral("load"),
                                                            QStringLiteral("verify_program"), QStringLiteral("run")}},
                      {QStringLiteral("speed"), 8},
                      {QStringLiteral("ports"), QJsonArray {ports}},
                      {QStringLiteral("record"), record}};
    // The ports pattern is made one that matches nothing, so that the board can be found only
    // through its slot. The second slot has the same name and another port, so the name alone is
    // the fault.
    if (fault == JobFault::OnlySlots || fault == JobFault::SlotNamedTwice) {
        const QJsonObject slot {{QStringLiteral("name"), QStringLiteral("A1")},
                                {QStringLiteral("port"), QDir(ports).filePath(boardName(QStringLiteral("J1")))}};
        QJsonArray jig {slot};
        if (fault == JobFault::SlotNamedTwice)
            jig.append(QJsonObject {{QStringLiteral("name"), QStringLiteral("A1")}, {QStringLiteral("port"), QStringLiteral("/dev/other")}});
        json.insert(QStringLiteral("slots"), jig);
        json.insert(QStringLiteral("only_slots"), true);
        json.insert(QStringLiteral("ports"), QJsonArray {QStringLiteral("/dev/nothing-here*")});
    }
    QByteArray bytes = QJsonDocument(json).toJson();
    if (fault == JobFault::Truncated)
        bytes.truncate(bytes.indexOf("\"name\"")); // cut between two fields
    if (fault == JobFault::NotAnObject)
        bytes = "[1, 2]\n";
    // Written after all changes to the text, and its digest is what the record must name as the
    // job's.
    const QString job = QDir(folder).filePath(QStringLiteral("thermostat.velkora-job"));
    QVERIFY(TestFixture::writeFile(job, bytes));
    // Taken before the program is changed, so this is the digest the job holds. The messages show
    // the first 12 digits, and so does every mark filled in below.
    const QString then = sha256(programFile).left(12);
    if (fault == JobFault::ChangedProgram) {
        QFile changed(programFile);
        QVERIFY(changed.open(QIODevice::Append));
        // One more end-of-file record, the last line of an Intel HEX file. The image stays the
        // same and only the file's bytes differ, which is enough for the digest to refuse it.
        QVERIFY(changed.write(":00000001FF\n") > 0);
    }

    std::unique_ptr<BoardProcess> board = plugIn(ports, QStringLiteral("J1"));
    QVERIFY(board);
    QStringList arguments {QStringLiteral("--english"), QStringLiteral("--once")};
    // The row with a missing job file brings its own --job, and a second one would hide what is
    // being tested.
    if (!beside.contains(QStringLiteral("--job")))
        arguments << QStringLiteral("--job") << job;
    for (const QString &argument : qAsConst(beside))
        arguments << QString(argument).replace(QStringLiteral("@dir"), folder);
    StationProcess station(arguments);
    QVERIFY(station.start());
    QVERIFY(station.waitForExit());
    QCOMPARE(station.exitStatus(), QProcess::NormalExit);
    if (refusal.isEmpty()) {
        QCOMPARE(station.exitCode(), 0);
        const QList<QJsonObject> records = StationProcess::recordLines(record);
        QCOMPARE(records.size(), 1);
        QCOMPARE(result(records.first()), QStringLiteral("passed"));
        const QJsonObject recorded = records.first().value(QStringLiteral("job")).toObject();
        QCOMPARE(recorded.value(QStringLiteral("name")).toString(), QStringLiteral("Thermostat rev C"));
        QCOMPARE(recorded.value(QStringLiteral("sha256")).toString(), sha256(job));
        QCOMPARE(records.first().value(QStringLiteral("program")).toObject().value(QStringLiteral("path")).toString(),
                 programFile);
        QVERIFY(board->waitForExit(60000));
        return;
    }
    QCOMPARE(station.exitCode(), 1);
    // @now is worked out here, after the program was changed. @end is the length of the shortened
    // text, where the parser ran out of input.
    const QString expected = QString(refusal)
                                 .replace(QStringLiteral("@job"), job)
                                 .replace(QStringLiteral("@dir"), folder)
                                 .replace(QStringLiteral("@now"), sha256(programFile).left(12))
                                 .replace(QStringLiteral("@then"), then)
                                 .replace(QStringLiteral("@loader"), sha256(loader).left(12))
                                 .replace(QStringLiteral("@end"), QString::number(bytes.size()));
    QCOMPARE(QString::fromUtf8(station.standardError()), expected + QLatin1Char('\n'));
    // A refused job does not even create the record it names.
    QVERIFY(!QFile::exists(record));
    QVERIFY(board->stop());
    QCOMPARE(board->commandLog(), QStringList());
}

void tst_Station::labels_data()
{
    // Steps: "+P" a board plugged, "-P" unplugged, "=L" a label scanned, "end P" its run passed,
    // "stop", "no more labels". events: the label's, the runs' starts and the station's lines.
    QTest::addColumn<bool>("once");
    QTest::addColumn<bool>("rework");
    QTest::addColumn<QStringList>("passedBefore"); // in the record
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("recorded"); // the labels of the runs kept
    QTest::addColumn<int>("exitCode");          // -1: not finished

    // Used by two rows that reach it differently: the label is known from the record in one, and
    // from the station's own session in the other.
    const QString againA1 = QStringLiteral("refused P1 The label \"A1\" belongs to a board that passed under this job; the job allows no re-work.");
    // The number in "started" is -1, since these stations give no serial numbers.
    QTest::newRow("plug, then scan") << false << false << QStringList() << QStringList {"+P1", "=A1", "end P1"}
                                     << QStringList {"label P1", "started P1 #-1"} << QStringList {"A1"} << -1;
    // No "label P1" here: the label was already there when the board came, so there was nothing to
    // wait for.
    QTest::newRow("scan, then plug") << false << false << QStringList() << QStringList {"=A1", "+P1", "end P1"}
                                     << QStringList {"started P1 #-1"} << QStringList {"A1"} << -1;
    QTest::newRow("against the pattern") << false << false << QStringList() << QStringList {"+P1", "=B1", "=A1"}
                                         << QStringList {"label P1", "refused P1 The label \"B1\" does not match the job's pattern A[0-9].",
                                                         "started P1 #-1"}
                                         << QStringList() << -1;
    // Scanned while the first was being checked: the board takes it once the first is refused.
    QTest::newRow("passed before, in the record") << false << false << QStringList {"A1"} << QStringList {"+P1", "=A1", "=A2", "end P1"}
                                                  << QStringList {"label P1", againA1, "started P1 #-1"} << QStringList {"A2"} << -1;
    QTest::newRow("re-work allowed") << false << true << QStringList {"A1"} << QStringList {"+P1", "=A1", "end P1"}
                                     << QStringList {"label P1", "started P1 #-1"} << QStringList {"A1"} << -1;
    // The record of this test does not learn of passed labels, so the second A1 is refused from
    // what the station remembers of its own runs. The label is asked for again because the port
    // was empty in between.
    QTest::newRow("passed in this session") << false << false << QStringList() << QStringList {"+P1", "=A1", "end P1", "-P1", "+P1", "=A1"}
                                            << QStringList {"label P1", "started P1 #-1", "label P1", againA1}
                                            << QStringList {"A1"} << -1;
    // The first A1 goes to P1, which is still running when the second arrives for P2. A label
    // counts as in use from the start of its run, not from its passing.
    QTest::newRow("on another board") << false << false << QStringList() << QStringList {"+P1", "+P2", "=A1", "=A1"}
                                      << QStringList {"label P1", "label P2", "started P1 #-1",
                                                      "refused P2 The label \"A1\" is on another board of the station now."}
                                      << QStringList() << -1;
    // P2 was plugged in first and takes A1, so the order of plugging decides and not the name. The
    // labels are stored in the order the runs ended, hence A2 before A1.
    QTest::newRow("in the order plugged") << false << false << QStringList() << QStringList {"+P2", "+P1", "=A1", "=A2", "end P1", "end P2"}
                                          << QStringList {"label P2", "label P1", "started P2 #-1", "started P1 #-1"}
                                          << QStringList {"A2", "A1"} << -1;
    // The operator's turn is no hang: Stop ends it, and the board is left as it is.
    QTest::newRow("stopped while waiting") << false << false << QStringList() << QStringList {"+P1", "stop"}
                                           << QStringList {"label P1"} << QStringList() << 0;
    // The code is 1, because a board that was present has not been programmed. In the row above,
    // without --once, leaving a board as it is counts as an ordinary stop.
    QTest::newRow("--once, no more labels") << true << false << QStringList() << QStringList {"+P1", "no more labels"}
                                            << QStringList {"label P1", "message No label comes for P1: the board is left as it is."}
                                            << QStringList() << 1;
}

void tst_Station::labels()
{
    QFETCH(bool, once);
    QFETCH(bool, rework);
    QFETCH(QStringList, passedBefore);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, events);
    QFETCH(QStringList, recorded);
    QFETCH(int, exitCode);
    // The station has no serial numbers, so a label is the only thing a board can be waiting for.
    FakeStation fake(false, once, QStringLiteral("A[0-9]"), rework);
    for (const QString &label : passedBefore)
        fake.record->passedLabels.insert(label);
    // --once: the boards are those present at the start.
    if (once && steps.first().startsWith(QLatin1Char('+')))
        fake.ports->present << fakePort(steps.takeFirst().mid(1));
    fake.station->start();
    QVERIFY(fake.station->asksLabels());
    // The steps are played one by one, with the event loop run between them, so each one meets the
    // station after it has dealt with the one before.
    for (const QString &step : steps) {
        if (step.startsWith(QLatin1Char('+')))
            fake.ports->plug(fakePort(step.mid(1)));
        else if (step.startsWith(QLatin1Char('-')))
            fake.ports->unplug(step.mid(1));
        else if (step.startsWith(QLatin1Char('=')))
            fake.station->giveLabel(step.mid(1) + QStringLiteral("\r\n"));
        else if (step.startsWith(QLatin1String("end "))) {
            // A label is checked by way of the record, whose answer comes later, so the launch is
            // waited for. Ending a run that had not begun would be lost.
            QTRY_VERIFY_WITH_TIMEOUT(fake.launcher->launched.contains(step.mid(4)), 5000);
            fake.launcher->end(step.mid(4), true);
        } else if (step == QLatin1String("stop"))
            fake.station->stop();
        else if (step == QLatin1String("no more labels"))
            fake.station->endLabels();
        // The record's answers come from the event loop, as the real one's.
        QTest::qWait(20);
    }
    QTRY_COMPARE_WITH_TIMEOUT(fake.record->storedLabels, recorded, 5000);
    // The steps of the runs and their ends are left out: the rows state who was asked, who was
    // refused and who started.
    QStringList seen;
    for (const QString &line : fake.log.events) {
        if (line.startsWith(QLatin1String("label ")) || line.startsWith(QLatin1String("refused "))
            || line.startsWith(QLatin1String("started ")) || line.startsWith(QLatin1String("message ")))
            seen << line;
    }
    QCOMPARE(seen, events);
    // Rows with -1 expect a station still at work, which is what exitCode holds from the
    // beginning.
    QTRY_COMPARE_WITH_TIMEOUT(fake.exitCode, exitCode, 5000);
}

void tst_Station::jobLabelKeys_data()
{
    QTest::addColumn<QString>("keys");    // JSON members added to a good job
    QTest::addColumn<QString>("refusal"); // empty: read
    QTest::addColumn<QString>("pattern"); // as read; empty: no label asked
    QTest::addColumn<bool>("rework");
    QTest::addColumn<bool>("operatorRequired");
    QTest::newRow("none") << "" << "" << "" << false << false;
    QTest::newRow("label") << R"("label": {"pattern": "VK-[0-9]{4}"})" << "" << "VK-[0-9]{4}" << false << false;
    QTest::newRow("re-work, operator") << R"("label": {"pattern": ".+", "rework": true}, "operator_required": true)" << ""
                                       << ".+" << true << true;
    // Asking for a label without saying what it looks like is refused, and not taken as one that
    // fits anything; ".+" in the row above says that openly.
    QTest::newRow("no pattern") << R"("label": {"rework": true})" << "The job file @job is refused: the label has no pattern."
                                << "" << false << false;
    // The pattern has five characters and ends inside its bracket, so the fault is given at 5, the
    // end of the text.
    QTest::newRow("bad pattern") << R"("label": {"pattern": "VK-(0"})"
                                 << "The job file @job is refused: the label's pattern \"VK-(0\" is not a regular expression "
                                    "(missing closing parenthesis at 5)."
                                 << "" << false << false;
}

void tst_Station::jobLabelKeys()
{
    QFETCH(QString, keys);
    QFETCH(QString, refusal);
    QFETCH(QString, pattern);
    QFETCH(bool, rework);
    QFETCH(bool, operatorRequired);
    QTemporaryDir work;
    StationSettings settings;
    settings.programmer.bootloaderPath = loaderPath;
    settings.programmer.programPath = programPath;
    settings.job.name = QStringLiteral("Product");
    const QString job = work.filePath(QStringLiteral("product.velkora-job"));
    RunMessage written;
    // The job is written by the program's own code and then extended, so the test does not have to
    // know the other fields a good job needs.
    QVERIFY(StationJob::write(job, settings, &written));
    QFile file(job);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Trimmed so that the last character is the closing brace. It is cut off, the members of the
    // row are added after a comma, and a new brace closes the object.
    QByteArray json = file.readAll().trimmed();
    file.close();
    if (!keys.isEmpty())
        json = json.left(json.size() - 1) + ", " + keys.toUtf8() + "}";
    QVERIFY(TestFixture::writeFile(job, json));

    StationSettings read;
    // Set before reading, to show that a job leaves the operator's name alone even when it says
    // that one is required.
    read.operatorName = QStringLiteral("Anna K"); // the shift's, kept whatever the job
    RunMessage refused;
    const bool ok = StationJob::read(job, &read, &refused);
    // The text is compared before the result, so that an unexpected refusal shows its reason. For
    // a good job both sides are empty.
    QCOMPARE(refused.text(true), QString(refusal).replace(QLatin1String("@job"), QDir::toNativeSeparators(job)));
    QCOMPARE(ok, refusal.isEmpty());
    if (!ok)
        return;
    // No pattern and no label asked go together: an empty pattern never stands for one that fits
    // everything.
    QCOMPARE(read.labelAsked, !pattern.isEmpty());
    QCOMPARE(read.labelPattern, pattern);
    QCOMPARE(read.reworkAllowed, rework);
    QCOMPARE(read.operatorRequired, operatorRequired);
    QCOMPARE(read.operatorName, QStringLiteral("Anna K"));
    // Written again, the job asks the same.
    QVERIFY(StationJob::write(job, read, &written));
    // Read into fresh settings, not into the ones already filled, or a field that had not been
    // written would still hold its old value and seem to have come back.
    StationSettings again;
    QVERIFY(StationJob::read(job, &again, &refused));
    QCOMPARE(again.labelPattern, pattern);
    QCOMPARE(again.reworkAllowed, rework);
    QCOMPARE(again.operatorRequired, operatorRequired);
}

// The tests run without a display. The event loop that the fakes' timers need comes from the core
// application this macro creates.
QTEST_GUILESS_MAIN(tst_Station)
#include "tst_station.moc"
