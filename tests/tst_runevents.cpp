// The events a run reports: the lines they carry print exactly as the debug stream prints the same
// items, a whole run in a worker thread reports every step in order with its progress, and a
// failure names its step and carries its lines and values; the station's relay makes one RunEvent
// of each call, queued across threads, with the progress it passes on.

#include <QMutex>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>

#include "console/ConsoleListener.h"
#include "hex/IntelHexWriter.h"
#include "programmer/Programmer.h"
#include "programmer/ProgrammerOptionsEnum.h"
#include "programmer/ProgrammerSettings.h"
#include "programmer/RunListener.h"
#include "serial/UART.h"
#include "station/RunRelay.h"
#include "support/BoardProcess.h"
#include "support/TestFixture.h"

namespace {

// Drives the programmer against a board process and compares what its listener hears with literal
// texts. Two image files are built once, and settingsFor() joins them with the board's port into
// the settings of a run. runInThread() runs a Programmer in a worker while RecordingListener turns
// its calls into short strings under a lock, which the tests read once the run is over. The
// message tests need no board: they compare a RunMessage with QDebug's own output. The relay test
// calls RunRelay by hand from a worker and collects the queued events in the test's thread.
constexpr quint32 RamBase = 0x20000000;
// The program image starts here, so a failing byte is reported at this address plus its offset:
// offset 0x123 gives 0x8000123.
constexpr quint32 FlashBase = 0x08000000;

// A message handler is a plain function pointer and can hold no state, so the lines go to a
// variable at file level.
QStringList captured;
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    captured.append(message);
}

// Keeps every event as a short line; the steps may call it from any thread.
class RecordingListener : public RunListener
{
public:
    void stepStarted(RunStep step, const RunMessage &line) override
    {
        add(QStringLiteral("start %1: %2").arg(runStepName(step), line.text(true)));
    }
    void stepProgress(RunStep step, int done, int total, const RunMessage &) override
    {
        // Only the numbers are kept; the label that comes with them is left out of the recorded
        // line.
        add(QStringLiteral("progress %1 %2/%3").arg(runStepName(step)).arg(done).arg(total));
    }
    void stepFinished(RunStep step, const RunMessage &line) override
    {
        add(QStringLiteral("finish %1: %2").arg(runStepName(step), line.text(true)));
    }
    void stepFailed(RunStep step, const RunError &error) override
    {
        // Locks here and appends directly instead of calling add(): the step, the error and the
        // event change together, and locking the same QMutex twice in one thread would deadlock.
        QMutexLocker locker(&mutex);
        failedStep = runStepName(step);
        failure = error;
        QStringList lines;
        for (const RunMessage &line : error.lines)
            lines << line.text(true);
        events << QStringLiteral("fail %1: %2").arg(runStepName(step), lines.join(QLatin1String(" | ")));
    }
    // These lines come without a step, so they get a prefix of their own by which a test can find
    // them.
    void portMessage(const RunMessage &line) override { add(QStringLiteral("port: ") + line.text(true)); }

    // Returns a copy and leaves the list as it is, so a second call gives the same events again.
    QStringList take()
    {
        QMutexLocker locker(&mutex);
        return events;
    }

    // This field and the next are read without the lock, so look at them only after the run's
    // thread has ended.
    QString failedStep;
    RunError failure;

private:
    void add(const QString &event)
    {
        QMutexLocker locker(&mutex);
        events << event;
    }
    QMutex mutex;
    QStringList events;
};

// Runs a whole Programmer in a thread of its own, as the station does: created, run and destroyed there.
bool runInThread(const ProgrammerSettings &settings, RunListener *listener)
{
    // Written in the worker and read here only if wait() reports the thread's end, which also
    // makes the write visible to this thread.
    bool result = false;
    QThread *thread = QThread::create([&]() {
        // Built inside the lambda, so that QObjects created along with it belong to the thread
        // that uses them.
        Programmer programmer(settings, listener);
        result = programmer.run();
    });
    thread->start();
    const bool ended = thread->wait(120000);
    delete thread;
    return ended && result;
}

} // namespace

