// The terminal's view of the station's board: the board's log, one line per event with the time and
// the port, when the output is a log; one line per row and the totals redrawn in place on a
// terminal, wrapped to its width; English or Russian. And velkora-station itself on a real
// pseudo-terminal 80 columns wide, with virtual boards in its slots.

#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>

#include "console/StationView.h"
#include "hex/IntelHexWriter.h"
#include "support/BoardProcess.h"
#include "support/TestFixture.h"
#include "view/StationBoard.h"

namespace {

const QString Location = QStringLiteral("/dev/serial/by-id/usb-Velkora_Board_SN1-if00-port0");
const QString Name = QStringLiteral("usb-Velkora_Board_SN1-if00-port0");
const QString Other = QStringLiteral("/dev/ttyUSB1");

PortEntry port(const QString &location, const QString &name, const QString &serial)
{
    PortEntry entry;
    entry.systemLocation = location;
    entry.portName = name;
    entry.serialNumber = serial;
    return entry;
}

// A line in both languages, as the programmer's lines are.
RunMessage line(const char *text)
{
    return RunMessage(text, text);
}

// Plays one passed run and one failed run through a board.
void playRuns(StationBoard &board)
{
    board.portAppeared(port(Location, Name, QStringLiteral("SN1")));
    board.portAppeared(port(Other, QStringLiteral("ttyUSB1"), QString()));
    board.runStarted(Location, 1005);
    board.runStarted(Other, -1);
    board.runEvent(Location, RunEvent::stepStarted(RunStep::LoadProgram, line("Started loading the main program.")));
    board.runEvent(Location, RunEvent::stepProgress(RunStep::LoadProgram, 10, line("Progress: ")));
    board.runEvent(Location, RunEvent::stepProgress(RunStep::LoadProgram, 11, line("Progress: ")));
    board.runEvent(Location, RunEvent::stepFinished(RunStep::LoadProgram, line("Finished loading the main program.")));
    board.runEnded(Other, RunResult::Failed, RunStep::Synchronize,
                   {line("Synchronization error! Restart the controller.")}, 7700);
    board.runEnded(Location, RunResult::Passed, RunStep::RunProgram, {}, 25150);
}

// A child whose standard input, output and error are a pseudo-terminal's slave, its controlling
// terminal.
class TerminalProcess : public QProcess
{
public:
    int slave = -1;

protected:
    void setupChildProcess() override
    {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
    }
};

// What a terminal shows of output: escape sequences gone, each row as written.
QStringList screenRows(const QByteArray &output)
{
    QString text = QString::fromUtf8(output);
    text.remove(QRegularExpression(QStringLiteral("\x1b\\[[0-9;]*[A-Za-z]")));
    QStringList rows;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // A row drawn again over itself after a carriage return: its last text stands.
        const QStringList drawn = line.split(QLatin1Char('\r'), Qt::SkipEmptyParts);
        rows << (drawn.isEmpty() ? QString() : drawn.last());
    }
    return rows;
}

// Rows joined again where the view wrapped them (a continuation row is indented by two spaces).
QStringList logicalLines(const QStringList &rows)
{
    QStringList lines;
    for (const QString &row : rows) {
        if (row.startsWith(QLatin1String("  ")) && !lines.isEmpty())
            lines.last() += QLatin1Char(' ') + row.trimmed();
        else
            lines << row;
    }
    return lines;
}

} // namespace

class tst_StationView : public QObject
{
    Q_OBJECT
private slots:
    void logLines_data();
    void logLines();
    void terminalLines();
    void wrapped_data();
    void wrapped();
    void stationOnEightyColumns_data();
    void stationOnEightyColumns();
};

void tst_StationView::wrapped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("fits") << "Passed: 1  Failed: 0" << 80 << QStringList {"Passed: 1  Failed: 0"};
    QTest::newRow("at a space, the rest indented")
        << "Passed: 0  Failed: 0  Running: 2  Stopping: no new boards; Ctrl+C again ends the running ones." << 40
        << QStringList {"Passed: 0  Failed: 0  Running: 2", "  Stopping: no new boards; Ctrl+C again", "  ends the running ones."};
    QTest::newRow("a long name broken where the row ends")
        << "usb-Velkora_Board_A502801-if00-port0 FAILED" << 20
        << QStringList {"usb-Velkora_Board_A", "  502801-if00-port0", "  FAILED"};
}

