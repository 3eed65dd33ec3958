#include <QtTest>

#include "station/LabelQueue.h"
#include "station/LabelRule.h"

namespace {

PortEntry port(const QString &name)
{
    PortEntry entry;
    entry.portName = name;
    entry.systemLocation = QStringLiteral("/dev/") + name;
    return entry;
}

} // namespace

// The label's rule (the job's pattern, re-work) and the order in which boards and labels meet.
class tst_LabelQueue : public QObject
{
    Q_OBJECT
private slots:
    void rule_data();
    void rule();
    void badPattern();
    void order_data();
    void order();
    void refusedWaitsAgain();
};

void tst_LabelQueue::rule_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("scanned");
    QTest::addColumn<QString>("refusal"); // empty: taken

    const QString vk = QStringLiteral("VK-[0-9]{4}");
    QTest::newRow("match") << vk << "VK-0042" << "";
    QTest::newRow("reader's line end") << vk << " VK-0042\r\n" << "";
    // The whole label, not a part of it: a pattern without anchors still asks for all of it.
    QTest::newRow("longer") << vk << "VK-00421" << "The label \"VK-00421\" does not match the job's pattern VK-[0-9]{4}.";
    QTest::newRow("inside") << vk << "xVK-0042" << "The label \"xVK-0042\" does not match the job's pattern VK-[0-9]{4}.";
    QTest::newRow("case") << vk << "vk-0042" << "The label \"vk-0042\" does not match the job's pattern VK-[0-9]{4}.";
    QTest::newRow("empty") << vk << "\r\n" << "The label is empty: scan it again.";
    QTest::newRow("control character") << QStringLiteral(".*") << QStringLiteral("AB\x1d" "12")
                                       << "The label \"AB\x1d" "12\" holds a control character: check the reader's settings.";
    QTest::newRow("anything") << QStringLiteral(".+") << "Серия 7 / №12" << "";
}

void tst_LabelQueue::rule()
{
    QFETCH(QString, pattern);
    QFETCH(QString, scanned);
    QFETCH(QString, refusal);
    QVERIFY(LabelRule::checkPattern(pattern).isEmpty());
    const LabelRule rule(pattern, false);
    QVERIFY(rule.isAsked());
    QCOMPARE(rule.check(LabelRule::cleaned(scanned)).text(true), refusal);
}

void tst_LabelQueue::badPattern()
{
    const RunMessage refusal = LabelRule::checkPattern(QStringLiteral("VK-(0"));
    QVERIFY(refusal.text(true).startsWith(QStringLiteral("the label's pattern \"VK-(0\" is not a regular expression")));
    QVERIFY(!refusal.text(false).isEmpty());
    QVERIFY(!LabelRule().isAsked());
    // Re-work: a passed board's label is refused unless the job allows it.
    QVERIFY(!LabelRule(QStringLiteral(".+"), false).passedBefore(QStringLiteral("A")).isEmpty());
    QVERIFY(LabelRule(QStringLiteral(".+"), true).passedBefore(QStringLiteral("A")).isEmpty());
}

void tst_LabelQueue::order_data()
{
    // Steps: "+A" a board A plugged, "A" its port gone, "=L" a label scanned for no board in
    // particular, "=L@A" for board A. expected: board:label pairs as they went into a check, in order.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("checked");
    QTest::addColumn<QStringList>("waiting");

    QTest::newRow("plug, then scan") << QStringList {"+A", "=L1"} << QStringList {"A:L1"} << QStringList {};
    QTest::newRow("scan, then plug") << QStringList {"=L1", "+A"} << QStringList {"A:L1"} << QStringList {};
    QTest::newRow("in the order plugged") << QStringList {"+A", "+B", "=L1", "=L2"} << QStringList {"A:L1", "B:L2"}
                                          << QStringList {};
    QTest::newRow("labels ahead, in order") << QStringList {"=L1", "=L2", "+B", "+A"} << QStringList {"B:L1", "A:L2"}
                                            << QStringList {};
    QTest::newRow("to the slot that asks") << QStringList {"+A", "+B", "=L1@B", "=L2"} << QStringList {"B:L1", "A:L2"}
                                           << QStringList {};
    QTest::newRow("a slot being checked passes it on") << QStringList {"+A", "+B", "=L1@A", "=L2@A"}
                                                       << QStringList {"A:L1", "B:L2"} << QStringList {};
    QTest::newRow("gone before its label") << QStringList {"+A", "+B", "-A", "=L1"} << QStringList {"B:L1"} << QStringList {};
    QTest::newRow("more boards than labels") << QStringList {"+A", "+B", "+C", "=L1"} << QStringList {"A:L1"}
                                             << QStringList {"/dev/B", "/dev/C"};
}

void tst_LabelQueue::order()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, checked);
    QFETCH(QStringList, waiting);
    LabelQueue queue;
    QStringList seen;
    for (const QString &step : steps) {
        if (step.startsWith(QLatin1Char('+'))) {
            const std::optional<QString> ahead = queue.add(port(step.mid(1)));
            if (ahead)
                seen << step.mid(1) + QLatin1Char(':') + *ahead;
        } else if (step.startsWith(QLatin1Char('-'))) {
            queue.remove(port(step.mid(1)).systemLocation);
        } else {
            const QStringList parts = step.mid(1).split(QLatin1Char('@'));
            const QString location = parts.size() > 1 ? port(parts.at(1)).systemLocation : QString();
            const std::optional<PortEntry> board = queue.give(parts.at(0), location);
            if (board)
                seen << board->portName + QLatin1Char(':') + parts.at(0);
        }
    }
    QCOMPARE(seen, checked);
    QCOMPARE(queue.waiting(), waiting);
    for (const QString &pair : checked) {
        const QString label = pair.section(QLatin1Char(':'), 1);
        QVERIFY(queue.holds(label));
        QCOMPARE(queue.checkedWith(label)->portName, pair.section(QLatin1Char(':'), 0, 0));
    }
}

void tst_LabelQueue::refusedWaitsAgain()
{
    LabelQueue queue;
    queue.add(port(QStringLiteral("A")));
    queue.add(port(QStringLiteral("B")));
    QCOMPARE(queue.give(QStringLiteral("L1"))->portName, QStringLiteral("A"));
    // Refused by the record: A waits again, first in line still; its label is free.
    QVERIFY(!queue.refuse(QStringLiteral("/dev/A")));
    QVERIFY(!queue.holds(QStringLiteral("L1")));
    QCOMPARE(queue.waiting(), QStringList({QStringLiteral("/dev/A"), QStringLiteral("/dev/B")}));
    QCOMPARE(queue.give(QStringLiteral("L2"))->portName, QStringLiteral("A"));
    // Taken: A leaves the queue; the station stays busy while B waits.
    queue.take(QStringLiteral("/dev/A"));
    QVERIFY(!queue.contains(QStringLiteral("/dev/A")));
    QVERIFY(!queue.isEmpty());
    // A label scanned while the only waiting boards were being checked is taken on a refusal.
    queue.give(QStringLiteral("L3"));
    QVERIFY(!queue.give(QStringLiteral("L4")));
    QCOMPARE(queue.refuse(QStringLiteral("/dev/B")), std::optional<QString>(QStringLiteral("L4")));
    QCOMPARE(queue.checkedWith(QStringLiteral("L4"))->portName, QStringLiteral("B"));
    queue.clear();
    QVERIFY(queue.isEmpty());
    QVERIFY(queue.ahead().isEmpty());
}

QTEST_GUILESS_MAIN(tst_LabelQueue)
#include "tst_labelqueue.moc"