class tst_RunEvents : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lineTextIsTheDebugStreamsLine_data();
    void lineTextIsTheDebugStreamsLine();
    void attachedTextFollowsWithoutSpace();
    void wholeRunInAWorkerThread();
    void failureCarriesStepAndValues_data();
    void failureCarriesStepAndValues();
    void heldPortIsToldApart();
    void relayMakesOneEventOfEachCall();

private:
    ProgrammerSettings settingsFor(const QString &port) const;

    // The folder is removed together with the test object, and the image files with it.
    QTemporaryDir dir;
    QByteArray program;
    QString loaderPath;
    QString programPath;
};

void tst_RunEvents::initTestCase()
{
    QVERIFY(dir.isValid());
    loaderPath = dir.filePath(QStringLiteral("loader.hex"));
    programPath = dir.filePath(QStringLiteral("program.hex"));
    // 5120 bytes make 20 blocks of 256, the 20 that the progress events count to. The failure data
    // builds the same pattern again, so both must change together.
    program = TestFixture::pattern(20 * 256, 7);
    QVERIFY(IntelHexWriter::writeImage(loaderPath, RamBase, TestFixture::pattern(256, 3)));
    QVERIFY(IntelHexWriter::writeImage(programPath, FlashBase, program));
}

ProgrammerSettings tst_RunEvents::settingsFor(const QString &port) const
{
    ProgrammerSettings settings;
    settings.english = true;
    settings.bootloaderPath = loaderPath;
    settings.programPath = programPath;
    settings.speedMultiplier = 8;
    settings.portName = port;
    // These flags choose five steps. Synchronizing, setting the rate, and loading, running and
    // identifying the bootloader appear among the expected events without a flag here.
    settings.options = ProgrammerOptionsEnum::VerifyBootloader | ProgrammerOptionsEnum::Erase
            | ProgrammerOptionsEnum::Load | ProgrammerOptionsEnum::VerifyProgram | ProgrammerOptionsEnum::Run;
    return settings;
}

using Streamer = std::function<void(QDebug &)>;
// QtTest keeps table cells by metatype, so both types must be declared before they can be columns.
Q_DECLARE_METATYPE(Streamer)
Q_DECLARE_METATYPE(RunMessage)

void tst_RunEvents::lineTextIsTheDebugStreamsLine_data()
{
    QTest::addColumn<RunMessage>("message");
    QTest::addColumn<bool>("english");
    // Streams the same items to a QDebug, so the expected line comes from Qt itself and not from a
    // string written by hand.
    QTest::addColumn<Streamer>("stream");

    QTest::newRow("text") << RunMessage("Started synchronization.", "Начал синхронизацию.") << true
                          << Streamer([](QDebug &d) { d << "Started synchronization."; });
    QTest::newRow("russian text") << RunMessage("Started synchronization.", "Начал синхронизацию.") << false
                                  << Streamer([](QDebug &d) { d << "Начал синхронизацию."; });
    // The texts bring a space of their own and the stream adds one between items, so the line
    // holds two on each side of 115200.
    QTest::newRow("rate between texts")
            << RunMessage("Started setting the exchange rate ", "").value(115200).append(" baud rate!", "") << true
            << Streamer([](QDebug &d) { d << "Started setting the exchange rate " << 115200 << " baud rate!"; });
    // QDebug puts a QString in quotes and escapes the quotes, backslash and tab in it, while a
    // plain char text is printed as it is.
    const QString oddPath = QStringLiteral("/tmp/a \"quoted\"\\ путь\t.hex");
    QTest::newRow("path with quotes, backslash, tab and Cyrillic")
            << RunMessage("An error occured while reading the bootloader: ", "").value(oddPath) << true
            << Streamer([oddPath](QDebug &d) { d << "An error occured while reading the bootloader: " << oddPath; });
    // A value can have a form for each language. With english false this row expects the Russian
    // one, in quotes like a single QString value.
    QTest::newRow("bilingual value")
            << RunMessage("Address:", "Адрес:").value(QStringLiteral("0x8000010")).append(". Read:", ". Прочитано:")
                       .value("nothing", "ничего").append(".", ".")
            << false
            << Streamer([](QDebug &d) {
                   d << "Адрес:" << QStringLiteral("0x8000010") << ". Прочитано:" << QStringLiteral("ничего") << ".";
               });
    QTest::newRow("value alone") << RunMessage().value(QStringLiteral("No such file or directory")) << true
                                 << Streamer([](QDebug &d) { d << QStringLiteral("No such file or directory"); });
    // The empty text still counts as an item: its separator stays, so the line is a blank followed
    // by 7.
    QTest::newRow("empty text first") << RunMessage("", "").value(7) << true
                                      << Streamer([](QDebug &d) { d << "" << 7; });
    // The stream drops only the one separator it added at the end, so the text keeps its own last
    // space.
    QTest::newRow("text ending in a space") << RunMessage("Serial error: ", "Serial error: ") << true
                                            << Streamer([](QDebug &d) { d << "Serial error: "; });
}

