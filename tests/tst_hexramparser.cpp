/*
 * Writes small Intel HEX files, reads them with HEXRAMParser and compares the resulting 32 KiB
 * image and its measurements. The rows join the writer's records into a file content, which
 * readFile stores in the temporary directory and hands to a new parser. Accepted rows check image,
 * start offset, used length and used data, while refused rows check the return value and that the
 * image is still filled with 0xFF. Except for one row the contents have no end-of-file record, so
 * a file that simply ends is accepted as well.
 */
#include <QtTest>

#include "hex/HEXRAMParser.h"
#include "hex/IntelHexWriter.h"

namespace {

const int RamSize = 0x8000;

using Hex = IntelHexWriter;

// Gives the upper 16 bits of the addresses that follow: 0x2000 places them from 0x20000000 on, the
// start of the window.
QByteArray linear(int upper)
{
    return Hex::extendedLinearAddress(quint16(upper));
}

// Data records of 16 bytes from a 16-bit address on; for no bytes one record of count 0.
QByteArray data(int address, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return Hex::record(Hex::Data, quint16(address), QByteArray());
    return Hex::dataRecords(quint16(address), bytes);
}

// n bytes none of which is 0xFF.
QByteArray pattern(int n)
{
    // The remainder modulo 255 is 0 to 254, so 0xFF cannot occur and both ends of a pattern count
    // as used. The values start 5, 34, 63.
    QByteArray out(n, 0);
    for (int i = 0; i < n; ++i)
        out[i] = char((i * 29 + 5) % 255);
    return out;
}

} // namespace

// The RAM window: reading the loader into the 32 KiB image and measuring it in 8-byte blocks.
class tst_HEXRAMParser : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void readFile_data();
    void readFile();

private:
    QTemporaryDir dir;
};

void tst_HEXRAMParser::initTestCase()
{
    // If this fails, Qt Test does not run the test functions, which need the directory.
    QVERIFY(dir.isValid());
}

void tst_HEXRAMParser::readFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("first");      // offset of the first written byte
    QTest::addColumn<QByteArray>("bytes");   // what was written there; the rest of the image is 0xFF
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("used");
    QTest::addColumn<QByteArray>("usedData");

    const QByteArray L = linear(0x2000);
    // 0xEFB bytes, which is 3835; rounded up to blocks of 8 that is 3840 or 0xF00, hence the five
    // 0xFF bytes behind the span.
    const QByteArray span = pattern(0xFFA - 0x100 + 1);
    QTest::newRow("offsets 0x100 to 0xFFA")
        << L + data(0x100, span) << true << 0x100 << span << 0x100 << 0xF00 << span + QByteArray(5, '\xFF');
    QTest::newRow("offsets 0 to 7") << L + data(0, pattern(8)) << true << 0 << pattern(8) << 0 << 8 << pattern(8);
    QTest::newRow("offsets 0 to 8")
        << L + data(0, pattern(9)) << true << 0 << pattern(9) << 0 << 16 << pattern(9) + QByteArray(7, '\xFF');
    // Without data the start offset equals the capacity and the used length is negative, so a
    // caller must not take that length as a size unchecked.
    QTest::newRow("empty file") << QByteArray() << true << 0 << QByteArray() << RamSize << -32768 << QByteArray();
    QTest::newRow("end-of-file record only")
        << QByteArray(":00000001FF\n") << true << 0 << QByteArray() << RamSize << -32768 << QByteArray();
    // Twelve bytes round up to 16, but only 12 remain before the image end, so usedLength can be
    // larger than the size of usedData.
    QTest::newRow("offsets 0x7FF4 to 0x7FFF: used data cut at the image end")
        << L + data(0x7FF4, pattern(12)) << true << 0x7FF4 << pattern(12) << 0x7FF4 << 16 << pattern(12);
    // The used range runs from the first to the last byte other than 0xFF, 0x41 to 0x44, and keeps
    // the 0xFF bytes between them. Its blocks count from 0x41, not from a multiple of 8.
    QTest::newRow("0xFF data at the ends is unused")
        << L + data(0x40, QByteArray::fromHex("FF01FFFF02FF")) << true << 0x41 << QByteArray::fromHex("01FFFF02")
        << 0x41 << 8 << QByteArray::fromHex("01FFFF02FFFFFFFF");
    QTest::newRow("record ending at the window end")
        << L + data(0x7FF0, pattern(16)) << true << 0x7FF0 << pattern(16) << 0x7FF0 << 16 << pattern(16);
    // 0x7FF1 + 16 is 0x8001, one past the end. The record is refused as a whole: the 15 bytes that
    // would fit are not written either.
    QTest::newRow("record one byte past the window end") << L + data(0x7FF1, pattern(16)) << false
                                                         << 0 << QByteArray() << 0 << 0 << QByteArray();
    // An empty record may stand exactly at the end, since its address plus count is 0x8000; the
    // next row is one further.
    QTest::newRow("count 0 at the window end")
        << L + data(0x8000, QByteArray()) << true << 0 << QByteArray() << RamSize << -32768 << QByteArray();
    QTest::newRow("count 0 past the window end")
        << L + data(0x8001, QByteArray()) << false << 0 << QByteArray() << 0 << 0 << QByteArray();
    // The address is 0x1FFFFFFF, the last one before the window.
    QTest::newRow("below the window") << linear(0x1FFF) + data(0xFFFF, "\x01") << false
                                      << 0 << QByteArray() << 0 << 0 << QByteArray();
    QTest::newRow("no extended address record") << data(0, "\x01") << false << 0 << QByteArray() << 0 << 0 << QByteArray();
    QTest::newRow("flash window") << linear(0x0800) + data(0, "\x01") << false << 0 << QByteArray() << 0 << 0 << QByteArray();
}

void tst_HEXRAMParser::readFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, ok);
    QFETCH(int, first);
    QFETCH(QByteArray, bytes);
    QFETCH(int, start);
    QFETCH(int, used);
    QFETCH(QByteArray, usedData);

    HEXRAMParser ram;
    QCOMPARE(ram.capacity(), RamSize);
    const QString path = dir.filePath(QStringLiteral("loader.hex"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
    // Closing flushes the content to disk before the parser opens the same path.
    file.close();

    ram.setFileName(path);
    QCOMPARE(ram.readFile(), ok);
    QByteArray expected(RamSize, '\xFF');
    // Replaces as many bytes as it inserts, so the expected image keeps its size and a stray write
    // elsewhere is noticed too.
    expected.replace(first, bytes.size(), bytes);
    QCOMPARE(ram.imageBuffer().size(), RamSize);
    QVERIFY(ram.imageBuffer() == expected);
    if (!ok)
        return;
    QCOMPARE(ram.startOffset(), start);
    QCOMPARE(ram.usedLength(), used);
    QCOMPARE(ram.usedData().toHex(), usedData.toHex());
}

QTEST_GUILESS_MAIN(tst_HEXRAMParser)
#include "tst_hexramparser.moc"