void tst_StationView::wrapped()
{
    QFETCH(QString, text);
    QFETCH(int, columns);
    QFETCH(QStringList, rows);
    QCOMPARE(StationView::wrapped(text, columns), rows);
}

void tst_StationView::stationOnEightyColumns_data()
{
    QTest::addColumn<bool>("stopped"); // Ctrl+C while a board runs; otherwise --once
    QTest::newRow("once") << false;
    QTest::newRow("stopped") << true;
}

void tst_StationView::stationOnEightyColumns()
{
    QFETCH(bool, stopped);
    // Two boards in slots 1 and 2 of three, the second failing its load; the serial number at the
    // flash's end, erased blocks not skipped.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QString loader = work.filePath(QStringLiteral("loader.hex"));
    const QString program = work.filePath(QStringLiteral("program.hex"));
    QVERIFY(IntelHexWriter::writeImage(loader, 0x20000000, TestFixture::pattern(256, 1)));
    QVERIFY(IntelHexWriter::writeImage(program, 0x08000000, TestFixture::pattern(2048, 18)));
    const auto portOf = [&ports](const char *serial) {
        return QDir(ports).filePath(QStringLiteral("usb-Velkora_Board_%1-if00-port0").arg(QLatin1String(serial)));
    };
    std::vector<std::unique_ptr<BoardProcess>> boards;
    for (const char *serial : {"A502801", "A502802"}) {
        // Plugged in for the whole test, as boards left in their sockets.
        QStringList arguments {QStringLiteral("--link"), portOf(serial)};
        if (serial == QLatin1String("A502802"))
            arguments << QStringLiteral("--fault") << QStringLiteral("bad-checksum:3");
        boards.emplace_back(new BoardProcess(QStringLiteral(VELKORA_BOARD_EXE), arguments));
        QVERIFY(boards.back()->start());
    }

    int master = -1;
    int slave = -1;
    struct winsize size {};
    size.ws_col = 80;
    size.ws_row = 40;
    QVERIFY(::openpty(&master, &slave, nullptr, nullptr, &size) == 0);
    TerminalProcess station;
    station.slave = slave;
    station.setProcessChannelMode(QProcess::ForwardedChannels);
    station.setInputChannelMode(QProcess::ForwardedInputChannel);
    station.start(QStringLiteral(VELKORA_STATION_EXE),
                  QStringList {QStringLiteral("--english"), QStringLiteral("--erase"), QStringLiteral("--load"),
                   QStringLiteral("--verify_program"), QStringLiteral("--speed"), QStringLiteral("8"),
                   QStringLiteral("--ports"), ports, QStringLiteral("--slot"), QStringLiteral("1=") + portOf("A502801"),
                   QStringLiteral("--slot"), QStringLiteral("2=") + portOf("A502802"), QStringLiteral("--slot"),
                   QStringLiteral("3=") + portOf("A502803"), QStringLiteral("--serial"), QStringLiteral("0x0801FFFC:7"),
                   QStringLiteral("--record"), work.filePath(QStringLiteral("record.jsonl"))}
                      + (stopped ? QStringList() : QStringList {QStringLiteral("--once")})
                      + QStringList {loader, program});
    QVERIFY(station.waitForStarted(10000));
    ::close(slave);
    // Read as a terminal would, until the station has ended and its last bytes are in.
    QByteArray output;
    QDeadlineTimer deadline(300000);
    bool signalled = false;
    for (;;) {
        // Stopped while the good board verifies, the failed one done.
        if (stopped && !signalled && output.contains(" verify ") && output.contains("FAILED")) {
            QVERIFY(::kill(pid_t(station.processId()), SIGINT) == 0);
            signalled = true;
        }
        struct pollfd ready {master, POLLIN, 0};
        const int polled = ::poll(&ready, 1, 100);
        if (polled > 0 && (ready.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got > 0) {
                output.append(buffer, int(got));
                continue;
            }
        }
        if (polled > 0 && !(ready.revents & POLLIN))
            break; // the slave closed: the station has ended
        if (station.state() == QProcess::NotRunning && polled == 0)
            break;
        station.waitForFinished(0);
        QVERIFY2(!deadline.hasExpired(), output.right(2000).constData());
    }
    ::close(master);
    QVERIFY(station.waitForFinished(30000));
    // --once: one board failed; stopped: after the running board finished.
    QCOMPARE(station.exitCode(), stopped ? 0 : 1);
    QCOMPARE(signalled, stopped);

    const QStringList rows = screenRows(output);
    for (const QString &row : rows)
        QVERIFY2(row.size() < 80, qPrintable(row));
    const QStringList lines = logicalLines(rows);
    const QString all = lines.join(QLatin1Char('\n'));
    // The job at the top, with the time a board takes.
    QVERIFY2(lines.first().startsWith(QLatin1String("Loader: ")), qPrintable(all));
    QVERIFY2(all.contains(QRegularExpression(QStringLiteral(
                 "The serial number at 0x0801FFFC lies [0-9.]+ KiB past the program's end and erased blocks are not "
                 "skipped: each board loads and verifies 128.0 KiB, about [0-9]+ s a board on the wire. Skipping erased "
                 "blocks \\(--skip_erased_blocks\\) takes about [0-9]+ s, [0-9]+ s less."))),
             qPrintable(all));
    if (stopped) {
        // The stopping line whole, on the rows it wrapped onto.
        QVERIFY2(lines.contains(QStringLiteral("Passed: 0  Failed: 1  Running: 1  Stopping: no new boards; Ctrl+C again "
                                               "ends the running ones.")),
                 qPrintable(all));
    }
    // The slots in their places, the failure's end there, the empty slot said to be.
    const int first = lines.lastIndexOf(QRegularExpression(QStringLiteral("^1  A502801 #\\d+  passed .*")));
    QVERIFY2(first >= 0, qPrintable(all));
    QVERIFY2(lines.value(first + 1).contains(QRegularExpression(
                 QStringLiteral("^2  A502802 #\\d+  FAILED .* load: Error loading the main program!$"))),
             qPrintable(all));
    QVERIFY2(lines.value(first + 2).startsWith(QLatin1String("3  -")) && lines.value(first + 2).endsWith(QLatin1String("empty")),
             qPrintable(all));
    QCOMPARE(lines.value(first + 3), QStringLiteral("Passed: 1  Failed: 1  Running: 0"));
    // The summary at the end, with the rate since Start.
    QVERIFY2(lines.value(first + 4).contains(QRegularExpression(
                 QStringLiteral("^Shift: 0:0\\d:\\d\\d   Boards: 2   Passed: 1   Failed: 1   Yield: 50.0 %   Boards per hour: \\d+$"))),
             qPrintable(all));
    QVERIFY2(lines.value(first + 5).startsWith(QLatin1String("2: 1 of 1 failed; last at load: Error loading")), qPrintable(all));
}