void tst_RunEvents::lineTextIsTheDebugStreamsLine()
{
    QFETCH(RunMessage, message);
    QFETCH(bool, english);
    QFETCH(Streamer, stream);

    captured.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    {
        // QDebug sends its line when it is destroyed. The inner block ends its life before the
        // listener prints, which makes the stream's line the first of the two.
        QDebug d = qDebug();
        stream(d);
    }
    ConsoleListener(english).portMessage(message);
    // Restored before the comparisons, since a failing QCOMPARE returns at once and would leave
    // the handler installed.
    qInstallMessageHandler(previous);

    QCOMPARE(captured.size(), 2);
    QCOMPARE(message.text(english), captured.at(0));
    QCOMPARE(captured.at(1), captured.at(0));
}

void tst_RunEvents::attachedTextFollowsWithoutSpace()
{
    // With append() a space would stand between the closing quote and the dot, as in the address
    // line of a failed verification.
    const RunMessage line = RunMessage("written to", "записано в").value(QStringLiteral("a \"b\".hex")).attach(".", ".");
    QCOMPARE(line.text(true), QStringLiteral("written to \"a \\\"b\\\".hex\"."));
    QCOMPARE(line.text(false), QStringLiteral("записано в \"a \\\"b\\\".hex\"."));
    // The value stays raw, without the quotes and escapes of the printed line.
    QCOMPARE(line.values(), QVariantList{QStringLiteral("a \"b\".hex")});
}

void tst_RunEvents::wholeRunInAWorkerThread()
{
    BoardProcess board(QStringLiteral(VELKORA_BOARD_EXE), {QStringLiteral("--once")});
    QVERIFY(board.start());
    RecordingListener listener;
    QVERIFY(runInThread(settingsFor(board.ptyPath()), &listener));
    QVERIFY(board.waitForExit(30000));
    // The dump may be longer than the program, so only its first 5120 bytes are compared.
    QCOMPARE(board.dump().left(program.size()), program);

    const QStringList events = listener.take();
    QStringList expected;
    // Adds a start and a finish as neighbours; the progress lines are put between them further
    // down.
    const auto step = [&expected](const char *name, const char *start, const char *end) {
        expected << QStringLiteral("start %1: %2").arg(QLatin1String(name), QLatin1String(start));
        expected << QStringLiteral("finish %1: %2").arg(QLatin1String(name), QLatin1String(end));
    };
    step("synchronize", "Started synchronization.", "Finished synchronization.");
    step("set-exchange-rate", "Started setting the exchange rate  115200  baud rate!",
         "Finished setting the exchange rate  115200  baud rate!");
    step("load-bootloader", "Started bootloader download.", "Finished downloading the bootloader.");
    step("verify-bootloader", "Started the bootloader verification.", "Completed bootloader verification.");
    step("run-bootloader", "Began running bootloader.", "Completed the bootloader run.");
    step("identify-bootloader", "Started identifying the bootloader.", "Completed the bootloader identification.");
    step("erase", "Started a complete memory cleanup.", "Completed a full memory cleanup.");
    step("load", "Started loading the main program.", "Finished loading the main program.");
    step("verify", "Started verifying the main program.", "Completed verifying the main program.");
    step("run", "Started running the main program.", "Finished running the main program.");
    // Every block of the load and of the verification reports its progress, in order, between its
    // step's start and end.
    for (const char *name : {"verify", "load"}) {
        // indexOf() matches a whole entry, so the finish text is spelled out in full. It is looked
        // up anew for each name, because insertions move the entries behind them.
        const int end = expected.indexOf(QStringLiteral("finish %1: ").arg(QLatin1String(name))
                                         + (qstrcmp(name, "load") == 0 ? QStringLiteral("Finished loading the main program.")
                                                                       : QStringLiteral("Completed verifying the main program.")));
        // A text that is not in the list gives -1, which is no place to insert at.
        QVERIFY(end > 0);
        // Each insertion lands at the same index and pushes the former ones down: 20 goes in
        // first, 19 above it, and 1 ends up on top.
        for (int block = 20; block >= 1; --block)
            expected.insert(end, QStringLiteral("progress %1 %2/20").arg(QLatin1String(name)).arg(block));
    }
    // Comparing whole lists also rules out extra events, such as a port message or a repeated
    // progress.
    QCOMPARE(events, expected);
}

