/*
 * Checks the text that IntelHexWriter produces, first as single records, then as whole images, and
 * finally by reading written files back with the flash and RAM parsers. The record and image
 * tables compare against exact text, which fixes digits, record order and line ends. The read-back
 * test covers what text comparison cannot: that writer and parsers agree on where the bytes
 * belong. The last test expects failed writes to be reported through the return value.
 */
#include <QtTest>

#include "hex/HEXRAMParser.h"
#include "hex/HexFlashParser.h"
#include "hex/IntelHexWriter.h"

using Hex = IntelHexWriter;

// The writer of the Intel HEX files the tests and the bench hand to the programmer.
class tst_IntelHexWriter : public QObject
{
    Q_OBJECT
private slots:
    void record_data();
    void record();
    void image_data();
    void image();
    void readBackByTheParsers();
    void unwritablePath();
};

// The writer is called while the rows are built, so record() has only the two texts to compare.
void tst_IntelHexWriter::record_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("data") << Hex::record(Hex::Data, 0x0100, QByteArray::fromHex("214601360121470136007EFE09D21901"))
                          << QByteArray(":10010000214601360121470136007EFE09D2190140\n");
    // The last argument replaces the line feed; the checksum stays 40 because line ends are not
    // part of it.
    QTest::newRow("custom line end") << Hex::record(Hex::Data, 0x0100, QByteArray::fromHex("214601360121470136007EFE09D21901"),
                                                    "\r\n")
                                     << QByteArray(":10010000214601360121470136007EFE09D2190140\r\n");
    QTest::newRow("end of file") << Hex::endOfFile() << QByteArray(":00000001FF\n");
    QTest::newRow("extended linear address") << Hex::extendedLinearAddress(0x0800) << QByteArray(":020000040800F2\n");
    QTest::newRow("extended segment address") << Hex::record(Hex::ExtendedSegmentAddress, 0, QByteArray::fromHex("1000"))
                                              << QByteArray(":020000021000EC\n");
    // The bytes add up to 0x47D. Only the low byte 7D counts, and 0x100 - 0x7D is 0x83.
    QTest::newRow("checksum wraps") << Hex::record(0x7F, 0xFFFF, QByteArray::fromHex("FFFF"))
                                    << QByteArray(":02FFFF7FFFFF83\n");
    // Five bytes at four a record give two records, the second at 0x0010 + 4 = 0x0014 with count
    // 1.
    QTest::newRow("data records of 4")
        << Hex::dataRecords(0x0010, QByteArray::fromHex("0102030405"), 4)
        << QByteArray(":0400100001020304E2\n:0100140005E6\n");
}

void tst_IntelHexWriter::record()
{
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, expected);
    QCOMPARE(written, expected);
}

void tst_IntelHexWriter::image_data()
{
    QTest::addColumn<quint32>("base");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected");

    // Twenty-five bytes, each equal to its index. From 0x0800FFF8 only 8 fit before the page ends;
    // the next 16 start at 0x08010000 and the last one stands alone at 0x08010010.
    const QByteArray bytes = QByteArray::fromHex("000102030405060708090A0B0C0D0E0F101112131415161718");
    // Without bytes there is no address record either, just the end of the file.
    QTest::newRow("nothing") << quint32(0x08000000) << QByteArray() << Hex::endOfFile();
    QTest::newRow("16 bytes a record")
        << quint32(0x20000010) << bytes
        << Hex::extendedLinearAddress(0x2000) + Hex::record(Hex::Data, 0x0010, bytes.left(16))
               + Hex::record(Hex::Data, 0x0020, bytes.mid(16)) + Hex::endOfFile();
    // A record never runs across a 64 KiB page: the bytes from the next page get their own address record.
    QTest::newRow("across a page")
        << quint32(0x0800FFF8) << bytes
        << Hex::extendedLinearAddress(0x0800) + Hex::record(Hex::Data, 0xFFF8, bytes.left(8))
               + Hex::extendedLinearAddress(0x0801) + Hex::record(Hex::Data, 0x0000, bytes.mid(8, 16))
               + Hex::record(Hex::Data, 0x0010, bytes.mid(24)) + Hex::endOfFile();
}

void tst_IntelHexWriter::image()
{
    QFETCH(quint32, base);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    QCOMPARE(Hex::image(base, bytes), expected);
}

void tst_IntelHexWriter::readBackByTheParsers()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The values stay within 0 to 250, so no byte looks like erased 0xFF and the first one marks
    // the start offset. They repeat after 251 bytes, which matches neither the record nor the page
    // size, so misplaced data shows.
    QByteArray program(0x300, '\0');
    for (int i = 0; i < program.size(); ++i)
        program[i] = char(i * 13 % 251);
    // Placed across the first 64 KiB page boundary of the flash.
    const int offset = 0xFF08;
    const QString programPath = dir.filePath(QStringLiteral("program.hex"));
    // At offset 0xFF08 the first 248 bytes lie before the page boundary and the other 520 behind
    // it, so the file needs a second address record.
    QVERIFY(Hex::writeImage(programPath, HexFlashParser::WindowBase + offset, program));
    HexFlashParser flash;
    flash.setFileName(programPath);
    QVERIFY(flash.readFile());
    QCOMPARE(flash.imageBuffer().mid(offset, program.size()), program);
    // The offset counts from WindowBase, not from address 0.
    QCOMPARE(flash.startOffset(), offset);

    const QByteArray loader = program.left(100);
    const QString loaderPath = dir.filePath(QStringLiteral("loader.hex"));
    // One hundred bytes make six full records and one of 4, placed 0x100 into the RAM window.
    QVERIFY(Hex::writeImage(loaderPath, 0x20000100, loader));
    HEXRAMParser ram;
    ram.setFileName(loaderPath);
    QVERIFY(ram.readFile());
    QCOMPARE(ram.imageBuffer().mid(0x100, loader.size()), loader);
    QCOMPARE(ram.startOffset(), 0x100);
}

void tst_IntelHexWriter::unwritablePath()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(!Hex::writeFile(dir.path(), Hex::endOfFile()));   // a directory
    // The folder "absent" does not exist and the writer is expected not to create it.
    QVERIFY(!Hex::writeImage(dir.filePath(QStringLiteral("absent/loader.hex")), 0x20000000, "\x01"));
}

QTEST_GUILESS_MAIN(tst_IntelHexWriter)
#include "tst_intelhexwriter.moc"