void tst_StationView::logLines_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<QStringList>("texts"); // each line's text after its time, in order
    QTest::newRow("english") << true << QStringList {
        Name + QStringLiteral(" plugged in: ") + Location + QStringLiteral(", adapter serial number SN1"),
        QStringLiteral("ttyUSB1 plugged in: /dev/ttyUSB1"),
        Name + QStringLiteral(" run started, board serial number 1005"),
        QStringLiteral("ttyUSB1 run started"),
        Name + QStringLiteral(" Started loading the main program."),
        Name + QStringLiteral(" Progress:  10 %."),
        Name + QStringLiteral(" Finished loading the main program."),
        QStringLiteral("ttyUSB1 FAILED at synchronization in 7.7 s: Synchronization error! Restart the controller."),
        Name + QStringLiteral(" passed in 25.2 s")};
    QTest::newRow("russian") << false << QStringList {
        Name + QStringLiteral(" подключён: ") + Location + QStringLiteral(", серийный номер адаптера SN1"),
        QStringLiteral("ttyUSB1 подключён: /dev/ttyUSB1"),
        Name + QStringLiteral(" запуск начат, серийный номер платы 1005"),
        QStringLiteral("ttyUSB1 запуск начат"),
        Name + QStringLiteral(" Started loading the main program."),
        Name + QStringLiteral(" Progress:  10 %."),
        Name + QStringLiteral(" Finished loading the main program."),
        QStringLiteral("ttyUSB1 ОШИБКА на шаге синхронизация за 7,7 с: Synchronization error! Restart the controller."),
        Name + QStringLiteral(" успешно за 25,2 с")};
}

