/*
 * Feeds Intel HEX text to HexFlashParser and compares the resulting 128 KiB image, start offset
 * and used length with values worked out by the test. Small helpers build the records through
 * IntelHexWriter and the expected images by patching a blank one. One test reads table rows after
 * an earlier file with the same parser object, so leftovers of the first read would show. Another
 * writes a full-size program and takes objcopy's conversion as the reference, and the last one
 * changes bytes of an image already read. A parser needs setFileName() and then readFile() before
 * its image and measures can be checked.
 */
#include <QtTest>

#include "hex/HexFlashParser.h"
#include "hex/IntelHexWriter.h"

namespace {

// Also the start offset expected for an image without data, one past the last valid offset.
const int FlashSize = 0x20000;
const QByteArray EndOfFile = ":00000001FF\n";

using Hex = IntelHexWriter;

// Sets the upper 16 bits of the addresses that follow: linear(0x0801) moves the base to
// 0x08010000, which is offset 0x10000 of the flash.
QByteArray linear(int upper)
{
    return Hex::extendedLinearAddress(quint16(upper));
}

// Data records of at most `chunk` bytes from a 16-bit address on; for no bytes one record of count 0.
QByteArray data(int address, const QByteArray &bytes, int chunk = 16)
{
    if (bytes.isEmpty())
        return Hex::record(Hex::Data, quint16(address), QByteArray());
    return Hex::dataRecords(quint16(address), bytes, chunk);
}

// n bytes none of which is 0xFF.
QByteArray pattern(int n, int seed = 0)
{
    QByteArray out(n, 0);
    // The remainder is at most 254, which keeps 0xFF out. An 0xFF at either end would count as
    // unused and shift the start offset or used length that a row expects.
    for (int i = 0; i < n; ++i)
        out[i] = char((i * 13 + seed) % 255);
    return out;
}

QByteArray blankImage()
{
    return QByteArray(FlashSize, '\xFF');
}

// Works on a copy and keeps the size as long as the range lies inside the image. Bytes reaching
// past the end would make the result longer, so callers pass valid ranges only.
QByteArray patched(const QByteArray &image, int offset, const QByteArray &bytes)
{
    QByteArray out = image;
    out.replace(offset, bytes.size(), bytes);
    return out;
}

// Fills a record with blanks before its line feed, and lineLength counts that line feed. A record
// of 255 data bytes has 521 characters, so 530 adds 8 blanks and 531 adds 9.
QByteArray paddedTo(const QByteArray &record, int lineLength)
{
    QByteArray out = record;
    out.chop(1);
    out.append(QByteArray(lineLength - 1 - out.size(), ' '));
    out.append('\n');
    return out;
}

// What the test's program writer needs besides the records.
struct ProgramWriter
{
    QByteArray text;
    int line = 0;
    // No address has -1 as its upper half, so the first write() always starts with an address
    // record.
    int upper = -1;

    void add(const QByteArray &record)
    {
        QByteArray r = record;
        // Every third line ends in CR LF, so one file mixes both line ends. This relies on add()
        // getting one record per call.
        if (++line % 3 == 0)
            r.replace("\n", "\r\n");
        text += r;
    }
    // Writes bytes at a flash offset in records of varying length that never cross a 64 KiB page.
    void write(quint32 offset, const QByteArray &bytes)
    {
        static const int lengths[] = {16, 32, 7, 255, 1, 64, 200, 3, 128};
        int i = 0, k = 0;
        while (i < bytes.size()) {
            const quint32 address = 0x08000000u + offset + quint32(i);
            // The upper half is kept between calls, so a later write() in the same 64 KiB page
            // adds no second address record.
            if (int(address >> 16) != upper) {
                upper = int(address >> 16);
                add(linear(upper));
            }
            // The length is cut first to the bytes left and then to the page end: at 0x0800FFF0 at
            // most 16 bytes go into the record. The next record takes the next length of the cycle
            // even after a cut.
            int n = qMin(lengths[k++ % 9], bytes.size() - i);
            n = qMin(n, int(0x10000 - (address & 0xFFFF)));
            add(Hex::record(Hex::Data, quint16(address & 0xFFFF), bytes.mid(i, n)));
            i += n;
        }
    }
};

} // namespace

// The flash window: reading Intel HEX files into the 128 KiB image and measuring it.
class tst_HexFlashParser : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void readFile_data();
    void readFile();
    void missingFile();
    void matchesObjcopy();
    void patch_data();
    void patch();

private:
    QTemporaryDir dir;
};

