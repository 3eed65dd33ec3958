/*
 * Checks protocol frames, little-endian conversion, the block checksum and wire-time arithmetic by
 * calling the functions directly, with no device or event loop. Qt Test pairs a slot with the one
 * of the same name plus _data and runs it once per row, so column names and types must match the
 * QFETCH calls. The slots share no state and can run alone.
 */
#include <QtTest>

#include "target/RamLoaderProtocol.h"
#include "target/RomBootloaderProtocol.h"
#include "target/WireFormat.h"

// The frames both peers build, checked against hand-written bytes.
class tst_WireFormat : public QObject
{
    Q_OBJECT
private slots:
    void frames_data();
    void frames();
    void littleEndianRoundTrip();
    void blockChecksum_data();
    void blockChecksum();
    void wireTime();
};

void tst_WireFormat::frames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");
    // The rate goes out low byte first: 115200 is 0x0001C200, so 00 c2 01 00 follows the command
    // byte 42.
    QTest::newRow("rate x8") << RomBootloaderProtocol::baudRateCommand(115200) << QByteArray::fromHex("4200c20100");
    QTest::newRow("rate x1") << RomBootloaderProtocol::baudRateCommand(14400) << QByteArray::fromHex("4240380000");
    QTest::newRow("rate x16") << RomBootloaderProtocol::baudRateCommand(230400) << QByteArray::fromHex("4200840300");
    // The first argument is an offset that the frame carries added to 0x20000000: 0x100 becomes
    // 0x20000100, sent as 00 01 00 20.
    QTest::newRow("load") << RomBootloaderProtocol::loadCommand(0x100, 0x640) << QByteArray::fromHex("4c0001002040060000");
    QTest::newRow("read block 32") << RomBootloaderProtocol::readCommand(0x100, 8) << QByteArray::fromHex("590001002008000000");
    QTest::newRow("run") << RomBootloaderProtocol::runCommand(0x40) << QByteArray::fromHex("5240000020");
    QTest::newRow("prompt") << RomBootloaderProtocol::prompt() << QByteArray::fromHex("0d0a3e");
    QTest::newRow("address") << RamLoaderProtocol::addressCommand(RamLoaderProtocol::FlashBase) << QByteArray::fromHex("4100000008");
    QTest::newRow("erase report") << RamLoaderProtocol::expectedEraseReport() << QByteArray::fromHex("4500000208ffffffff");
    QTest::newRow("identity") << RamLoaderProtocol::identity() << QByteArray::fromHex("31393836424f4f5455415254");
}

void tst_WireFormat::frames()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
}

void tst_WireFormat::littleEndianRoundTrip()
{
    const QByteArray bytes = WireFormat::le32(0x08020000);
    QCOMPARE(bytes, QByteArray::fromHex("00000208"));
    QCOMPARE(WireFormat::readLe32(bytes, 0), 0x08020000u);
    QCOMPARE(WireFormat::readLe32(QByteArray::fromHex("ffffffff"), 0), 0xFFFFFFFFu);
}

void tst_WireFormat::blockChecksum_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("sum");
    // The sum keeps only its low eight bits: 6 + 253 x 255 = 64521, and 64521 mod 256 = 9.
    QTest::newRow("01 02 03 then FF") << (QByteArray::fromHex("010203") + QByteArray(253, char(0xFF))) << 9;
    QTest::newRow("all FF") << QByteArray(256, char(0xFF)) << 0;
    QTest::newRow("all 80") << QByteArray(256, char(0x80)) << 0;
}

void tst_WireFormat::blockChecksum()
{
    QFETCH(QByteArray, data);
    QFETCH(int, sum);
    QCOMPARE(int(RamLoaderProtocol::blockChecksum(data)), sum);
    const QByteArray frame = RamLoaderProtocol::blockFrame(data);
    // A failed QCOMPARE leaves the slot, so at(0) is never reached on an empty frame.
    QCOMPARE(frame.size(), RamLoaderProtocol::BlockFrameLength);
    QCOMPARE(frame.at(0), 'P');
}

void tst_WireFormat::wireTime()
{
    // Ten bits go on the line per byte: 150 / 9600 s is 15625 us, and the millisecond form gives
    // 16, not a truncated 15.
    QCOMPARE(WireFormat::wireTimeUs(15, 9600), qint64(15625));
    QCOMPARE(WireFormat::wireTimeMs(15, 9600), qint64(16));
    QCOMPARE(WireFormat::wireTimeMs(0, 9600), qint64(0));
    // A zero rate yields zero instead of a division by zero.
    QCOMPARE(WireFormat::wireTimeUs(1, 0), qint64(0));
}

QTEST_APPLESS_MAIN(tst_WireFormat)
#include "tst_wireformat.moc"