void tst_StationView::logLines()
{
    QFETCH(bool, english);
    QFETCH(QStringList, texts);
    QString output;
    StationBoard board;
    StationView view(&board, english, false, [&output](const QString &text) { output += text; });
    playRuns(board);
    QStringList lines = output.split(QLatin1Char('\n'));
    QCOMPARE(lines.takeLast(), QString());
    QCOMPARE(lines.size(), texts.size());
    static const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    for (int i = 0; i < lines.size(); ++i) {
        QVERIFY2(time.match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
        QCOMPARE(lines.at(i).mid(24), texts.at(i));
    }
    QCOMPARE(board.passed(), 1);
    QCOMPARE(board.failed(), 1);
    QCOMPARE(board.running(), 0);
}

void tst_StationView::terminalLines()
{
    QString output;
    StationBoard board;
    StationView view(&board, true, true, [&output](const QString &text) { output += text; });
    view.setTerminalWidth(60);
    board.portAppeared(port(Location, Name, QStringLiteral("SN1")));
    board.portAppeared(port(Other, QStringLiteral("ttyUSB1"), QString()));
    board.runStarted(Location, 1005);
    board.runEvent(Location, RunEvent::stepStarted(RunStep::LoadProgram, line("Started loading the main program.")));
    board.runEvent(Location, RunEvent::stepProgress(RunStep::LoadProgram, 45, line("Progress: ")));
    QStringList lines = view.lines();
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(0).startsWith(Name + QStringLiteral("  SN1 #1005  load 45%  ")), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(0).endsWith(QStringLiteral(" s")), qPrintable(lines.at(0)));
    // Columns as wide as their widest entry.
    const QString otherPort = QStringLiteral("ttyUSB1").leftJustified(Name.size()) + QStringLiteral("  ")
        + QStringLiteral("-").leftJustified(9) + QStringLiteral("  ");
    QCOMPARE(lines.at(1), otherPort + QStringLiteral("waiting"));
    QCOMPARE(lines.at(2), QStringLiteral("Passed: 0  Failed: 0  Running: 1"));
    // A board that waits long for its number says so on its line.
    board.numberWaiting(Other);
    QCOMPARE(view.lines().at(1), otherPort + QStringLiteral("waiting for a serial number"));

    board.runStarted(Other, -1);
    board.runEnded(Other, RunResult::Failed, RunStep::Synchronize,
                   {line("Synchronization error! Restart the controller.")}, 7700);
    board.runEnded(Location, RunResult::Passed, RunStep::RunProgram, {}, 25150);
    board.flush();
    lines = view.lines();
    QCOMPARE(lines.at(0), Name + QStringLiteral("  SN1 #1005  passed  25.2 s"));
    QCOMPARE(lines.at(1), otherPort + QStringLiteral("FAILED  7.7 s  synchronization: "
                                                     "Synchronization error! Restart the controller."));
    QCOMPARE(lines.at(2), QStringLiteral("Passed: 1  Failed: 1  Running: 0"));

    // Drawn in place: each drawing goes back up over the last one, no line longer than the terminal.
    QVERIFY(output.contains(QRegularExpression(QStringLiteral("\x1b\\[[23]A"))));
    QVERIFY(output.endsWith(QStringLiteral("\x1b[J")));
    for (const QString &row : output.split(QLatin1Char('\n'))) {
        QString text = row;
        text.remove(QRegularExpression(QStringLiteral("\x1b\\[[0-9]*[AJK]"))).remove(QLatin1Char('\r'));
        QVERIFY2(text.size() < 60, qPrintable(text));
    }
    // No event line: the terminal shows the table only.
    QVERIFY(!output.contains(QStringLiteral("Started loading")));
}

QTEST_GUILESS_MAIN(tst_StationView)
#include "tst_stationview.moc"
