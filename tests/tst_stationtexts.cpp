// The words every front end of the station shows: the times and the states' names.

#include <QtTest>

#include "view/StationTexts.h"

class tst_StationTexts : public QObject
{
    Q_OBJECT
private slots:
    void elapsedText_data();
    void elapsedText();
    void stateNames();
    void placeStates_data();
    void placeStates();
};

void tst_StationTexts::elapsedText_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("seconds"); // a running run's
    QTest::newRow("english") << qint64(25150) << true << QStringLiteral("25.2 s") << QStringLiteral("25 s");
    QTest::newRow("russian") << qint64(25150) << false << QStringLiteral("25,2 с") << QStringLiteral("25 с");
    QTest::newRow("zero") << qint64(0) << true << QStringLiteral("0.0 s") << QStringLiteral("0 s");
    QTest::newRow("long run") << qint64(3723400) << true << QStringLiteral("3723.4 s") << QStringLiteral("3723 s");
    QTest::newRow("just under a second") << qint64(999) << true << QStringLiteral("1.0 s") << QStringLiteral("0 s");
}

void tst_StationTexts::elapsedText()
{
    QFETCH(qint64, ms);
    QFETCH(bool, english);
    QFETCH(QString, text);
    QFETCH(QString, seconds);
    QCOMPARE(StationTexts::elapsed(ms, english), text);
    QCOMPARE(StationTexts::wholeSeconds(ms, english), seconds);
}

void tst_StationTexts::stateNames()
{
    // One name per state and language, each its own; an ended row is named by its result.
    const auto rowIn = [](PortRow::Phase phase, RunResult result) {
        PortRow row;
        row.phase = phase;
        row.result = result;
        return row;
    };
    QVector<PortRow> rows {rowIn(PortRow::Phase::Waiting, RunResult::Failed),
                           rowIn(PortRow::Phase::Running, RunResult::Failed)};
    for (const RunResult result : {RunResult::Passed, RunResult::Failed, RunResult::PortHeld, RunResult::Interrupted})
        rows << rowIn(PortRow::Phase::Ended, result);
    QSet<QString> names;
    for (const PortRow &row : qAsConst(rows)) {
        for (const bool english : {true, false}) {
            const QString name = StationTexts::stateName(row, english);
            QVERIFY(!name.isEmpty());
            if (row.hasEnded())
                QCOMPARE(name, StationTexts::resultName(row.result, english));
            names.insert(name);
        }
    }
    QCOMPARE(names.size(), 12);
    QCOMPARE(StationTexts::stateName(rowIn(PortRow::Phase::Ended, RunResult::Failed), true), QStringLiteral("FAILED"));
    QCOMPARE(StationTexts::resultName(RunResult::PortHeld, false), QStringLiteral("занят другим процессом"));
}

void tst_StationTexts::placeStates_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("phase");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("russian");
    QTest::newRow("an empty place") << false << int(PortRow::Phase::Waiting) << true << "empty" << "пусто";
    QTest::newRow("empty before Start") << false << int(PortRow::Phase::Waiting) << false << "empty" << "пусто";
    QTest::newRow("a board waiting") << true << int(PortRow::Phase::Waiting) << true << "ready" << "готов";
    QTest::newRow("before Start") << true << int(PortRow::Phase::Waiting) << false << "waiting for Start" << "ожидает Старта";
    // Unplugged while it runs: the run's state until it ends.
    QTest::newRow("running, unplugged") << false << int(PortRow::Phase::Running) << true << "running" << "идёт";
}

void tst_StationTexts::placeStates()
{
    QFETCH(bool, present);
    QFETCH(int, phase);
    QFETCH(bool, active);
    QFETCH(QString, english);
    QFETCH(QString, russian);
    PortRow row;
    row.present = present;
    row.phase = PortRow::Phase(phase);
    QCOMPARE(StationTexts::placeState(row, active, true), english);
    QCOMPARE(StationTexts::placeState(row, active, false), russian);
    QCOMPARE(row.isEmpty(), english == QLatin1String("empty"));
    QCOMPARE(StationTexts::outsideSlots(false), QStringLiteral("вне гнёзд"));
}

QTEST_GUILESS_MAIN(tst_StationTexts)
#include "tst_stationtexts.moc"