void tst_RunEvents::failureCarriesStepAndValues_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QStringList>("lines");
    // The raw values of the failure's last line, empty if that line is plain text.
    QTest::addColumn<QVariantList>("values");

    QTest::newRow("bad checksum") << QStringLiteral("bad-checksum:3") << QStringLiteral("load")
                                  << QStringList{QStringLiteral("Error loading the main program!")} << QVariantList();
    QTest::newRow("bad identity") << QStringLiteral("bad-identity") << QStringLiteral("identify-bootloader")
                                  << QStringList{QStringLiteral("An error when identifying the bootloader!")}
                                  << QVariantList();
    // The byte read back is expected to be the complement of the one written. The ~ works on an
    // int, so the quint8 cast cuts the result to one byte: 0x0f gives 0xf0. The hex digits are not
    // padded, so a byte of 5 would read 0x5.
    QTest::newRow("flash byte differs")
            << QStringLiteral("bad-flash-byte:0x123") << QStringLiteral("verify")
            << QStringList{QStringLiteral("Error when checking the main program!"),
                           QStringLiteral("Address: \"0x8000123\" . Written: \"0x%1\" . Read: \"0x%2\" .")
                                   .arg(quint8(TestFixture::pattern(20 * 256, 7).at(0x123)), 0, 16)
                                   .arg(quint8(~TestFixture::pattern(20 * 256, 7).at(0x123)), 0, 16)}
            << QVariantList{QStringLiteral("0x8000123"),
                            QStringLiteral("0x%1").arg(quint8(TestFixture::pattern(20 * 256, 7).at(0x123)), 0, 16),
                            QStringLiteral("0x%1").arg(quint8(~TestFixture::pattern(20 * 256, 7).at(0x123)), 0, 16)};
}

void tst_RunEvents::failureCarriesStepAndValues()
{
    QFETCH(QString, fault);
    QFETCH(QString, step);
    QFETCH(QStringList, lines);
    QFETCH(QVariantList, values);

    BoardProcess board(QStringLiteral(VELKORA_BOARD_EXE), {QStringLiteral("--once"), QStringLiteral("--fault"), fault});
    QVERIFY(board.start());
    RecordingListener listener;
    QVERIFY(!runInThread(settingsFor(board.ptyPath()), &listener));
    QVERIFY(board.waitForExit(30000));

    QCOMPARE(listener.failedStep, step);
    QStringList texts;
    for (const RunMessage &line : listener.failure.lines)
        texts << line.text(true);
    QCOMPARE(texts, lines);
    // Reached only when the texts match, and no row expects an empty list, so last() has a line to
    // return.
    QCOMPARE(listener.failure.lines.last().values(), values);
    // A faulty board must not be mistaken for a port that is already in use.
    QVERIFY(!listener.failure.portHeld);
    // A prefix is enough, as the exact step name was compared above. Its place at the end shows
    // that nothing is reported after the failure.
    QVERIFY(listener.take().last().startsWith(QStringLiteral("fail ") + step));
}

void tst_RunEvents::heldPortIsToldApart()
{
    BoardProcess board(QStringLiteral(VELKORA_BOARD_EXE));
    QVERIFY(board.start());
    UART holder;
    // Opened first and kept open during the run, so that the Programmer meets a busy port.
    QVERIFY(holder.openPort(board.ptyPath()));

    RecordingListener listener;
    QVERIFY(!runInThread(settingsFor(board.ptyPath()), &listener));
    QCOMPARE(listener.failedStep, QStringLiteral("connect"));
    QVERIFY(listener.failure.portHeld);
    QCOMPARE(listener.failure.lines.first().values(), QVariantList{board.ptyPath()});
    // The link's own lines came as events, not as console text.
    const QStringList events = listener.take();
    // The message may stand anywhere among the events; if it is missing, the whole list is
    // printed.
    QVERIFY2(events.contains(QStringLiteral("port: Serial error:  \"PermissionError\"")), qPrintable(events.join('\n')));
    holder.closePort();
}

