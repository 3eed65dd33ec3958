// The terminal's view of the station's board: the board's log, one line per event with the time and
// the port, when the output is a log; one line per row and the totals redrawn in place on a
// terminal; English or Russian.

#include <QtTest>

#include "console/StationView.h"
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

} // namespace

class tst_StationView : public QObject
{
    Q_OBJECT
private slots:
    void logLines_data();
    void logLines();
    void terminalLines();
};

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
