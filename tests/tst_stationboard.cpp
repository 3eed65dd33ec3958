// The station as every front end shows it: each port's row through a table of event sequences (a
// row goes with its port unless its run goes on), the log's lines, the totals, and the updates told
// at most ten times a second.

#include <QtTest>

#include <QAbstractItemModelTester>

#include "view/StationBoard.h"
#include "view/StationTexts.h"

namespace {

// The tables write short port names, while the board knows a port by its system location; this is
// the one place where the two are joined.
QString location(const QString &port)
{
    return QStringLiteral("/dev/") + port;
}

// Any name other than "sync" and "verify" means the load step, so a misspelt step in a table is
// played as a load and not reported.
RunStep stepNamed(const QString &name)
{
    if (name == QLatin1String("sync"))
        return RunStep::Synchronize;
    if (name == QLatin1String("verify"))
        return RunStep::VerifyProgram;
    return RunStep::LoadProgram;
}

// As with the steps, an unknown word falls through, here to Failed.
RunResult resultNamed(const QString &name)
{
    if (name == QLatin1String("passed"))
        return RunResult::Passed;
    if (name == QLatin1String("held"))
        return RunResult::PortHeld;
    if (name == QLatin1String("interrupted"))
        return RunResult::Interrupted;
    return RunResult::Failed;
}

// One event, as the station gives it: "appear ttyUSB0 [SERIAL]", "gone ttyUSB0", "number ttyUSB0"
// (waits for its serial number), "start ttyUSB0
// NUMBER", "step ttyUSB0 load", "progress ttyUSB0 PERCENT", "finish ttyUSB0", "report ttyUSB0",
// "end ttyUSB0 passed|failed|held|interrupted", "waiting COUNT", "stopping", "interrupting",
// "message", "started" (a window's Start).
void play(StationBoard &board, const QString &event)
{
    // Words an event must have are read with at(), those it may lack with value(), which gives an
    // empty string. "appear ttyUSB0" thus has an empty adapter serial number, and "stopping" has a
    // location of "/dev/" that its branch does not use.
    const QStringList word = event.split(QLatin1Char(' '));
    const QString &what = word.at(0);
    const QString at = location(word.value(1));
    if (what == QLatin1String("appear")) {
        PortEntry port;
        port.systemLocation = at;
        port.portName = word.at(1);
        port.serialNumber = word.value(2);
        board.portAppeared(port);
    } else if (what == QLatin1String("gone")) {
        board.portGone(at);
    } else if (what == QLatin1String("number")) {
        board.numberWaiting(at);
    } else if (what == QLatin1String("start")) {
        // "-1" stands for a run without a board serial number; describe() leaves such a number
        // out.
        board.runStarted(at, word.at(2).toLongLong());
    } else if (what == QLatin1String("step")) {
        board.runEvent(at, RunEvent::stepStarted(stepNamed(word.at(2)), RunMessage("Started.", "Начал.")));
    } else if (what == QLatin1String("progress")) {
        // Progress and finish are sent for LoadProgram whatever step was started before, so the
        // rows of the tables that play progress after "step ttyUSB0 verify" still report it under
        // the load step.
        board.runEvent(at, RunEvent::stepProgress(RunStep::LoadProgram, word.at(2).toInt(), RunMessage("Progress: ", "Прогресс: ")));
    } else if (what == QLatin1String("finish")) {
        board.runEvent(at, RunEvent::stepFinished(RunStep::LoadProgram, RunMessage("Finished.", "Завершил.")));
    } else if (what == QLatin1String("report")) {
        board.runEvent(at, RunEvent::portMessage(RunMessage("Serial error: ", "Ошибка порта: ")));
    } else if (what == QLatin1String("end")) {
        const RunResult result = resultNamed(word.at(2));
        QVector<RunMessage> error;
        // Just the failed and held results carry an error text. A passed or interrupted run ends
        // with an empty list, and its row has no "error" word.
        if (result == RunResult::Failed || result == RunResult::PortHeld)
            error << RunMessage("Error loading the main program!", "Ошибка загрузки основной программы!");
        // The step given is the load step even when the run had no step event, which is why ended
        // rows read "load". The 1500 milliseconds appear in the log as "1.5 s".
        board.runEnded(at, result, RunStep::LoadProgram, error, 1500);
    } else if (what == QLatin1String("waiting")) {
        board.recordsWaiting(word.at(1).toInt());
    } else if (what == QLatin1String("stopping") || what == QLatin1String("interrupting")) {
        // One call serves both events: false means no new boards, true means the running ones are
        // being interrupted.
        board.stopping(what == QLatin1String("interrupting"));
    } else if (what == QLatin1String("started")) {
        board.stationStarted();
    } else if (what == QLatin1String("message")) {
        board.message(RunMessage("The record cannot be written.", "Журнал не записать."));
    } else {
        // QFAIL returns from play() alone. The test is marked as failed, but its loop goes on to
        // play the events that follow.
        QFAIL(qPrintable(event));
    }
}

// A row as the table writes it: "NAME STATE [unplugged] [#NUMBER] [STEP] [PERCENT%] [done]
// [report] [error]".
QString describe(const PortRow &row)
{
    QString text = row.name + QLatin1Char(' ') + StationTexts::stateName(row, true);
    if (!row.present)
        text += QStringLiteral(" unplugged");
    // Numbers from 0 up are shown; -1 means none. The same holds for the per cent below, where 0
    // is written as "0%" and a negative value is left out.
    if (row.boardNumber >= 0)
        text += QStringLiteral(" #") + QString::number(row.boardNumber);
    // An ended row shows its step without any step event, because runEnded() brings the step
    // along. This is how "start, end passed" comes to read "passed #1 load".
    if (row.hasStep || row.hasEnded())
        text += QLatin1Char(' ') + QString::fromLatin1(runStepName(row.step));
    if (row.percent >= 0)
        text += QStringLiteral(" %1%").arg(row.percent);
    if (row.stepFinished)
        text += QStringLiteral(" done");
    if (!row.portMessage.isEmpty())
        text += QStringLiteral(" report");
    if (!row.error.isEmpty())
        text += QStringLiteral(" error");
    return text;
}

} // namespace