void tst_HexFlashParser::initTestCase()
{
    QVERIFY(dir.isValid());
}

void tst_HexFlashParser::readFile_data()
{
    // The image is compared for refused files too and holds what was read before the flaw. The
    // start and used columns count only when ok is true.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("used");

    const QByteArray L = linear(0x0800);
    const QByteArray blank = blankImage();
    const QByteArray one = QByteArray(1, '\x01');
    const QByteArray oneAtZero = patched(blank, 0, one);

    // Worked examples of the used length: whole 256-byte blocks from offset 0.
    QTest::newRow("offsets 0 and 0x1234")
        << L + data(0, "\x11") + data(0x1234, "\x22") + EndOfFile << true
        << patched(patched(blank, 0, "\x11"), 0x1234, "\x22") << 0 << 0x1300;
    // The used length includes the unwritten 0x400 bytes in front, since it runs from offset 0 to
    // the end of the last block with data.
    QTest::newRow("offsets 0x400 to 0x4FF")
        << L + data(0x400, pattern(256)) + EndOfFile << true << patched(blank, 0x400, pattern(256)) << 0x400 << 0x500;
    QTest::newRow("offsets 0 to 0xFF")
        << L + data(0, pattern(256), 255) + EndOfFile << true << patched(blank, 0, pattern(256)) << 0 << 0x100;
    // One byte more than a block takes a whole second block: 257 becomes 0x200.
    QTest::newRow("offsets 0 to 0x100")
        << L + data(0, pattern(257), 32) + EndOfFile << true << patched(blank, 0, pattern(257)) << 0 << 0x200;
    // With nothing but 0xFF in the image the start is the capacity and the used length is 0.
    QTest::newRow("empty file") << QByteArray() << true << blank << FlashSize << 0;
    QTest::newRow("end-of-file record only") << EndOfFile << true << blank << FlashSize << 0;
    // The first two bytes and the last one equal blank flash, so the start is 0x12 and not 0x10.
    // The 0xFF between 0x12 and 0x34 is inside the span and changes nothing.
    QTest::newRow("0xFF data at the ends is unused")
        << L + data(0x10, QByteArray::fromHex("FFFF12FF34FF")) << true
        << patched(blank, 0x12, QByteArray::fromHex("12FF34")) << 0x12 << 0x100;

    // Window edges.
    QTest::newRow("last byte of the window")
        << linear(0x0801) + data(0xFFFF, "\x5A") << true << patched(blank, 0x1FFFF, "\x5A") << 0x1FFFF << FlashSize;
    QTest::newRow("record ending at the window end")
        << linear(0x0801) + data(0xFFF0, pattern(16)) << true << patched(blank, 0x1FFF0, pattern(16)) << 0x1FFF0 << FlashSize;
    // The record would end at offset 0x20001. It is refused as a whole: the 15 bytes that fit are
    // not stored either.
    QTest::newRow("record one byte past the window end")
        << L + data(0, one) + linear(0x0801) + data(0xFFF1, pattern(16)) << false << oneAtZero << 0 << 0;
    QTest::newRow("record after the window end") << linear(0x0802) + data(0, one) << false << blank << 0 << 0;
    QTest::newRow("record below the window") << linear(0x07FF) + data(0xFFFF, one) << false << blank << 0 << 0;
    // The second half of this record, from 0x08000000 on, would be in the window, yet the image
    // stays blank.
    QTest::newRow("record across the window base") << linear(0x07FF) + data(0xFFF8, pattern(16)) << false << blank << 0 << 0;
    QTest::newRow("no extended address record") << data(0, one) << false << blank << 0 << 0;
    QTest::newRow("RAM window") << linear(0x2000) + data(0, one) << false << blank << 0 << 0;
    // The end is 0x100000008, which would wrap to 8 in 32-bit arithmetic.
    QTest::newRow("record past 0xFFFFFFFF") << linear(0xFFFF) + data(0xFFF8, pattern(16)) << false << blank << 0 << 0;
    QTest::newRow("count 0 at the window base") << L + data(0, QByteArray()) << true << blank << FlashSize << 0;
    // A record without data may stand at 0x08020000, the end of the window itself, but one address
    // further it is refused, as the next row shows.
    QTest::newRow("count 0 at the window end")
        << L + data(0, one) + linear(0x0802) + data(0, QByteArray()) << true << oneAtZero << 0 << 0x100;
    QTest::newRow("count 0 past the window end") << linear(0x0802) + data(1, QByteArray()) << false << blank << 0 << 0;
    QTest::newRow("count 0 below the window") << linear(0x07FF) + data(0xFFFF, QByteArray()) << false << blank << 0 << 0;

    // Bases.
    QTest::newRow("segment and linear bases add")
        << L + Hex::record(2, 0, QByteArray::fromHex("1000")) + data(0x20, "\x07") << true
        << patched(blank, 0x10020, "\x07") << 0x10020 << 0x10100;
    // The new base replaces the old one: address 0 now means offset 0x10000, and one byte there
    // rounds the used length up to 0x10100.
    QTest::newRow("a later linear record moves the base")
        << L + data(0, one) + linear(0x0801) + data(0, "\x02") << true
        << patched(oneAtZero, 0x10000, "\x02") << 0 << 0x10100;
    // The bytes from 0xFFF8 go on at 0x10000 up to 0x10007 instead of returning to the start of
    // the page.
    QTest::newRow("record address does not wrap at 64 KiB")
        << L + data(0xFFF8, pattern(16), 16) << true << patched(blank, 0xFFF8, pattern(16)) << 0xFFF8 << 0x10100;

    // Records and lines.
    QTest::newRow("end-of-file record does not end reading")
        << L + data(0, one) + EndOfFile + data(0x20, "\x02") << true
        << patched(oneAtZero, 0x20, "\x02") << 0 << 0x100;
    QTest::newRow("bad line after the end-of-file record")
        << L + data(0, one) + EndOfFile + "garbage\n" << false << oneAtZero << 0 << 0;
    // trimmed() removes the line feed, so the record at 0x300 is skipped without an error. Had it
    // been read, the used length would be 0x400.
    QTest::newRow("last line without line feed")
        << L + data(0, one) + data(0x300, "\x02").trimmed() << true << oneAtZero << 0 << 0x100;
    QTest::newRow("garbage last line without line feed")
        << L + data(0, one) + "not a record" << true << oneAtZero << 0 << 0x100;
    // A blank line refuses the file on the spot, so the data record after it does not reach the
    // image.
    QTest::newRow("blank line") << L + data(0, one) + "\n" + data(0x10, one) << false << oneAtZero << 0 << 0;
    QTest::newRow("blank line CR LF") << L + data(0, one) + "\r\n" + data(0x10, one) << false << oneAtZero << 0 << 0;
    QTest::newRow("blank line after the end-of-file record")
        << L + data(0, one) + EndOfFile + "\n" << false << oneAtZero << 0 << 0;
    // The second record starts at 4 and overwrites bytes 4 to 7 of the first, leaving 0xBB from 4
    // to 11.
    QTest::newRow("overlapping records: the later stays")
        << L + data(0, QByteArray(8, '\xAA')) + data(4, QByteArray(8, '\xBB')) << true
        << patched(patched(blank, 0, QByteArray(8, '\xAA')), 4, QByteArray(8, '\xBB')) << 0 << 0x100;
    QTest::newRow("types 03, 05 and 7F have no effect")
        << L + Hex::record(3, 0, QByteArray::fromHex("00001234")) + Hex::record(5, 0, QByteArray::fromHex("08000101"))
               + Hex::record(0x7F, 0x10, QByteArray::fromHex("0102")) + data(0, one)
        << true << oneAtZero << 0 << 0x100;
    QTest::newRow("lower-case digits")
        << (L + data(0xAB0, QByteArray::fromHex("ABCDEF"))).toLower() << true
        << patched(blank, 0xAB0, QByteArray::fromHex("ABCDEF")) << 0xAB0 << 0xB00;
    QByteArray crlf = L + data(0, pattern(40)) + EndOfFile;
    crlf.replace("\n", "\r\n");
    QTest::newRow("CR LF line ends") << crlf << true << patched(blank, 0, pattern(40)) << 0 << 0x100;
    // A count byte cannot announce more than 255 bytes, so this is the longest record possible and
    // the base for the two line length rows.
    const QByteArray longest = data(0x100, pattern(255), 255);
    QTest::newRow("record of 255 bytes") << L + longest << true << patched(blank, 0x100, pattern(255)) << 0x100 << 0x200;
    QTest::newRow("line of 530 characters with its line feed")
        << L + paddedTo(longest, 530) << true << patched(blank, 0x100, pattern(255)) << 0x100 << 0x200;
    QTest::newRow("line of 531 characters with its line feed")
        << L + data(0, one) + paddedTo(longest, 531) << false << oneAtZero << 0 << 0;
    QTest::newRow("very long line") << L + QByteArray(10000, '0') + "\n" << false << blank << 0 << 0;
    // The length limit also holds for a last line without line feed, although short garbage in
    // that place is skipped.
    QTest::newRow("very long last line without line feed") << L + QByteArray(10000, '0') << false << blank << 0 << 0;
    // The address 0x0100 adds 1 to the sum, so the checksum would have to be 0x40.
    QTest::newRow("bad checksum")
        << L + data(0, one) + ":10010000214601360121470136007EFE09D2190141\n" << false << oneAtZero << 0 << 0;
    QTest::newRow("bad character")
        << L + data(0, one) + ":10010000214601360121470136007EFE09D2190?40\n" << false << oneAtZero << 0 << 0;
    // The characters that the longer line leaves in the buffer would complete the short one.
    QTest::newRow("line shorter than its byte count")
        << L + data(0, pattern(16)) + data(0, pattern(16)).left(20) + "\n" << false
        << patched(blank, 0, pattern(16)) << 0 << 0;
}

