#include "board/FaultSet.h"

#include <QtTest>

class tst_FaultSet : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void repeatedFaults();
    void everyFaultInHelp();
};

void tst_FaultSet::parse_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("fault");
    QTest::addColumn<qint64>("argument");
    QTest::addColumn<qint64>("durationMs"); // -1 for a fault that does not last

    QTest::newRow("plain") << "no-prompt" << true << int(FaultSet::NoPrompt) << qint64(0) << qint64(-1);
    QTest::newRow("decimal argument") << "bad-checksum:12" << true << int(FaultSet::BadChecksum) << qint64(12) << qint64(-1);
    QTest::newRow("hex argument") << "bad-flash-byte:0x1ff" << true << int(FaultSet::BadFlashByte) << qint64(0x1FF) << qint64(-1);
    QTest::newRow("last flash offset") << "bad-flash-byte:0x1ffff" << true << int(FaultSet::BadFlashByte) << qint64(0x1FFFF) << qint64(-1);
    QTest::newRow("flash offset past the end") << "bad-flash-byte:0x20000" << false << 0 << qint64(0) << qint64(-1);
    QTest::newRow("missing argument") << "ram-readback" << false << 0 << qint64(0) << qint64(-1);
    QTest::newRow("empty argument") << "port-gone:" << false << 0 << qint64(0) << qint64(-1);
    QTest::newRow("unexpected argument") << "stray-byte:3" << false << 0 << qint64(0) << qint64(-1);
    QTest::newRow("negative") << "bad-checksum:-1" << false << 0 << qint64(0) << qint64(-1);
    QTest::newRow("silent from zero") << "silent-from:0" << false << 0 << qint64(0) << qint64(-1);
    QTest::newRow("trailing byte") << "trailing-byte:3" << true << int(FaultSet::TrailingByte) << qint64(3) << qint64(-1);
    QTest::newRow("trailing byte after command zero") << "trailing-byte:0" << false << 0 << qint64(0) << qint64(-1);
    QTest::newRow("not a number") << "silent-from:ten" << false << 0 << qint64(0) << qint64(-1);
    QTest::newRow("unknown") << "bad-weather" << false << 0 << qint64(0) << qint64(-1);
    QTest::newRow("bad prompt") << "bad-prompt" << true << int(FaultSet::BadPrompt) << qint64(0) << qint64(-1);
    QTest::newRow("read late") << "read-late:2:300" << true << int(FaultSet::ReadLate) << qint64(2) << qint64(300);
    QTest::newRow("read late, hex command") << "read-late:0x10:1" << true << int(FaultSet::ReadLate) << qint64(16)
                                            << qint64(1);
    QTest::newRow("read late without duration") << "read-late:2" << false << 0 << qint64(0) << qint64(-1);
    QTest::newRow("read late, empty duration") << "read-late:2:" << false << 0 << qint64(0) << qint64(-1);
    QTest::newRow("read late for no time") << "read-late:2:0" << false << 0 << qint64(0) << qint64(-1);
    QTest::newRow("read late past a minute") << "read-late:2:60001" << false << 0 << qint64(0) << qint64(-1);
    QTest::newRow("read late before command one") << "read-late:0:10" << false << 0 << qint64(0) << qint64(-1);
    QTest::newRow("duration on a fault that does not last") << "bad-checksum:1:10" << false << 0 << qint64(0)
                                                             << qint64(-1);
    QTest::newRow("case matters") << "No-Prompt" << false << 0 << qint64(0) << qint64(-1);
}

void tst_FaultSet::parse()
{
    QFETCH(QString, entry);
    QFETCH(bool, accepted);
    QFETCH(int, fault);
    QFETCH(qint64, argument);
    QFETCH(qint64, durationMs);

    FaultSet faults;
    QString error;
    QCOMPARE(faults.add(entry, &error), accepted);
    if (!accepted) {
        QVERIFY(!error.isEmpty());
        QVERIFY(faults.entries().isEmpty());
        return;
    }
    QVERIFY(faults.has(FaultSet::Fault(fault)));
    QVERIFY(faults.hits(FaultSet::Fault(fault), argument));
    QCOMPARE(faults.smallestArgument(FaultSet::Fault(fault)), argument);
    QCOMPARE(faults.durationMs(FaultSet::Fault(fault), argument), durationMs);
}

void tst_FaultSet::repeatedFaults()
{
    FaultSet faults;
    QString error;
    QVERIFY(faults.add(QStringLiteral("bad-checksum:7"), &error));
    QVERIFY(faults.add(QStringLiteral("bad-checksum:2"), &error));
    QVERIFY(faults.add(QStringLiteral("bad-identity"), &error));
    QVERIFY(faults.hits(FaultSet::BadChecksum, 7));
    QVERIFY(faults.hits(FaultSet::BadChecksum, 2));
    QVERIFY(!faults.hits(FaultSet::BadChecksum, 3));
    QCOMPARE(faults.smallestArgument(FaultSet::BadChecksum), qint64(2));
    QCOMPARE(faults.smallestArgument(FaultSet::PortGone), qint64(-1));
    QVERIFY(faults.has(FaultSet::BadIdentity));
    QVERIFY(!faults.has(FaultSet::NoPrompt));
    // Each command held back keeps its own duration.
    QVERIFY(faults.add(QStringLiteral("read-late:9:40"), &error));
    QVERIFY(faults.add(QStringLiteral("read-late:2:300"), &error));
    QCOMPARE(faults.durationMs(FaultSet::ReadLate, 2), qint64(300));
    QCOMPARE(faults.durationMs(FaultSet::ReadLate, 9), qint64(40));
    QCOMPARE(faults.durationMs(FaultSet::ReadLate, 3), qint64(-1));
}

void tst_FaultSet::everyFaultInHelp()
{
    const QString help = FaultSet::helpText();
    for (int i = 0; i < FaultSet::FaultCount; ++i) {
        const QString name = FaultSet::name(FaultSet::Fault(i));
        QVERIFY2(help.contains(name + (FaultSet::takesArgument(FaultSet::Fault(i)) ? QStringLiteral(":") : QStringLiteral(" "))),
                 qPrintable(name));
        if (FaultSet::takesDuration(FaultSet::Fault(i)))
            QVERIFY2(help.contains(name + QStringLiteral(":K:MS")), qPrintable(name));
    }
}

QTEST_GUILESS_MAIN(tst_FaultSet)
#include "tst_faultset.moc"