// The tests play events into a fresh board and compare short texts drawn from its rows, so a table
// row can be read as a story and its outcome. describe() shows the run, slotOf() the counts and
// placeOf() the place; a new PortRow field is not compared until one of them writes it.
class tst_StationBoard : public QObject
{
    Q_OBJECT
private slots:
    void rows_data();
    void rows();
    void noHistory();
    void slotCounts_data();
    void slotCounts();
    void logLines_data();
    void logLines();
    void totals();
    void updatesCoalesced();
    void places_data();
    void places();
    void slotsTakeThePortsPresent();
};

void tst_StationBoard::rows_data()
{
    // No row here plays "started" or sets slots, so a port's row goes when the port does.
    // places_data() covers the other case, in which the row stays and is shown as empty.
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("totals"); // the terminal's totals line

    QTest::newRow("plugged in") << QStringList {"appear ttyUSB0 SN1"} << QStringList {"ttyUSB0 waiting"}
                                << "Passed: 0  Failed: 0  Running: 0";
    // ttyUSB1 came first but lost its row when it was unplugged, so on its return it goes to the
    // end, after ttyUSB0.
    QTest::newRow("in the order they appeared")
        << QStringList {"appear ttyUSB1", "appear ttyUSB0", "gone ttyUSB1", "appear ttyUSB1"}
        << QStringList {"ttyUSB0 waiting", "ttyUSB1 waiting"} << "Passed: 0  Failed: 0  Running: 0";
    QTest::newRow("unplugged while waiting") << QStringList {"appear ttyUSB0", "gone ttyUSB0"} << QStringList()
                                             << "Passed: 0  Failed: 0  Running: 0";
    QTest::newRow("running") << QStringList {"appear ttyUSB0", "start ttyUSB0 1005", "step ttyUSB0 load",
                                             "progress ttyUSB0 45"}
                             << QStringList {"ttyUSB0 running #1005 load 45%"} << "Passed: 0  Failed: 0  Running: 1";
    QTest::newRow("a step's end keeps its per cent")
        << QStringList {"appear ttyUSB0", "start ttyUSB0 -1", "step ttyUSB0 load", "progress ttyUSB0 100",
                        "finish ttyUSB0"}
        << QStringList {"ttyUSB0 running load 100% done"} << "Passed: 0  Failed: 0  Running: 1";
    // A new step clears both the per cent and the finished mark of the last one, so neither "100%"
    // nor "done" is left beside "verify".
    QTest::newRow("the next step begins afresh")
        << QStringList {"appear ttyUSB0", "start ttyUSB0 -1", "step ttyUSB0 load", "progress ttyUSB0 100",
                        "finish ttyUSB0", "step ttyUSB0 verify"}
        << QStringList {"ttyUSB0 running verify"} << "Passed: 0  Failed: 0  Running: 1";
    // A run on a port the board has not met still gets a row. No port name is known then, so the
    // row is named by its location.
    QTest::newRow("a run without its port's appearance")
        << QStringList {"start ttyUSB0 7"} << QStringList {"/dev/ttyUSB0 running #7"}
        << "Passed: 0  Failed: 0  Running: 1";
    QTest::newRow("passed") << QStringList {"appear ttyUSB0", "start ttyUSB0 1", "end ttyUSB0 passed"}
                            << QStringList {"ttyUSB0 passed #1 load"} << "Passed: 1  Failed: 0  Running: 0";
    QTest::newRow("failed, with the port's report")
        << QStringList {"appear ttyUSB0", "start ttyUSB0 1", "report ttyUSB0", "end ttyUSB0 failed"}
        << QStringList {"ttyUSB0 FAILED #1 load report error"} << "Passed: 0  Failed: 1  Running: 0";
    // A held port counts among the failures although no run was started on it; Running stays 0 and
    // does not drop below it.
    QTest::newRow("held, without a run") << QStringList {"appear ttyUSB0", "end ttyUSB0 held"}
                                         << QStringList {"ttyUSB0 held by another process load error"}
                                         << "Passed: 0  Failed: 1  Running: 0";
    // An interrupted board is counted as failed, and the totals line ends with the notice of the
    // interruption.
    QTest::newRow("interrupted") << QStringList {"appear ttyUSB0", "start ttyUSB0 1", "interrupting", "end ttyUSB0 interrupted"}
                                 << QStringList {"ttyUSB0 INTERRUPTED #1 load"}
                                 << "Passed: 0  Failed: 1  Running: 0  Interrupting the running boards.";
    // The one rule for an unplugged board, in the terminal and the window alike.
    QTest::newRow("passed, then unplugged") << QStringList {"appear ttyUSB0", "start ttyUSB0 1", "end ttyUSB0 passed", "gone ttyUSB0"}
                                            << QStringList() << "Passed: 1  Failed: 0  Running: 0";
    QTest::newRow("failed, then unplugged") << QStringList {"appear ttyUSB0", "start ttyUSB0 1", "end ttyUSB0 failed", "gone ttyUSB0"}
                                            << QStringList() << "Passed: 0  Failed: 1  Running: 0";
    // The row outlives its port while the run goes on, marked as unplugged, and the board still
    // counts as running. The two rows below follow it to the run's end, where the row goes and the
    // total stays.
    QTest::newRow("unplugged while running") << QStringList {"appear ttyUSB0", "start ttyUSB0 1", "step ttyUSB0 load", "gone ttyUSB0"}
                                             << QStringList {"ttyUSB0 running unplugged #1 load"}
                                             << "Passed: 0  Failed: 0  Running: 1";
    QTest::newRow("unplugged while running, then failed")
        << QStringList {"appear ttyUSB0", "start ttyUSB0 1", "gone ttyUSB0", "end ttyUSB0 failed"} << QStringList()
        << "Passed: 0  Failed: 1  Running: 0";
    QTest::newRow("unplugged while running, then passed")
        << QStringList {"appear ttyUSB0", "start ttyUSB0 1", "gone ttyUSB0", "end ttyUSB0 passed"} << QStringList()
        << "Passed: 1  Failed: 0  Running: 0";
    // A port that returns during its run rejoins the same row and does not reset it: number 1 is
    // still there. As the port is present again when the run ends, the row stays and shows the
    // failure.
    QTest::newRow("back while running") << QStringList {"appear ttyUSB0", "start ttyUSB0 1", "gone ttyUSB0", "appear ttyUSB0 SN2",
                                                        "end ttyUSB0 failed"}
                                        << QStringList {"ttyUSB0 FAILED #1 load error"} << "Passed: 0  Failed: 1  Running: 0";
    QTest::newRow("waiting for its number") << QStringList {"appear ttyUSB0", "appear ttyUSB1", "number ttyUSB0"}
                                            << QStringList {"ttyUSB0 waiting for a serial number", "ttyUSB1 waiting"}
                                            << "Passed: 0  Failed: 0  Running: 0";
    QTest::newRow("its number given at last") << QStringList {"appear ttyUSB0", "number ttyUSB0", "start ttyUSB0 9"}
                                              << QStringList {"ttyUSB0 running #9"} << "Passed: 0  Failed: 0  Running: 1";
    QTest::newRow("unplugged while waiting for its number") << QStringList {"appear ttyUSB0", "number ttyUSB0", "gone ttyUSB0"}
                                                            << QStringList() << "Passed: 0  Failed: 0  Running: 0";
    // "appear" comes twice with no "gone" between. The second one clears the number, the step, the
    // report and the error, but the failure already counted stays in the totals.
    QTest::newRow("plugged in again: a new board")
        << QStringList {"appear ttyUSB0", "start ttyUSB0 1", "report ttyUSB0", "end ttyUSB0 failed", "appear ttyUSB0"}
        << QStringList {"ttyUSB0 waiting"} << "Passed: 0  Failed: 1  Running: 0";
    // The totals follow the ends of runs, not the rows: an end for an unknown port adds one to
    // Passed and creates no row.
    QTest::newRow("the end of a run of no row") << QStringList {"end ttyUSB0 passed"} << QStringList()
                                                << "Passed: 1  Failed: 0  Running: 0";
    QTest::newRow("records waiting, stopping")
        << QStringList {"appear ttyUSB0", "waiting 3", "stopping"} << QStringList {"ttyUSB0 waiting"}
        << "Passed: 0  Failed: 0  Running: 0  Waiting to be recorded: 3  Stopping: no new boards; Ctrl+C again ends "
           "the running ones.";
    // ttyUSB2 was waiting, so its row goes at once. ttyUSB1 was running, so its row goes when its
    // run fails. The passed ttyUSB0 is still plugged in and remains alone.
    QTest::newRow("several ports, each its own")
        << QStringList {"appear ttyUSB0", "appear ttyUSB1", "appear ttyUSB2", "start ttyUSB0 1", "start ttyUSB1 2",
                        "end ttyUSB0 passed", "gone ttyUSB1", "gone ttyUSB2", "end ttyUSB1 failed"}
        << QStringList {"ttyUSB0 passed #1 load"} << "Passed: 1  Failed: 1  Running: 0";
}

