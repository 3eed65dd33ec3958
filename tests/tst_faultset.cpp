/*
 * Feeds fault entries, written as text, to FaultSet and checks what it then reports. A table pairs
 * each entry with acceptance, fault and first number, and parse() adds it to a fresh set, so rows
 * cannot affect one another. Two further tests cover several entries in one set, and the help
 * text, which has to mention each value below FaultCount.
 */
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
    // Rejected rows carry 0 for fault and argument as filler: parse() returns before it looks at
    // them.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("fault");
    QTest::addColumn<qint64>("argument");

    QTest::newRow("plain") << "no-prompt" << true << int(FaultSet::NoPrompt) << qint64(0);
    QTest::newRow("decimal argument") << "bad-checksum:12" << true << int(FaultSet::BadChecksum) << qint64(12);
    QTest::newRow("hex argument") << "bad-flash-byte:0x1ff" << true << int(FaultSet::BadFlashByte) << qint64(0x1FF);
    // Offsets count from zero, so in a flash of 0x20000 bytes 0x1ffff is the last one accepted and
    // 0x20000, in the next row, the first refused.
    QTest::newRow("last flash offset") << "bad-flash-byte:0x1ffff" << true << int(FaultSet::BadFlashByte) << qint64(0x1FFFF);
    QTest::newRow("flash offset past the end") << "bad-flash-byte:0x20000" << false << 0 << qint64(0);
    QTest::newRow("missing argument") << "ram-readback" << false << 0 << qint64(0);
    QTest::newRow("empty argument") << "port-gone:" << false << 0 << qint64(0);
    QTest::newRow("unexpected argument") << "stray-byte:3" << false << 0 << qint64(0);
    QTest::newRow("negative") << "bad-checksum:-1" << false << 0 << qint64(0);
    QTest::newRow("silent from zero") << "silent-from:0" << false << 0 << qint64(0);
    QTest::newRow("trailing byte") << "trailing-byte:3" << true << int(FaultSet::TrailingByte) << qint64(3);
    QTest::newRow("trailing byte after command zero") << "trailing-byte:0" << false << 0 << qint64(0);
    // The argument column holds the first number, 2; parse() takes the 300 from the entry's own
    // text.
    QTest::newRow("output held") << "hold-output:2:300" << true << int(FaultSet::HoldOutput) << qint64(2);
    QTest::newRow("output held without its duration") << "hold-output:2" << false << 0 << qint64(0);
    QTest::newRow("output held for a bad duration") << "hold-output:2:soon" << false << 0 << qint64(0);
    QTest::newRow("output held before the first command") << "hold-output:1:300" << false << 0 << qint64(0);
    QTest::newRow("bad prompt") << "bad-prompt" << true << int(FaultSet::BadPrompt) << qint64(0);
    QTest::newRow("read late") << "read-late:2:300" << true << int(FaultSet::ReadLate) << qint64(2);
    QTest::newRow("read late, first command") << "read-late:1:5" << true << int(FaultSet::ReadLate) << qint64(1);
    QTest::newRow("read late without its duration") << "read-late:2" << false << 0 << qint64(0);
    QTest::newRow("read late before command one") << "read-late:0:10" << false << 0 << qint64(0);
    // The third field is a byte count here, not a time, yet parse() expects durationMs() to return
    // it too: 3 for this row.
    QTest::newRow("noise") << "noise:40:3" << true << int(FaultSet::Noise) << qint64(40);
    QTest::newRow("noise without its count") << "noise:40" << false << 0 << qint64(0);
    QTest::newRow("noise of no bytes") << "noise:40:0" << false << 0 << qint64(0);
    QTest::newRow("noise of too many bytes") << "noise:40:4097" << false << 0 << qint64(0);
    QTest::newRow("spoiled address ack") << "spoiled-address-ack:3" << true << int(FaultSet::SpoiledAddressAck) << qint64(3);
    QTest::newRow("spoiled address ack, command zero") << "spoiled-address-ack:0" << false << 0 << qint64(0);
    QTest::newRow("refused address") << "refuse-address:0x10000:2" << true << int(FaultSet::RefuseAddress) << qint64(0x10000);
    QTest::newRow("refused address without its count") << "refuse-address:0x10000" << false << 0 << qint64(0);
    QTest::newRow("refused address past the flash") << "refuse-address:0x20000:1" << false << 0 << qint64(0);
        QTest::newRow("duration on a fault that does not last") << "bad-checksum:1:10" << false << 0 << qint64(0);
    QTest::newRow("not a number") << "silent-from:ten" << false << 0 << qint64(0);
    QTest::newRow("unknown") << "bad-weather" << false << 0 << qint64(0);
    QTest::newRow("case matters") << "No-Prompt" << false << 0 << qint64(0);
}

