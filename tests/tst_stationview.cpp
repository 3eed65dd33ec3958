// The station's view: one line per event with the time and the port when the output is a log, one
// line per port and the totals redrawn in place on a terminal; English or Russian.

#include <QtTest>

#include "console/StationView.h"

namespace {

const QString Location = QStringLiteral("/dev/serial/by-id/usb-Velkora_Board_SN1-if00-port0");
const QString Name = QStringLiteral("usb-Velkora_Board_SN1-if00-port0");
const QString Other = QStringLiteral("/dev/ttyUSB1");

// Plays one passed run and one failed run through a view.
void playRuns(StationView &view)
{
    view.portAppeared(Location, Name, QStringLiteral("SN1"));
    view.portAppeared(Other, QStringLiteral("ttyUSB1"), QString());
    view.runStarted(Location, 1005);
    view.runStarted(Other, -1);
    view.stepStarted(Location, QStringLiteral("load"), QStringLiteral("Started loading the main program."));
    view.stepProgress(Location, 10, QStringLiteral("Progress:  10 %."));
    view.stepProgress(Location, 11, QString());
    view.runLine(Location, QStringLiteral("Finished loading the main program."));
    view.runEnded(Other, StationView::Result::Failed, QStringLiteral("synchronization"),
                  QStringLiteral("Synchronization error! Restart the controller."), 7700);
    view.runEnded(Location, StationView::Result::Passed, QString(), QString(), 25150);
}

} // namespace

class tst_StationView : public QObject
{
    Q_OBJECT
private slots:
    void logLines_data();
    void logLines();
    void terminalLines();
    void terminalKeepsOnlyPresentPorts();
    void elapsedText_data();
    void elapsedText();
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
        QStringLiteral("ttyUSB1 ОШИБКА на шаге synchronization за 7,7 с: Synchronization error! Restart the controller."),
        Name + QStringLiteral(" успешно за 25,2 с")};
}

void tst_StationView::logLines()
{
    QFETCH(bool, english);
    QFETCH(QStringList, texts);
    QString output;
    StationView view(english, false, [&output](const QString &text) { output += text; });
    playRuns(view);
    QStringList lines = output.split(QLatin1Char('\n'));
    QCOMPARE(lines.takeLast(), QString());
    QCOMPARE(lines.size(), texts.size());
    static const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    for (int i = 0; i < lines.size(); ++i) {
        QVERIFY2(time.match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
        QCOMPARE(lines.at(i).mid(24), texts.at(i));
    }
    QCOMPARE(view.passed(), 1);
    QCOMPARE(view.failed(), 1);
    QCOMPARE(view.running(), 0);
}

void tst_StationView::terminalLines()
{
    QString output;
    StationView view(true, true, [&output](const QString &text) { output += text; });
    view.setTerminalWidth(60);
    view.portAppeared(Location, Name, QStringLiteral("SN1"));
    view.portAppeared(Other, QStringLiteral("ttyUSB1"), QString());
    view.runStarted(Location, 1005);
    view.stepStarted(Location, QStringLiteral("load"), QStringLiteral("Started loading the main program."));
    view.stepProgress(Location, 45, QString());
    QStringList lines = view.lines();
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(0).startsWith(Name + QStringLiteral("  SN1 #1005  load 45%  ")), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(0).endsWith(QStringLiteral(" s")), qPrintable(lines.at(0)));
    // Columns as wide as their widest entry.
    const QString otherPort = QStringLiteral("ttyUSB1").leftJustified(Name.size()) + QStringLiteral("  ")
        + QStringLiteral("-").leftJustified(9) + QStringLiteral("  ");
    QCOMPARE(lines.at(1), otherPort + QStringLiteral("waiting"));
    QCOMPARE(lines.at(2), QStringLiteral("Passed: 0  Failed: 0  Running: 1"));

    view.runStarted(Other, -1);
    view.runEnded(Other, StationView::Result::Failed, QStringLiteral("synchronization"),
                  QStringLiteral("Synchronization error! Restart the controller."), 7700);
    view.runEnded(Location, StationView::Result::Passed, QString(), QString(), 25150);
    view.flush();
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

void tst_StationView::terminalKeepsOnlyPresentPorts()
{
    StationView view(false, true, [](const QString &) {});
    view.portAppeared(Location, Name, QString());
    view.runStarted(Location, -1);
    view.portGone(Location); // unplugged in the middle: shown until its run ends
    QCOMPARE(view.lines().size(), 2);
    view.runEnded(Location, StationView::Result::Failed, QStringLiteral("загрузка"), QStringLiteral("Ошибка"), 100);
    QCOMPARE(view.lines(), QStringList {QStringLiteral("Успешно: 0  С ошибкой: 1  Идёт: 0")});
    // Thousands of plug-ins later the view holds the totals, nothing more.
    for (int i = 0; i < 2000; ++i) {
        view.portAppeared(Location, Name, QString());
        view.runStarted(Location, i);
        view.runEnded(Location, StationView::Result::Passed, QString(), QString(), 10);
        view.portGone(Location);
    }
    QCOMPARE(view.lines(), QStringList {QStringLiteral("Успешно: 2000  С ошибкой: 1  Идёт: 0")});
}

void tst_StationView::elapsedText_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("text");
    QTest::newRow("english") << qint64(25150) << true << QStringLiteral("25.2 s");
    QTest::newRow("russian") << qint64(25150) << false << QStringLiteral("25,2 с");
    QTest::newRow("zero") << qint64(0) << true << QStringLiteral("0.0 s");
    QTest::newRow("long run") << qint64(3723400) << true << QStringLiteral("3723.4 s");
}

void tst_StationView::elapsedText()
{
    QFETCH(qint64, ms);
    QFETCH(bool, english);
    QFETCH(QString, text);
    QCOMPARE(StationView::elapsedText(ms, english), text);
}

QTEST_GUILESS_MAIN(tst_StationView)
#include "tst_stationview.moc"