void tst_StationBoard::rows()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, rows);
    QFETCH(QString, totals);
    // The model tester is attached to the still empty board, so it watches each insertion, removal
    // and change that the events cause.
    StationBoard board;
    // The item model's own rules (rows inserted and removed as told, the data there).
    QAbstractItemModelTester tester(&board, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (const QString &event : events)
        play(board, event);
    QStringList drawn;
    for (const PortRow &row : board.rows())
        drawn << describe(row);
    // This comparison and the next one return from the test on a difference, so the loop below can
    // use rows.at(i) without running past the table's list.
    QCOMPARE(drawn, rows);
    QCOMPARE(board.rowCount(), rows.size());
    QCOMPARE(StationTexts::totalsLine(board).text(true), totals);
    for (int i = 0; i < board.rowCount(); ++i) {
        const QModelIndex index = board.index(i);
        const PortRow &row = board.rows().at(i);
        // Addresses are compared, not contents: row() has to find the very element that rows()
        // holds, and a lookup left stale after an insertion or a removal would show here.
        QCOMPARE(board.row(row.location), &row);
        QCOMPARE(index.data(StationBoard::LocationRole).toString(), row.location);
        QCOMPARE(index.data(StationBoard::PhaseRole).toInt(), int(row.phase));
        QCOMPARE(index.data(StationBoard::ResultRole).toInt(), int(row.result));
        QCOMPARE(index.data(StationBoard::PresentRole).toBool(), row.present);
        QCOMPARE(index.data(StationBoard::BoardNumberRole).toLongLong(), row.boardNumber);
        // RowRole hands out the whole row inside a QVariant; described again, that copy has to
        // read the same as the row in the table.
        QCOMPARE(describe(index.data(StationBoard::RowRole).value<PortRow>()), rows.at(i));
    }
}

