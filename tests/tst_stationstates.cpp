// A station's card from its latest runs: running, idle for how long, or stuck, and its slots.
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include "web/StationStates.h"

namespace {

const QDateTime Now = QDateTime(QDate(2027, 1, 5), QTime(12, 0), Qt::UTC);

// A run of line-1 on port that started minutesAgo and took a minute (none: unfinished).
RecordedRun run(const QString &port, double minutesAgo, const QString &result)
{
    RecordedRun made;
    made.host = QStringLiteral("line-1");
    made.portName = port;
    made.startedAt = Now.addMSecs(qint64(-minutesAgo * 60000));
    made.result = result;
    if (result != QLatin1String("unfinished"))
        made.endedAt = made.startedAt.addSecs(60);
    if (result == QLatin1String("failed"))
        made.failureStep = QStringLiteral("erase");
    return made;
}

} // namespace

Q_DECLARE_METATYPE(QVector<RecordedRun>)

class tst_StationStates : public QObject
{
    Q_OBJECT

private slots:
    void state_data();
    void state();
    void slotsKeepTheirLatest();
};

void tst_StationStates::state_data()
{
    QTest::addColumn<QVector<RecordedRun>>("newestFirst");
    QTest::addColumn<QString>("state");
    QTest::addColumn<qint64>("idleMs");
    const auto passed = [](const QString &port, double ago) { return run(port, ago, QStringLiteral("passed")); };
    const auto failed = [](const QString &port, double ago) { return run(port, ago, QStringLiteral("failed")); };
    const auto open = [](const QString &port, double ago) { return run(port, ago, QStringLiteral("unfinished")); };
    QTest::newRow("a run ended a minute ago") << QVector<RecordedRun> {passed("a", 2)} << "running" << qint64(60000);
    QTest::newRow("the last ended 30 minutes ago") << QVector<RecordedRun> {passed("a", 31), passed("b", 40)} << "idle"
                                                   << qint64(30 * 60000);
    QTest::newRow("a run begun, not ended yet") << QVector<RecordedRun> {open("a", 1), passed("b", 31)} << "running" << qint64(-1);
    QTest::newRow("a run begun 15 minutes ago never ended") << QVector<RecordedRun> {open("a", 15), passed("b", 31)}
                                                            << "stuck" << qint64(-1);
    // An unfinished run older than the last end is one the station left behind, not one running.
    QTest::newRow("an old run left unfinished") << QVector<RecordedRun> {passed("b", 31), open("a", 60)} << "idle"
                                                << qint64(30 * 60000);
    QTest::newRow("the last five failed") << QVector<RecordedRun> {failed("a", 1), failed("b", 2), failed("a", 3),
                                                                    failed("b", 4), failed("a", 5), passed("a", 6)}
                                          << "stuck" << qint64(0);
    QTest::newRow("four failed, then a pass") << QVector<RecordedRun> {failed("a", 1.5), failed("b", 2), failed("a", 3),
                                                                        failed("b", 4), passed("a", 5)}
                                              << "running" << qint64(30000);
}

void tst_StationStates::state()
{
    QFETCH(QVector<RecordedRun>, newestFirst);
    QFETCH(QString, state);
    QFETCH(qint64, idleMs);
    StationStates states(Now);
    for (const RecordedRun &run : newestFirst)
        states.add(run);
    const QJsonArray stations = states.toJson().value(QStringLiteral("stations")).toArray();
    QCOMPARE(stations.size(), 1);
    const QJsonObject card = stations.first().toObject();
    QCOMPARE(card.value(QStringLiteral("state")).toString(), state);
    if (idleMs != 0)
        QCOMPARE(qint64(card.value(QStringLiteral("idleMs")).toDouble()), idleMs);
}

// Each slot shows its newest run and counts every run it had.
void tst_StationStates::slotsKeepTheirLatest()
{
    StationStates states(Now);
    for (const RecordedRun &made : {run("b", 1, "failed"), run("a", 2, "passed"), run("b", 3, "passed"), run("a", 4, "failed")})
        states.add(made);
    const QJsonArray slotList = states.toJson().value(QStringLiteral("stations")).toArray().first().toObject()
                                    .value(QStringLiteral("slots")).toArray();
    QCOMPARE(slotList.size(), 2);
    const QJsonObject a = slotList.at(0).toObject();
    const QJsonObject b = slotList.at(1).toObject();
    QCOMPARE(a.value(QStringLiteral("port")).toString(), QStringLiteral("a"));
    QCOMPARE(a.value(QStringLiteral("result")).toString(), QStringLiteral("passed"));
    QCOMPARE(b.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    QCOMPARE(b.value(QStringLiteral("failureStep")).toString(), QStringLiteral("erase"));
    QCOMPARE(a.value(QStringLiteral("passed")).toInt(), 1);
    QCOMPARE(a.value(QStringLiteral("failed")).toInt(), 1);
}

QTEST_APPLESS_MAIN(tst_StationStates)

#include "tst_stationstates.moc"