void tst_HexFlashParser::readFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, ok);
    QFETCH(QByteArray, image);
    QFETCH(int, start);
    QFETCH(int, used);

    // An earlier file: nothing of it may survive, and a refused file keeps its measures.
    HexFlashParser flash;
    const QString earlier = dir.filePath(QStringLiteral("earlier.hex"));
    // The trailing segment record leaves a base of 0x100 behind. If the parser carried it into the
    // next file, that file's data would land 0x100 too high.
    QVERIFY(Hex::writeFile(earlier, linear(0x0800) + data(0x800, "\x42") + Hex::record(2, 0, QByteArray::fromHex("0010"))));
    flash.setFileName(earlier);
    QVERIFY(flash.readFile());
    QCOMPARE(flash.startOffset(), 0x800);
    QCOMPARE(flash.usedLength(), 0x900);

    const QString path = dir.filePath(QStringLiteral("input.hex"));
    QVERIFY(Hex::writeFile(path, content));
    flash.setFileName(path);
    QCOMPARE(flash.fileName(), path);
    QCOMPARE(flash.readFile(), ok);
    QCOMPARE(flash.imageBuffer().size(), FlashSize);
    QCOMPARE(flash.capacity(), FlashSize);
    QVERIFY(flash.imageBuffer() == image);
    if (ok) {
        QCOMPARE(flash.startOffset(), start);
        QCOMPARE(flash.usedLength(), used);
    } else {
        // After a refused file the measures are still those of the earlier one while the image is
        // already the new, partial one, so the two do not belong together.
        QCOMPARE(flash.startOffset(), 0x800);
        QCOMPARE(flash.usedLength(), 0x900);
    }
}