void tst_StationBoard::noHistory()
{
    StationBoard board;
    const QString at = location(QStringLiteral("ttyUSB0"));
    PortEntry port;
    port.systemLocation = at;
    port.portName = QStringLiteral("ttyUSB0");
    board.portAppeared(port);
    board.runStarted(at, -1);
    board.portGone(at); // unplugged in the middle: shown until its run ends
    QCOMPARE(board.rowCount(), 1);
    // The port is already gone, so the end of the run removes the row at once and leaves the
    // failure in the totals alone.
    board.runEnded(at, RunResult::Failed, RunStep::LoadProgram, {RunMessage("Ошибка", "Ошибка")}, 100);
    QCOMPARE(board.rowCount(), 0);
    QCOMPARE(StationTexts::totalsLine(board).text(false), QStringLiteral("Успешно: 0  С ошибкой: 1  Идёт: 0"));
    // Thousands of plug-ins later the board holds the totals, nothing more.
    for (int i = 0; i < 2000; ++i) {
        // Each round adds a row and removes it again, so 2000 rounds leave no rows, 2000 passed
        // and the one failure from before.
        board.portAppeared(port);
        board.runStarted(at, i);
        board.runEnded(at, RunResult::Passed, RunStep::RunProgram, {}, 10);
        board.portGone(at);
    }
    QCOMPARE(board.rowCount(), 0);
    QCOMPARE(StationTexts::totalsLine(board).text(false), QStringLiteral("Успешно: 2000  С ошибкой: 1  Идёт: 0"));
}

namespace {

// Boards through one slot: each plugged in, run and unplugged; the last failed of them fail.
QStringList boardsThrough(const QString &port, int count, int failed)
{
    QStringList events;
    // The test i >= count - failed picks the last boards: with 4 and 3 the first passes and the
    // boards at 1, 2 and 3 fail; with failed at 0 it holds for none of them.
    for (int i = 0; i < count; ++i)
        events << QStringLiteral("appear ") + port << QStringLiteral("start %1 -1").arg(port)
               << QStringLiteral("end %1 %2").arg(port, i >= count - failed ? QStringLiteral("failed") : QStringLiteral("passed"))
               << QStringLiteral("gone ") + port;
    return events;
}

// A slot as the table writes it: "NAME PASSED/FAILED [marked] [last STATE]".
QString slotOf(const PortRow &row)
{
    // The counts belong to the slot and go on from board to board. "last" is the result of the
    // board before the present one, shown if there is such a result.
    QString text = row.name + QStringLiteral(" %1/%2").arg(row.slotPassed).arg(row.slotFailed);
    if (row.standsOut)
        text += QStringLiteral(" marked");
    if (row.hasPrevious)
        text += QStringLiteral(" last ") + StationTexts::resultName(row.previous, true);
    return text;
}

} // namespace

void tst_StationBoard::slotCounts_data()
{
    QTest::addColumn<QStringList>("events"); // then every port used is plugged in again
    QTest::addColumn<QStringList>("expected");

    // Each board in these lists is unplugged at the end and its row goes with it, yet the counts
    // are expected when the port returns. The board therefore has to keep a slot's figures apart
    // from its row.
    const QStringList ports {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3"};
    QStringList events;
    for (const QString &port : ports)
        events << boardsThrough(port, 4, port == QLatin1String("ttyUSB2") ? 3 : 0);
    // ttyUSB2 failed 3 of 4, or 75 %; the station failed 3 of 16, or 18.75 %. 75 is more than
    // twice 18.75, so the slot is marked.
    QTest::newRow("a slot that fails 3 of 4 boards")
        << events << QStringList {"ttyUSB0 4/0 last passed", "ttyUSB1 4/0 last passed", "ttyUSB2 1/3 marked last FAILED",
                                  "ttyUSB3 4/0 last passed"};
    events = boardsThrough(QStringLiteral("ttyUSB0"), 4, 3) + boardsThrough(QStringLiteral("ttyUSB1"), 4, 3);
    // Both slots fail 3 of 4 and the station 6 of 8, which is 75 % everywhere. No slot is above
    // twice the station's rate, so a fault shared by the boards marks none.
    QTest::newRow("failing everywhere alike") << events << QStringList {"ttyUSB0 1/3 last FAILED", "ttyUSB1 1/3 last FAILED"};
    events = boardsThrough(QStringLiteral("ttyUSB0"), 2, 2) + boardsThrough(QStringLiteral("ttyUSB1"), 10, 0);
    // The slot's rate is 100 % against 2 of 12, about 17 %, far more than twice as high, but two
    // failures are too few for a mark. The first row of the table shows a mark at three.
    QTest::newRow("two failures are not yet a mark") << events << QStringList {"ttyUSB0 0/2 last FAILED", "ttyUSB1 10/0 last passed"};
    events = boardsThrough(QStringLiteral("ttyUSB0"), 3, 3) + boardsThrough(QStringLiteral("ttyUSB1"), 3, 0)
        + QStringList {"started"};
    // Both ports are unplugged when "started" is played, so the counts are cleared for slots that
    // have no row at that moment, while their last results are kept.
    QTest::newRow("Start counts again, the last result stays")
        << events << QStringList {"ttyUSB0 0/0 last FAILED", "ttyUSB1 0/0 last passed"};
    // The test plugs the port in again by itself, with no "gone" before it. The held port counts
    // as one failure, and its result moves from the row's own state to "last".
    QTest::newRow("a new board on a slot still plugged in")
        << QStringList {"appear ttyUSB0", "start ttyUSB0 -1", "end ttyUSB0 held"} << QStringList {"ttyUSB0 0/1 last held by another process"};
    // The second board is pulled during its run and then plugged in again by the test. It is still
    // running, so the first board's result is no longer shown, and the count stays at 1/0 until
    // the run ends.
    QTest::newRow("its run begun, the last result goes")
        << (boardsThrough(QStringLiteral("ttyUSB0"), 1, 0) + QStringList {"appear ttyUSB0", "start ttyUSB0 -1", "gone ttyUSB0"})
        << QStringList {"ttyUSB0 1/0"};
}

void tst_StationBoard::slotCounts()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, expected);
    StationBoard board;
    QAbstractItemModelTester tester(&board, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QStringList used;
    for (const QString &event : events) {
        play(board, event);
        // The second word is taken to be a port. "started" has none and is passed over; an event
        // such as "waiting 3" has no place in this table, since "3" would be plugged in as a port.
        const QString port = event.section(QLatin1Char(' '), 1, 1);
        if (!port.isEmpty() && !used.contains(port))
            used << port;
    }
    // Each slot's next board: plugged in, waiting for its run.
    for (const QString &port : used)
        play(board, QStringLiteral("appear ") + port);
    // The rows stand in the order in which the ports were first used, because the loop above plugs
    // them in from that list; the expected texts follow the same order.
    QStringList drawn;
    for (const PortRow &row : board.rows())
        drawn << slotOf(row);
    QCOMPARE(drawn, expected);
    for (int i = 0; i < board.rowCount(); ++i) {
        const QModelIndex index = board.index(i);
        const PortRow &row = board.rows().at(i);
        QCOMPARE(index.data(StationBoard::SlotPassedRole).toInt(), row.slotPassed);
        QCOMPARE(index.data(StationBoard::SlotFailedRole).toInt(), row.slotFailed);
        QCOMPARE(index.data(StationBoard::StandsOutRole).toBool(), row.standsOut);
        // The expected sentence has the first table row's figures written into it, 3 of 4 and 3 of
        // 16. Another table row with a marked slot and other figures would fail here.
        if (row.standsOut) {
            // The mark says why: the slot's figures and the station's.
            QCOMPARE(StationTexts::standsOutReason(row, true),
                     QStringLiteral("This slot failed 3 of 4 boards since Start (75 %), the station 3 of 16 (19 %): more "
                                    "than twice the station's rate. Check the slot's contacts and cable."));
        }
    }
}