void tst_FaultSet::parse()
{
    QFETCH(QString, entry);
    QFETCH(bool, accepted);
    QFETCH(int, fault);
    QFETCH(qint64, argument);

    FaultSet faults;
    QString error;
    QCOMPARE(faults.add(entry, &error), accepted);
    // A refused entry has to explain itself in error and leave the set empty, not half filled.
    if (!accepted) {
        QVERIFY(!error.isEmpty());
        QVERIFY(faults.entries().isEmpty());
        return;
    }
    QVERIFY(faults.has(FaultSet::Fault(fault)));
    // Faults without an argument are stored under 0, so "no-prompt" must be hit at 0 and report 0
    // as its smallest.
    QVERIFY(faults.hits(FaultSet::Fault(fault), argument));
    QCOMPARE(faults.smallestArgument(FaultSet::Fault(fault)), argument);
    // Looks for the second colon. In "hold-output:2:300" the first is at 11 and the second at 13,
    // so "300" is expected. In "no-prompt" the inner search gives -1, the outer one starts at 0
    // and finds none, so -1 is expected. toLongLong() reads decimal, so the rows' second numbers
    // must be decimal.
    const int colon = entry.indexOf(QLatin1Char(':'), entry.indexOf(QLatin1Char(':')) + 1);
    QCOMPARE(faults.durationMs(FaultSet::Fault(fault), argument),
             colon < 0 ? qint64(-1) : entry.mid(colon + 1).toLongLong());
}

void tst_FaultSet::repeatedFaults()
{
    FaultSet faults;
    QString error;
    // The larger number goes in first, so a smallestArgument() that merely returned the first
    // entry would fail below.
    QVERIFY(faults.add(QStringLiteral("bad-checksum:7"), &error));
    QVERIFY(faults.add(QStringLiteral("bad-checksum:2"), &error));
    QVERIFY(faults.add(QStringLiteral("bad-identity"), &error));
    QVERIFY(faults.hits(FaultSet::BadChecksum, 7));
    QVERIFY(faults.hits(FaultSet::BadChecksum, 2));
    QVERIFY(!faults.hits(FaultSet::BadChecksum, 3));
    QCOMPARE(faults.smallestArgument(FaultSet::BadChecksum), qint64(2));
    // -1 stands for a fault that was not added, which keeps it apart from a stored 0.
    QCOMPARE(faults.smallestArgument(FaultSet::PortGone), qint64(-1));
    QVERIFY(faults.has(FaultSet::BadIdentity));
    QVERIFY(!faults.has(FaultSet::NoPrompt));
}

void tst_FaultSet::everyFaultInHelp()
{
    const QString help = FaultSet::helpText();
    // The character after the name matters: a colon shows that the help mentions the argument, and
    // a space stops a longer name with the same beginning from passing for this one.
    for (int i = 0; i < FaultSet::FaultCount; ++i) {
        const QString name = FaultSet::name(FaultSet::Fault(i));
        QVERIFY2(help.contains(name + (FaultSet::takesArgument(FaultSet::Fault(i)) ? QStringLiteral(":") : QStringLiteral(" "))),
                 qPrintable(name));
    }
}

QTEST_GUILESS_MAIN(tst_FaultSet)
#include "tst_faultset.moc"