void tst_RunEvents::relayMakesOneEventOfEachCall()
{
    // The calls in a worker thread, the events taken in this one, queued.
    RunRelay relay;
    // Lives in the test's thread, so the queued lambda runs here and the events vector needs no
    // lock.
    QObject receiver;
    QVector<RunEvent> events;
    QObject::connect(&relay, &RunRelay::runEvent, &receiver, [&events](const RunEvent &event) { events << event; },
                     Qt::QueuedConnection);
    RunError error;
    error.lines << RunMessage("Error loading the main program!", "Ошибка загрузки основной программы!");
    const RunMessage label("Progress: ", "Прогресс: ");
    QThread *worker = QThread::create([&] {
        relay.begin();
        relay.stepStarted(RunStep::LoadProgram, RunMessage("Started.", "Начал."));
        // 600 blocks: a new whole per cent every sixth; the last one (302) is held back.
        for (int done = 1; done <= 302; ++done)
            relay.stepProgress(RunStep::LoadProgram, done, 600, label);
        // A port message does not release the progress held back: this line arrives before
        // progress 302.
        relay.portMessage(RunMessage("Serial error: ", "Ошибка порта: "));
        relay.stepFailed(RunStep::LoadProgram, error);
    });
    worker->start();
    // The worker ends before the events are taken; they stay queued until the wait below runs the
    // event loop.
    QVERIFY(worker->wait(30000));
    delete worker;
    // Events arrive in the order sent, so once the failure is the last entry the others are there
    // too. The empty check guards last().
    QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty() && events.last().kind == RunEvent::Kind::StepFailed, 10000);

    QCOMPARE(events.first().kind, RunEvent::Kind::StepStarted);
    QCOMPARE(events.first().line.text(true), QStringLiteral("Started."));
    QVector<int> percents;
    qint64 atMs = 0;
    for (int i = 1; i < events.size(); ++i) {
        const RunEvent &event = events.at(i);
        // Times may repeat but must not go back.
        QVERIFY(event.atMs >= atMs);
        atMs = event.atMs;
        if (event.kind != RunEvent::Kind::StepProgress)
            continue;
        QCOMPARE(event.step, RunStep::LoadProgram);
        QCOMPARE(event.line.text(false), QStringLiteral("Прогресс: "));
        QCOMPARE(event.total, 600);
        // The cast cuts the fraction off: 5 of 600 gives 0, 6 gives 1, and 302 is 50.33 and so 50.
        QCOMPARE(event.percent, int(double(event.done) / 600 * 100.0));
        percents << event.percent;
    }
    // Each whole per cent once (0 to 50), then, before the failure, the progress held back.
    QCOMPARE(percents.size(), 52);
    // Entries 0 to 50 are the regular reports; entry 51 is the held one, which repeats 50.
    for (int i = 0; i <= 50; ++i)
        QCOMPARE(percents.at(i), i);
    // Blocks 301 and 302 bring no new per cent. Only the newer one is reported, directly before
    // the failure.
    const RunEvent &held = events.at(events.size() - 2);
    QCOMPARE(held.kind, RunEvent::Kind::StepProgress);
    QCOMPARE(held.done, 302);
    QCOMPARE(held.percent, 50);
    QCOMPARE(events.at(events.size() - 3).kind, RunEvent::Kind::PortMessage);
    QCOMPARE(events.at(events.size() - 3).line.text(true), QStringLiteral("Serial error: "));
    const RunEvent &failed = events.last();
    QCOMPARE(failed.step, RunStep::LoadProgram);
    QCOMPARE(failed.error.lines.size(), 1);
    QCOMPARE(failed.error.lines.first().text(false), QStringLiteral("Ошибка загрузки основной программы!"));
}

// A QCoreApplication is needed here, since the relay's queued events are delivered by an event
// loop; a GUI is not.
QTEST_GUILESS_MAIN(tst_RunEvents)
#include "tst_runevents.moc"