void tst_StationBoard::logLines_data()
{
    // The lines are compared as one list, so an event that logs nothing matters as much as one
    // that does: a superfluous line fails the row too.
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("lines"); // "port: text", "totals: text" or "station: text", in English

    QTest::newRow("a port's life")
        << QStringList {"appear ttyUSB0 SN1", "start ttyUSB0 1005", "step ttyUSB0 load", "finish ttyUSB0",
                        "end ttyUSB0 passed", "gone ttyUSB0"}
        << QStringList {"ttyUSB0: plugged in: /dev/ttyUSB0, adapter serial number SN1",
                        "ttyUSB0: run started, board serial number 1005", "ttyUSB0: Started.", "ttyUSB0: Finished.",
                        "ttyUSB0: passed in 1.5 s", "ttyUSB0: unplugged"};
    // 0 and 5 log nothing, 10 does, the repeated 10 and 19 do not, and 20 does again. A new step
    // starts the tenths afresh, so its 10 is logged although 20 was reached before. One of the two
    // spaces before the number belongs to play()'s message.
    QTest::newRow("a tenth of the step at a time")
        << QStringList {"appear ttyUSB0", "start ttyUSB0 -1", "step ttyUSB0 load", "progress ttyUSB0 0",
                        "progress ttyUSB0 5", "progress ttyUSB0 10", "progress ttyUSB0 10", "progress ttyUSB0 19",
                        "progress ttyUSB0 20", "step ttyUSB0 verify", "progress ttyUSB0 10"}
        << QStringList {"ttyUSB0: plugged in: /dev/ttyUSB0", "ttyUSB0: run started", "ttyUSB0: Started.",
                        "ttyUSB0: Progress:  10 %.", "ttyUSB0: Progress:  20 %.", "ttyUSB0: Started.",
                        "ttyUSB0: Progress:  10 %."};
    // While the run goes on the row is kept, and with it the port's name. The failed end removes
    // the row, so the second end finds no name and is logged under the location, "/dev/ttyUSB0".
    QTest::newRow("the port's name after it has gone")
        << QStringList {"appear ttyUSB0", "start ttyUSB0 -1", "gone ttyUSB0", "report ttyUSB0", "end ttyUSB0 failed",
                        "end ttyUSB0 interrupted"}
        << QStringList {"ttyUSB0: plugged in: /dev/ttyUSB0", "ttyUSB0: run started", "ttyUSB0: unplugged",
                        "ttyUSB0: Serial error: ", "ttyUSB0: FAILED at load in 1.5 s: Error loading the main program!",
                        "/dev/ttyUSB0: INTERRUPTED at load after 1.5 s"};
    QTest::newRow("waiting for its number") << QStringList {"appear ttyUSB0", "number ttyUSB0", "start ttyUSB0 9"}
                                            << QStringList {"ttyUSB0: plugged in: /dev/ttyUSB0",
                                                            "ttyUSB0: waiting for a serial number: the record gives none now",
                                                            "ttyUSB0: run started, board serial number 9"};
    // No run took place, so this line names neither a step nor a time, unlike the one for a
    // failure.
    QTest::newRow("held") << QStringList {"appear ttyUSB0", "end ttyUSB0 held"}
                          << QStringList {"ttyUSB0: plugged in: /dev/ttyUSB0",
                                          "ttyUSB0: held by another process: Error loading the main program!"};
    // "waiting 2" logs no line of its own. The count turns up in the totals line that "stopping"
    // writes.
    QTest::newRow("the station's own lines")
        << QStringList {"appear ttyUSB0", "start ttyUSB0 -1", "message", "waiting 2", "stopping"}
        << QStringList {"ttyUSB0: plugged in: /dev/ttyUSB0", "ttyUSB0: run started",
                        "station: The record cannot be written.",
                        "totals: Passed: 0  Failed: 0  Running: 1  Waiting to be recorded: 2  Stopping: no new boards; "
                        "Ctrl+C again ends the running ones."};
}