void tst_HexFlashParser::missingFile()
{
    HexFlashParser flash;
    flash.setFileName(dir.filePath(QStringLiteral("absent.hex")));
    QVERIFY(!flash.readFile());
    flash.setFileName(dir.path());   // a directory cannot be read as a file either
    QVERIFY(!flash.readFile());
}

// A 128 KiB program written by the test reads into the image exactly as objcopy converts it.
void tst_HexFlashParser::matchesObjcopy()
{
    // Without objcopy there is nothing to compare with, so the test is skipped and not failed.
    const QString objcopy = QStandardPaths::findExecutable(QStringLiteral("objcopy"));
    if (objcopy.isEmpty())
        QSKIP("objcopy is not installed");

    QByteArray program(FlashSize, '\0');
    // The fixed seed gives the same program on each run, which makes a failure repeatable.
    QRandomGenerator random(20240611);
    for (int i = 0; i < FlashSize; ++i)
        program[i] = char(random.bounded(256));
    // Keeps the first byte from being 0xFF, as the start offset is expected to be 0 further down.
    program[0] = '\x20';
    // Two gaps, and the last 0x80 bytes unwritten: objcopy's output ends at the last written byte.
    const int gapA = 0x3000, gapALength = 0x123;
    const int gapB = 0xFFF0, gapBLength = 0x210;   // across the 64 KiB page boundary
    const int end = FlashSize - 0x80;

    ProgramWriter writer;
    // The three pieces cover 0 to 0x2FFF, 0x3123 to 0xFFEF and 0x10200 to 0x1FF7F. The last one
    // needs a new address record, because gap B hides the page change.
    writer.write(0, program.left(gapA));
    writer.write(gapA + gapALength, program.mid(gapA + gapALength, gapB - gapA - gapALength));
    writer.write(gapB + gapBLength, program.mid(gapB + gapBLength, end - gapB - gapBLength));
    writer.add(Hex::record(5, 0, QByteArray::fromHex("08000101")));
    writer.add(EndOfFile);

    const QString hexPath = dir.filePath(QStringLiteral("program.hex"));
    const QString binPath = dir.filePath(QStringLiteral("program.bin"));
    QVERIFY(Hex::writeFile(hexPath, writer.text));

    QProcess process;
    // The gaps must be filled with 0xFF to equal the parser's blank bytes. The binary begins at
    // the lowest address written, here the window base, so its offsets are those of the image.
    process.start(objcopy, {QStringLiteral("-I"), QStringLiteral("ihex"), QStringLiteral("-O"), QStringLiteral("binary"),
                            QStringLiteral("--gap-fill"), QStringLiteral("0xff"), hexPath, binPath});
    QVERIFY2(process.waitForFinished(120000), qPrintable(process.errorString()));
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             process.readAllStandardError().constData());
    QFile bin(binPath);
    QVERIFY(bin.open(QIODevice::ReadOnly));
    const QByteArray converted = bin.readAll();
    QCOMPARE(converted.size(), end);

    HexFlashParser flash;
    flash.setFileName(hexPath);
    QVERIFY(flash.readFile());
    const QByteArray &image = flash.imageBuffer();
    QVERIFY(image.left(converted.size()) == converted);
    QVERIFY(image.mid(converted.size()) == QByteArray(FlashSize - converted.size(), '\xFF'));

    // The gaps really are 0xFF, and the program bytes are where the writer put them.
    QVERIFY(image.mid(gapA, gapALength) == QByteArray(gapALength, '\xFF'));
    QVERIFY(image.mid(gapB, gapBLength) == QByteArray(gapBLength, '\xFF'));
    QVERIFY(image.mid(gapB + gapBLength, 0x100) == program.mid(gapB + gapBLength, 0x100));
    QCOMPARE(flash.startOffset(), 0);
    // The data ends at 0x1FF80, inside the last block, which rounds the length up to the full
    // window.
    QCOMPARE(flash.usedLength(), FlashSize);
}

