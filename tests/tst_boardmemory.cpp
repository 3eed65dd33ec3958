/*
 * Checks flash and RAM behaviour through BoardMemory's own calls: what programming and erasing do
 * to flash bytes, which address ranges are accepted, and how an image moves between a file and
 * flash. Each test run builds a new BoardMemory, so no result depends on what another test wrote.
 * The range checks come from a table that one test body reads row by row.
 */
#include "board/BoardMemory.h"

#include "target/RamLoaderProtocol.h"
#include "target/RomBootloaderProtocol.h"

#include <QtTest>

class tst_BoardMemory : public QObject
{
    Q_OBJECT

private slots:
    void norProgramming();
    void ranges_data();
    void ranges();
    void flashFileRoundTrip();
    void flashFileTooLarge();
};

void tst_BoardMemory::norProgramming()
{
    BoardMemory memory;
    const quint32 base = RamLoaderProtocol::FlashBase;
    // A new memory must already read as erased, FF in each byte, before anything is programmed.
    QCOMPARE(memory.readFlash(base, 4), QByteArray(4, char(0xFF)));

    QVERIFY(memory.programFlash(base, QByteArray::fromHex("f00f5aff")));
    QCOMPARE(memory.readFlash(base, 4), QByteArray::fromHex("f00f5aff"));
    // Programming again without an erase can only clear bits: old AND new.
    QVERIFY(memory.programFlash(base, QByteArray::fromHex("0ff0ffa5")));
    // f0 AND 0f gives 00, 5a AND ff keeps 5a, and ff AND a5 gives a5. A plain overwrite would read
    // back 0ff0ffa5.
    QCOMPARE(memory.readFlash(base, 4), QByteArray::fromHex("00005aa5"));

    memory.eraseFlash();
    QCOMPARE(memory.flash(), QByteArray(RamLoaderProtocol::FlashSize, char(0xFF)));
}

void tst_BoardMemory::ranges_data()
{
    QTest::addColumn<bool>("flash");
    QTest::addColumn<quint32>("address");
    QTest::addColumn<quint32>("count");
    QTest::addColumn<bool>("valid");

    const quint32 ram = RomBootloaderProtocol::RamBase;
    const quint32 flash = RamLoaderProtocol::FlashBase;
    QTest::newRow("ram start") << false << ram << 8u << true;
    QTest::newRow("ram whole") << false << ram << RomBootloaderProtocol::RamSize << true;
    QTest::newRow("ram last byte") << false << ram + 0x7FFF << 1u << true;
    // Offsets 0x7FF9 to 0x8000 are asked for, so only the last of the eight bytes lies outside.
    QTest::newRow("ram one past") << false << ram + 0x7FF9 << 8u << false;
    QTest::newRow("ram below") << false << ram - 1 << 1u << false;
    // In 32 bits, 8 + 0xFFFFFFFF wraps to 7, so a check that only compares address + count with
    // the end would accept this row.
    QTest::newRow("ram count wraps") << false << ram + 8 << 0xFFFFFFFFu << false;
    QTest::newRow("flash last block") << true << flash + 0x1FF00 << 256u << true;
    QTest::newRow("flash past end") << true << flash + 0x1FF01 << 256u << false;
    QTest::newRow("flash in ram") << true << ram << 8u << false;
}

void tst_BoardMemory::ranges()
{
    QFETCH(bool, flash);
    QFETCH(quint32, address);
    QFETCH(quint32, count);
    QFETCH(bool, valid);

    BoardMemory memory;
    if (flash) {
        QCOMPARE(BoardMemory::flashRangeValid(address, count), valid);
        // An empty result stands for a refused read. This works because no row asks for zero
        // bytes.
        QCOMPARE(memory.readFlash(address, count).isEmpty(), !valid);
    } else {
        QCOMPARE(BoardMemory::ramRangeValid(address, count), valid);
        QCOMPARE(memory.readRam(address, count).isEmpty(), !valid);
    }
}

void tst_BoardMemory::flashFileRoundTrip()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray head = QByteArray::fromHex("0102030405") + QByteArray(1000, char(0x5A));
    QFile file(dir.filePath(QStringLiteral("in.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(head);
    file.close();

    BoardMemory memory;
    QString error;
    QVERIFY(memory.loadFlash(file.fileName(), &error));
    QVERIFY(memory.dumpFlash(dir.filePath(QStringLiteral("out.bin")), &error));
    QFile out(dir.filePath(QStringLiteral("out.bin")));
    QVERIFY(out.open(QIODevice::ReadOnly));
    // A short image leaves the rest of the flash erased.
    QCOMPARE(out.readAll(), head + QByteArray(RamLoaderProtocol::FlashSize - head.size(), char(0xFF)));

    QVERIFY(!memory.loadFlash(dir.filePath(QStringLiteral("missing.bin")), &error));
    QVERIFY(error.contains(QLatin1String("missing.bin")));
}

void tst_BoardMemory::flashFileTooLarge()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("big.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // One byte over the limit, and all zeros, so a partly copied image would show against the
    // erased FF bytes.
    file.write(QByteArray(RamLoaderProtocol::FlashSize + 1, char(0)));
    file.close();
    BoardMemory memory;
    QString error;
    QVERIFY(!memory.loadFlash(file.fileName(), &error));
    QCOMPARE(memory.flash(), QByteArray(RamLoaderProtocol::FlashSize, char(0xFF)));
}

QTEST_GUILESS_MAIN(tst_BoardMemory)
#include "tst_boardmemory.moc"