void tst_StationBoard::logLines()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, lines);
    StationBoard board;
    QList<LogLine> logged;
    // The signal is delivered directly within the same thread, so the lines are in the list as
    // soon as play() returns and no event loop is needed.
    connect(&board, &StationBoard::logged, this, [&logged](const LogLine &line) { logged << line; });
    for (const QString &event : events)
        play(board, event);
    QStringList texts;
    // The stamp takes 24 characters: 10 for the date, a space, 12 for the time with its
    // milliseconds, and a space. The mid(24) calls below rely on that length.
    static const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    for (const LogLine &line : qAsConst(logged)) {
        const QString text = line.text(true);
        switch (line.kind) {
        case LogLine::Kind::Port:
            QVERIFY2(time.match(text).hasMatch(), qPrintable(text));
            QCOMPARE(text.mid(24), line.port + QLatin1Char(' ') + line.message.text(true));
            texts << line.port + QStringLiteral(": ") + line.message.text(true);
            break;
        case LogLine::Kind::Totals:
            QVERIFY2(time.match(text).hasMatch(), qPrintable(text));
            QCOMPARE(text.mid(24), line.message.text(true));
            texts << QStringLiteral("totals: ") + line.message.text(true);
            break;
        case LogLine::Kind::Station:
            // The station's own lines have neither a time nor a port before them; their text is
            // the message and nothing else.
            QCOMPARE(text, line.message.text(true));
            texts << QStringLiteral("station: ") + text;
            break;
        }
    }
    QCOMPARE(texts, lines);
}

void tst_StationBoard::totals()
{
    // Counted from the runs' ends; a window's station begins them again.
    StationBoard board;
    // Before the first run has ended there is nothing to divide by, so the yield is a dash and not
    // 0 %.
    QCOMPARE(StationTexts::yieldLine(board).text(true), QStringLiteral("Passed: 0   Failed: 0   Yield: -   Boards per hour: -"));
    // Three runs on one port that stays plugged in: a run may start straight after the last one's
    // end, without another "appear". "message" and "stopping" are there to give the later checks
    // something to see.
    for (const char *event : {"appear ttyUSB0", "start ttyUSB0 1", "end ttyUSB0 passed", "start ttyUSB0 2",
                                 "end ttyUSB0 failed", "start ttyUSB0 3", "end ttyUSB0 passed", "message", "stopping"})
        play(board, QString::fromLatin1(event));
    QCOMPARE(board.passed(), 2);
    QCOMPARE(board.failed(), 1);
    QCOMPARE(board.ended(), 3);
    // 2 of 3 is 66.66..., rounded to one decimal place. The Russian text below has the same figure
    // with a decimal comma.
    QCOMPARE(StationTexts::yieldLine(board).text(true), QStringLiteral("Passed: 2   Failed: 1   Yield: 66.7 %   Boards per hour: -"));
    QCOMPARE(StationTexts::yieldLine(board).text(false),
             QStringLiteral("Успешно: 2   С ошибкой: 1   Выход годных: 66,7 %   Плат в час: -"));
    QCOMPARE(board.stopping(), StationBoard::Stopping::NoNewBoards);
    QCOMPARE(board.lastMessage().text(true), QStringLiteral("The record cannot be written."));

    // A new start clears the counts, the stopping state and the last message, but the row stays,
    // because its port is still plugged in.
    board.stationStarted();
    QCOMPARE(board.ended(), 0);
    QCOMPARE(board.stopping(), StationBoard::Stopping::No);
    QVERIFY(board.lastMessage().isEmpty());
    QCOMPARE(board.rowCount(), 1);
    // -1 means that there is no rate yet. The cast gives both sides of QCOMPARE the same type.
    QCOMPARE(board.boardsPerHour(), qint64(-1)); // not within the first minute
    play(board, QStringLiteral("stopping"));
    // The end of the station also takes back the stopping state, so the board does not go on
    // announcing a stop that is over.
    board.stationEnded();
    QCOMPARE(board.stopping(), StationBoard::Stopping::No);
}

void tst_StationBoard::updatesCoalesced()
{
    // The checks between two waits rely on the event loop not running there: a timer's tick can
    // come through only inside QTRY_VERIFY_WITH_TIMEOUT, so the counts in between are exact.
    StationBoard board;
    QSignalSpy updated(&board, &StationBoard::updated);
    QSignalSpy changed(&board, &StationBoard::dataChanged);
    // A change after a quiet spell is told at once.
    play(board, QStringLiteral("appear ttyUSB0"));
    QCOMPARE(updated.size(), 1);
    QCOMPARE(changed.size(), 1);
    // A burst waits for the next tick, and is told once.
    play(board, QStringLiteral("start ttyUSB0 1"));
    // The loop plays 1000 changes without returning to the event loop. Not one of them may emit
    // updated() directly, so its count is still the 1 from the port's appearance.
    for (int i = 0; i < 1000; ++i)
        play(board, QStringLiteral("progress ttyUSB0 %1").arg(i % 100));
    QCOMPARE(updated.size(), 1);
    // At least 2, not exactly 2, since a slow machine may let several ticks pass before the
    // condition is looked at again.
    QTRY_VERIFY_WITH_TIMEOUT(updated.size() >= 2, 5000);
    // A running row is told again at each tick without an event: its time moves on.
    const int before = changed.size();
    QTRY_VERIFY_WITH_TIMEOUT(changed.size() >= before + 2, 5000);
    // The first argument of dataChanged() is the index of the first changed row, here the only row
    // on the board.
    QCOMPARE(changed.last().at(0).toModelIndex().row(), 0);
    // The stations' last request: what is pending now.
    play(board, QStringLiteral("end ttyUSB0 passed"));
    // The count is taken after the event has been played, so the one further signal expected below
    // comes from flush() itself.
    const int told = updated.size();
    board.flush();
    QCOMPARE(updated.size(), told + 1);
    QVERIFY(board.rows().first().endedWith(RunResult::Passed));
}