void tst_HexFlashParser::patch_data()
{
    QTest::addColumn<int>("programSize"); // bytes of the program from offset 0
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("blankBefore");
    QTest::addColumn<int>("used"); // used length afterwards

    // 300 bytes already use two blocks, so writing at 508 to 511 leaves the used length at 512.
    QTest::newRow("in the program's last block") << 300 << 508 << 4 << true << true << 512;
    QTest::newRow("over the program's bytes") << 300 << 296 << 4 << true << false << 512;
    QTest::newRow("past the program: the span grows") << 300 << 0x1FFFC << 4 << true << true << 0x20000;
    QTest::newRow("in an empty program") << 0 << 0x1000 << 4 << true << true << 0x1100;
    QTest::newRow("last bytes of the window") << 16 << 0x1FFFE << 2 << true << true << 0x20000;
    // The range would end at 0x20002. For a range outside the window isBlank() is false as well,
    // and the refused patch leaves the 256 of the 16-byte program.
    QTest::newRow("past the window") << 16 << 0x1FFFE << 4 << false << false << 256;
    QTest::newRow("before the window") << 16 << -4 << 4 << false << false << 256;
}

void tst_HexFlashParser::patch()
{
    QFETCH(int, programSize);
    QFETCH(int, offset);
    QFETCH(int, size);
    QFETCH(bool, ok);
    QFETCH(bool, blankBefore);
    QFETCH(int, used);

    const QString path = dir.filePath(QStringLiteral("patch.hex"));
    // The pattern holds no 0xFF, so the program's size alone decides what is blank and what is
    // used.
    QVERIFY(IntelHexWriter::writeImage(path, HexFlashParser::WindowBase, pattern(programSize)));
    HexFlashParser parser;
    parser.setFileName(path);
    QVERIFY(parser.readFile());
    QCOMPARE(parser.isBlank(offset, size), blankBefore);
    // A copy and not a reference, since the old contents are needed after patch() has changed the
    // buffer.
    const QByteArray before = parser.imageBuffer();
    // Takes the first size bytes of the literal, so a row may ask for 4 at most.
    const QByteArray bytes("\x11\x22\x33\x44", size);
    QCOMPARE(parser.patch(offset, bytes), ok);
    QCOMPARE(parser.usedLength(), used);
    QCOMPARE(parser.imageBuffer(), ok ? patched(before, offset, bytes) : before);
    // Holds for both outcomes: written bytes are not 0xFF, and a refused range lies outside the
    // window.
    QVERIFY(!parser.isBlank(offset, size));
}

QTEST_GUILESS_MAIN(tst_HexFlashParser)
#include "tst_hexflashparser.moc"