namespace {

// A place as the table writes it: "NAME STATE [apart] [last RESULT] [error]".
QString placeOf(const PortRow &row)
{
    QString text = row.name + QLatin1Char(' ') + StationTexts::stateName(row, true);
    if (row.outsideSlots)
        text += QStringLiteral(" apart");
    // A running row does not write its previous result, which is how "5 running" in the table
    // stands without the failure before it.
    if (row.hasPrevious && !row.isRunning())
        text += QStringLiteral(" last ") + StationTexts::resultName(row.previous, true);
    if (!row.error.isEmpty())
        text += QStringLiteral(" error");
    return text;
}

// Slots named by the test's ports: "1=ttyUSB0" stands for /dev/ttyUSB0; "A*=ttyACM*" a pattern.
QVector<StationSlot> jigOf(const QStringList &texts)
{
    // The text is split at its first equals sign and the port gets its /dev/ prefix, so
    // "A=ttyACM*" is parsed as "A=/dev/ttyACM*". A text that parse() refuses is left out without a
    // word and would show up as a missing place.
    QVector<StationSlot> jig;
    for (const QString &text : texts) {
        StationSlot slot;
        RunMessage refusal;
        if (StationSlot::parse(text.section(QLatin1Char('='), 0, 0) + QLatin1Char('=') + location(text.section(QLatin1Char('='), 1)),
                               &slot, &refusal))
            jig << slot;
    }
    return jig;
}

} // namespace

void tst_StationBoard::places_data()
{
    QTest::addColumn<QStringList>("jig"); // NAME=PORT; none: each port's own place
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("rows");

    // Place N stands for ttyUSB(N-1), so place 5 is ttyUSB4 and has index 4 in the expected lists
    // below.
    const QStringList eight {"1=ttyUSB0", "2=ttyUSB1", "3=ttyUSB2", "4=ttyUSB3",
                             "5=ttyUSB4", "6=ttyUSB5", "7=ttyUSB6", "8=ttyUSB7"};
    QStringList plugged;
    for (int i = 0; i < 8; ++i)
        plugged << QStringLiteral("appear ttyUSB%1").arg(i);
    QStringList allWaiting;
    for (int i = 1; i <= 8; ++i)
        allWaiting << QStringLiteral("%1 waiting").arg(i);

    // Slots have rows from the start, before a port has appeared, and are named after the slot,
    // not the port.
    QTest::newRow("slots before any board") << QStringList {"1=ttyUSB0", "2=ttyUSB1"} << QStringList {"started"}
                                            << QStringList {"1 empty", "2 empty"};
    // The tester's jig: s03, s06 and s08 pulled and plugged again stay in places 3, 6 and 8.
    QStringList replug = QStringList {"started"} + plugged;
    // The list goes on growing after a table row has used it. This does no harm, as each newRow()
    // keeps its own copy of what it was given.
    for (const char *port : {"ttyUSB2", "ttyUSB5", "ttyUSB7"})
        replug << QStringLiteral("gone %1").arg(QLatin1String(port));
    QStringList pulled = allWaiting;
    pulled[2] = "3 empty";
    pulled[5] = "6 empty";
    pulled[7] = "8 empty";
    QTest::newRow("pulled: the places stay, empty") << eight << replug << pulled;
    // The boards come back in another order than they were pulled, 8, 3, 6 after 3, 6, 8, so an
    // arrangement by order of arrival would not pass.
    for (const char *port : {"ttyUSB7", "ttyUSB2", "ttyUSB5"})
        replug << QStringLiteral("appear %1").arg(QLatin1String(port));
    QTest::newRow("plugged again: each in its own place") << eight << replug << allWaiting;

    QStringList failed = QStringList {"started"} + plugged
        + QStringList {"start ttyUSB4 1", "report ttyUSB4", "end ttyUSB4 failed"};
    QStringList failedRows = allWaiting;
    // The same list is altered step by step through the next rows, following place 5 from its
    // failure through the unplugging and the next board to that board's run.
    failedRows[4] = "5 FAILED error";
    QTest::newRow("a failure on its slot") << eight << failed << failedRows;
    // The place is empty, but the failure is still to be read: the state has become "empty", and
    // the result has moved to "last" together with its error text.
    failedRows[4] = "5 empty last FAILED error";
    QTest::newRow("pulled: the failure's lines stay") << eight << (failed + QStringList {"gone ttyUSB4"}) << failedRows;
    failedRows[4] = "5 waiting last FAILED error";
    QTest::newRow("the next board: until its run starts")
        << eight << (failed + QStringList {"gone ttyUSB4", "appear ttyUSB4"}) << failedRows;
    // Starting the next run clears the last result and the error together, so the lines of one
    // board are not taken for those of another.
    failedRows[4] = "5 running";
    QTest::newRow("its run started: the failure goes")
        << eight << (failed + QStringList {"gone ttyUSB4", "appear ttyUSB4", "start ttyUSB4 2"}) << failedRows;
    // On a board without slots such a row would go at the end of the run. Here the slot keeps it,
    // and the failure stays readable in the empty place.
    QTest::newRow("pulled while running, then failed")
        << QStringList {"1=ttyUSB0", "2=ttyUSB1"}
        << QStringList {"started", "appear ttyUSB0", "appear ttyUSB1", "start ttyUSB1 1", "gone ttyUSB1", "end ttyUSB1 failed"}
        << QStringList {"1 waiting", "2 empty last FAILED error"};

    // ttyUSB9 appears before ttyUSB1 and still comes last, since the slots' rows hold the front of
    // the list.
    QTest::newRow("a port outside the slots: apart, after them")
        << QStringList {"1=ttyUSB0", "2=ttyUSB1"} << QStringList {"started", "appear ttyUSB9", "appear ttyUSB1"}
        << QStringList {"1 empty", "2 waiting", "ttyUSB9 waiting apart"};
    // ttyACM7 fits A and B and takes A, the first. ttyACM3 finds A taken and goes to B. Once
    // ttyACM7 is gone A is free again, and ttyACM5 gets it though it is a different port.
    QTest::newRow("a pattern slot takes the first port it matches")
        << QStringList {"A=ttyACM*", "B=ttyACM*", "C=ttyUSB0"}
        << QStringList {"started", "appear ttyACM7", "appear ttyUSB0", "appear ttyACM3", "gone ttyACM7", "appear ttyACM5"}
        << QStringList {"A waiting", "B waiting", "C waiting"};

    // Without slots, during a shift: the order the ports first took.
    QTest::newRow("no slots: a shift keeps the places")
        << QStringList() << QStringList {"started", "appear ttyUSB1", "appear ttyUSB0", "gone ttyUSB1", "appear ttyUSB2"}
        << QStringList {"ttyUSB1 empty", "ttyUSB0 waiting", "ttyUSB2 waiting"};
    // Compare the table for rows(), where a port that returns goes to the end: after "started" its
    // old place is waiting for it.
    QTest::newRow("no slots: plugged again, the same place")
        << QStringList() << QStringList {"started", "appear ttyUSB1", "appear ttyUSB0", "gone ttyUSB1", "appear ttyUSB1"}
        << QStringList {"ttyUSB1 waiting", "ttyUSB0 waiting"};
    // A second start removes the places that are empty at that moment, so ttyUSB0 moves up from
    // index 1 to 0.
    QTest::newRow("no slots: Start again lets the empty places go")
        << QStringList() << QStringList {"started", "appear ttyUSB1", "appear ttyUSB0", "gone ttyUSB1", "started"}
        << QStringList {"ttyUSB0 waiting"};
}

void tst_StationBoard::places()
{
    QFETCH(QStringList, jig);
    QFETCH(QStringList, events);
    QFETCH(QStringList, rows);
    StationBoard board;
    QAbstractItemModelTester tester(&board, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The slots are set before the first event, so the ports find their places as they appear.
    // slotsTakeThePortsPresent() covers the opposite order.
    board.setSlots(jigOf(jig));
    // Every row's index, as first taken: a place never moves.
    QHash<QString, int> indexes;
    for (const QString &event : events) {
        play(board, event);
        for (int i = 0; i < board.rowCount(); ++i) {
            const QString name = board.rows().at(i).name;
            // A name seen for the first time has no stored index and falls back on i, which
            // passes. "started" is excepted because it may remove empty rows and shift the others;
            // the indexes are then stored anew.
            QVERIFY2(indexes.value(name, i) == i || event == QLatin1String("started"), qPrintable(name + QLatin1Char(' ') + event));
            indexes.insert(name, i);
        }
    }
    QStringList drawn;
    for (const PortRow &row : board.rows())
        drawn << placeOf(row);
    QCOMPARE(drawn, rows);
    // The slots fill the first rows in the order of the jig, so a slot's index is also its row.
    // Without slots this loop does nothing.
    for (int i = 0; i < jig.size(); ++i) {
        QCOMPARE(board.slotIndex(jig.at(i).section(QLatin1Char('='), 0, 0)), i);
        QCOMPARE(board.index(i).data(StationBoard::NameRole).toString(), jig.at(i).section(QLatin1Char('='), 0, 0));
    }
}

void tst_StationBoard::slotsTakeThePortsPresent()
{
    // Slots set while ports are on the board (the window's Start): each present port moves into
    // its slot with what it shows; one outside them goes after the slots; the counts follow.
    StationBoard board;
    QAbstractItemModelTester tester(&board, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (const char *event : {"appear ttyUSB5", "appear ttyUSB1", "start ttyUSB1 4", "end ttyUSB1 failed"})
        play(board, QString::fromLatin1(event));
    // The row for ttyUSB1 goes from index 1 on the old board to slot 2 with its failure and error;
    // ttyUSB5, the first to appear, ends up behind both slots.
    board.setSlots(jigOf({"1=ttyUSB0", "2=ttyUSB1"}));
    QStringList drawn;
    for (const PortRow &row : board.rows())
        drawn << placeOf(row);
    // The inner parentheses keep the commas of the braced list from being read as further
    // arguments of the QCOMPARE macro.
    QCOMPARE(drawn, (QStringList {"1 empty", "2 FAILED error", "ttyUSB5 waiting apart"}));
    play(board, QStringLiteral("started"));
    // Start has cleared the counts, and the board still plugged in is run again without a new
    // "appear", so the slot's single pass comes from this run and not from before.
    play(board, QStringLiteral("start ttyUSB1 5"));
    play(board, QStringLiteral("end ttyUSB1 passed"));
    QCOMPARE(board.rows().at(1).slotPassed, 1);
    // The lookup by location still works after the move and leads to the row that now belongs to
    // the slot.
    QCOMPARE(board.row(location(QStringLiteral("ttyUSB1"))), &board.rows().at(1));
    // The line is cut at its triple spaces, and parts 1 to 3 are compared. Part 0 and whatever
    // follows the failures are left out of the comparison.
    QCOMPARE(StationTexts::shiftSummary(board).first().text(true).section(QStringLiteral("   "), 1, 3),
             QStringLiteral("Boards: 1   Passed: 1   Failed: 0"));
}

// A QCoreApplication is enough for the item model and for the event loop that updatesCoalesced()
// waits in, so this test runs without a display as well.
QTEST_GUILESS_MAIN(tst_StationBoard)
#include "tst_stationboard.moc"
