/*
 * Puts single lines into the parser's line buffer and checks what hexByteAt and parseLine make of
 * them, without reading a file. RecordDecoder derives from HEXParser to reach the buffer, the
 * decoded fields and the two address bases. The buffer is not cleared between lines, so a test can
 * decode a long line first and then check that its leftovers do not leak into a shorter one.
 * Accepted lines are compared field by field; refused ones must leave both bases as they were.
 */
#include <QtTest>

#include <cstring>

#include "hex/HEXParser.h"
#include "hex/IntelHexWriter.h"

namespace {

// Gives the test access to the decoder's line buffer and the decoded fields.
class RecordDecoder : public HEXParser
{
public:
    RecordDecoder() : HEXParser(16) {}
    // This and the next override only make the class complete enough to create; the tests look at
    // the decoded record, not at a window.
    quint32 windowBase() const override { return 0; }
    qint32 usedLengthFor(int) const override { return 0; }

    // Stores a line as readFile would: from position 0 on, leaving the rest of the buffer as it was.
    void setLine(const QByteArray &line)
    {
        // QVERIFY returns from this helper only: the test is marked as failed, but its caller
        // carries on with the old buffer.
        QVERIFY(line.size() <= LineBufferSize);
        // No terminator is added, so a line has to bring its own line end.
        std::memcpy(lineBuffer, line.constData(), size_t(line.size()));
    }
    void setBases(quint32 segment, quint32 linear)
    {
        segmentBase = segment;
        linearBase = linear;
    }
    quint32 segment() const { return segmentBase; }
    quint32 linear() const { return linearBase; }
    int length() const { return recordLength; }
    int address() const { return recordAddress; }
    int type() const { return recordType; }
    // Data bytes followed by the checksum byte.
    QByteArray dataAndChecksum() const
    {
        // The checksum byte follows the data directly, hence the one extra byte. For a record with
        // count 0 the result is the checksum alone, FF for the end of file record.
        return QByteArray(reinterpret_cast<const char *>(recordData), recordLength + 1);
    }
};

using Hex = IntelHexWriter;

// Neither preset is zero, and no row's record sets either value, so a base that was cleared or
// overwritten by mistake shows up in the comparison.
const quint32 PresetSegment = 0x00012340;
const quint32 PresetLinear = 0x56780000;

} // namespace

// The decoder of one Intel HEX record on the line buffer.
class tst_HEXParser : public QObject
{
    Q_OBJECT
private slots:
    void hexByteAt_data();
    void hexByteAt();
    void parseLine_data();
    void parseLine();
    void refusedLineLeavesBases_data();
    void refusedLineLeavesBases();
};

void tst_HEXParser::hexByteAt_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("expected");
    QTest::newRow("00") << QByteArray(":00") << 1 << 0;
    QTest::newRow("FF") << QByteArray(":FF") << 1 << 255;
    QTest::newRow("high digit first") << QByteArray(":1A") << 1 << 0x1A;
    QTest::newRow("9F") << QByteArray(":9F") << 1 << 0x9F;
    QTest::newRow("lower case") << QByteArray(":af") << 1 << 0xAF;
    QTest::newRow("mixed case") << QByteArray(":c3") << 1 << 0xC3;
    QTest::newRow("G") << QByteArray(":0G") << 1 << -1;
    QTest::newRow("g high") << QByteArray(":g0") << 1 << -1;
    // A blank must not count as a zero, or this pair would read as 01.
    QTest::newRow("blank") << QByteArray(": 1") << 1 << -1;
    QTest::newRow("colon") << QByteArray(":10") << 0 << -1;
    QTest::newRow("line feed") << QByteArray(":1\n") << 1 << -1;
    // The explicit size keeps the NUL in the array; without it the text would end before it.
    QTest::newRow("NUL") << QByteArray(":1\0", 3) << 1 << -1;
    // Without its top bit 0xB0 is 0x30, the character '0', so a decoder that masks the character
    // to seven bits would take it for a digit.
    QTest::newRow("8-bit") << QByteArray(":1\xB0") << 1 << -1;
    QTest::newRow("negative position") << QByteArray(":00") << -1 << -1;
    // Both characters lie inside the buffer and come from the zeros the test fills it with, so the
    // result is 0.
    QTest::newRow("last pair of the buffer") << QByteArray(":00") << HEXParser::LineBufferSize - 2 << 0;
    // The first digit is the buffer's last character and the second would lie beyond it, so the
    // pair has to be refused, not read.
    QTest::newRow("pair past the buffer") << QByteArray(":00") << HEXParser::LineBufferSize - 1 << -1;
}

void tst_HEXParser::hexByteAt()
{
    QFETCH(QByteArray, line);
    QFETCH(int, position);
    QFETCH(int, expected);
    RecordDecoder decoder;
    // Filling the whole buffer first gives the positions near its end a known, valid digit. The
    // row's line then replaces only the start, so the order of the two calls matters.
    decoder.setLine(QByteArray(HEXParser::LineBufferSize, '0'));
    decoder.setLine(line);
    QCOMPARE(decoder.hexByteAt(position), expected);
}

void tst_HEXParser::parseLine_data()
{
    QTest::addColumn<QByteArray>("previous");   // a line decoded before, leaving its characters behind
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("dataAndChecksum");
    QTest::addColumn<quint32>("segment");
    QTest::addColumn<quint32>("linear");

    // Count 10, address 0100, type 00, sixteen data bytes, checksum 40. The bytes before the
    // checksum add up to 0x3C0, and 0x3C0 + 0x40 = 0x400, whose low byte is zero as the format
    // asks.
    const QByteArray example = ":10010000214601360121470136007EFE09D2190140\n";
    const QByteArray exampleData = QByteArray::fromHex("214601360121470136007EFE09D2190140");
    QTest::newRow("data record") << QByteArray() << example << 0x10 << 0x0100 << 0
                                 << exampleData << PresetSegment << PresetLinear;
    QTest::newRow("CR LF like LF") << QByteArray()
                                   << QByteArray(":10010000214601360121470136007EFE09D2190140\r\n")
                                   << 0x10 << 0x0100 << 0 << exampleData << PresetSegment << PresetLinear;
    QTest::newRow("trailing blanks") << QByteArray() << QByteArray(":10010000214601360121470136007EFE09D2190140  \t\n")
                                     << 0x10 << 0x0100 << 0 << exampleData << PresetSegment << PresetLinear;
    QTest::newRow("lower case") << QByteArray() << example.toLower() << 0x10 << 0x0100 << 0
                                << exampleData << PresetSegment << PresetLinear;
    QTest::newRow("end of file") << QByteArray() << QByteArray(":00000001FF\n") << 0 << 0 << 1
                                 << QByteArray::fromHex("FF") << PresetSegment << PresetLinear;
    // The rest of the longer record is still in the buffer after the line feed and must not be
    // taken for trailing characters of this line.
    QTest::newRow("end of file over a longer line") << example << QByteArray(":00000001FF\n") << 0 << 0 << 1
                                                    << QByteArray::fromHex("FF") << PresetSegment << PresetLinear;
    // The segment is shifted by four bits: 0x1000 becomes 0x10000. The linear base keeps its
    // preset, since a record changes one base at most.
    QTest::newRow("segment") << QByteArray() << QByteArray(":020000021000EC\n") << 2 << 0 << 2
                             << QByteArray::fromHex("1000EC") << quint32(0x10000) << PresetLinear;
    // The largest segment, 0xFFFF, gives 0xFFFF0: the result needs more than 16 bits.
    QTest::newRow("segment FFFF") << QByteArray() << Hex::record(2, 0, QByteArray::fromHex("FFFF")) << 2 << 0 << 2
                                  << QByteArray::fromHex("FFFFFE") << quint32(0xFFFF0) << PresetLinear;
    // The linear value is the upper half of the address: 0x0800 becomes 0x08000000.
    QTest::newRow("linear") << QByteArray() << QByteArray(":020000040800F2\n") << 2 << 0 << 4
                            << QByteArray::fromHex("0800F2") << PresetSegment << quint32(0x08000000);
    // The data are 20 00 77: the base comes from 0x2000 and the third byte counts for the checksum
    // only. Shifting in all three bytes would give another base.
    QTest::newRow("linear from the first two of three bytes")
        << QByteArray() << Hex::record(4, 0, QByteArray::fromHex("200077")) << 3 << 0 << 4
        << QByteArray::fromHex("20007762") << PresetSegment << quint32(0x20000000);
    // Types 03 and 05 carry a start address. They decode like any record but leave both bases
    // alone.
    QTest::newRow("start segment 03") << QByteArray() << Hex::record(3, 0, QByteArray::fromHex("12345678")) << 4 << 0 << 3
                                      << QByteArray::fromHex("12345678E5") << PresetSegment << PresetLinear;
    QTest::newRow("start linear 05") << QByteArray() << Hex::record(5, 0, QByteArray::fromHex("08000101")) << 4 << 0 << 5
                                     << QByteArray::fromHex("08000101ED") << PresetSegment << PresetLinear;
    // An unknown type is no reason for parseLine to refuse a line; the type is handed on as it
    // stands.
    QTest::newRow("type 7F") << QByteArray() << Hex::record(0x7F, 0xABCD, QByteArray::fromHex("01")) << 1 << 0xABCD << 0x7F
                             << QByteArray::fromHex("0107") << PresetSegment << PresetLinear;

    QByteArray full;
    // Stepping by 7, an odd number, gives 255 different byte values, so a byte stored in the wrong
    // place is noticed.
    for (int i = 0; i < 255; ++i)
        full.append(char(i * 7 + 3));
    const QByteArray longest = Hex::record(0, 0xFFFF, full);
    // A colon and two digits for each of 260 bytes (count, two of address, type, 255 of data,
    // checksum) make 521 characters; the one more is the line end.
    QCOMPARE(longest.size(), 521 + 1);
    // The last two digits before the line end, at 519 and 520, are the checksum, taken from the
    // line itself.
    QTest::newRow("byte count FF") << QByteArray() << longest << 255 << 0xFFFF << 0
                                   << full + QByteArray::fromHex(longest.mid(519, 2)) << PresetSegment << PresetLinear;
}

void tst_HEXParser::parseLine()
{
    QFETCH(QByteArray, previous);
    QFETCH(QByteArray, line);
    QFETCH(int, length);
    QFETCH(int, address);
    QFETCH(int, type);
    QFETCH(QByteArray, dataAndChecksum);
    QFETCH(quint32, segment);
    QFETCH(quint32, linear);

    RecordDecoder decoder;
    decoder.setBases(PresetSegment, PresetLinear);
    if (!previous.isEmpty()) {
        decoder.setLine(previous);
        // The earlier line has to decode, or the row would not test leftovers of a full record.
        QVERIFY(decoder.parseLine());
    }
    decoder.setLine(line);
    QVERIFY(decoder.parseLine());
    QCOMPARE(decoder.length(), length);
    QCOMPARE(decoder.address(), address);
    QCOMPARE(decoder.type(), type);
    // Compared as hexadecimal text, so that a failure shows readable bytes.
    QCOMPARE(decoder.dataAndChecksum().toHex(), dataAndChecksum.toHex());
    QCOMPARE(decoder.segment(), segment);
    QCOMPARE(decoder.linear(), linear);
}

void tst_HEXParser::refusedLineLeavesBases_data()
{
    QTest::addColumn<QByteArray>("previous");
    QTest::addColumn<QByteArray>("line");

    const QByteArray example = ":10010000214601360121470136007EFE09D2190140\n";
    QTest::newRow("checksum digit changed") << QByteArray() << QByteArray(":10010000214601360121470136007EFE09D2190141\n");
    QTest::newRow("data digit changed") << QByteArray() << QByteArray(":10010000214601360121470136007EFE09D2190240\n");
    // The checksum should be EC. The base may be set only after the checksum has been found right,
    // or this line would already have moved it.
    QTest::newRow("segment bad checksum") << QByteArray() << QByteArray(":020000021000ED\n");
    QTest::newRow("linear bad checksum") << QByteArray() << QByteArray(":020000040800F3\n");
    QTest::newRow("empty line") << QByteArray() << QByteArray("\n");
    QTest::newRow("empty line CR LF") << QByteArray() << QByteArray("\r\n");
    // From the colon on this is a correct end of file record; blanks are accepted after a record,
    // not before it.
    QTest::newRow("leading blank") << QByteArray() << QByteArray(" :00000001FF\n");
    QTest::newRow("semicolon") << QByteArray() << QByteArray(";00000001FF\n");
    // The line feed replaces only the colon; the rest of the earlier record is still in the buffer
    // behind it.
    QTest::newRow("empty line over a record") << example << QByteArray("\n");
    // A character that is no hexadecimal digit, in each field.
    QTest::newRow("bad count") << QByteArray() << QByteArray(":0G000001FF\n");
    QTest::newRow("bad address") << QByteArray() << QByteArray(":00x00001FF\n");
    // Read as a zero, the blank would give type 01 and a correct end of file record.
    QTest::newRow("bad type") << QByteArray() << QByteArray(":000000 1FF\n");
    QTest::newRow("bad data") << QByteArray() << QByteArray(":10010000214601360121470136007EFE09D21901Z0\n");
    QTest::newRow("bad checksum field") << QByteArray() << QByteArray(":00000001F-\n");
    // Letters past 'f' whose codes the plain digit arithmetic would turn into a passing checksum.
    QTest::newRow("letter G in place of digit") << QByteArray() << QByteArray(":01000000G0FF\n");
    // Lines shorter than their byte count: the characters a longer earlier line left behind
    // would complete the record with a correct checksum.
    QTest::newRow("short line over the same longer line")
        << example << QByteArray(":10010000214601360121\n");
    // The line feed falls on the first checksum digit, the 4, and the old 0 still follows it.
    QTest::newRow("checksum missing") << example << QByteArray(":10010000214601360121470136007EFE09D21901\n");
    QTest::newRow("checksum half missing") << example << QByteArray(":10010000214601360121470136007EFE09D219014\n");
    // CR and LF fall exactly on the two checksum digits, so a line end must not be skipped in
    // search of more digits.
    QTest::newRow("CR inside the record") << example << QByteArray(":10010000214601360121470136007EFE09D21901\r\n");
    QTest::newRow("header only") << QByteArray() << QByteArray(":1001\n");
    QTest::newRow("colon only") << QByteArray() << QByteArray(":\n");
    // Bases come from four digits of the line itself, not from what lies past a short record.
    QTest::newRow("segment with count 0") << QByteArray(":020000021000EC\n") << QByteArray(":00000002FE\n");
    // The checksum is right, 04 + FC = 0x100, so the line has to be refused because its count
    // leaves no room for the two bytes of a base.
    QTest::newRow("linear with count 0") << QByteArray(":020000040800F2\n") << QByteArray(":00000004FC\n");
}

void tst_HEXParser::refusedLineLeavesBases()
{
    QFETCH(QByteArray, previous);
    QFETCH(QByteArray, line);

    RecordDecoder decoder;
    decoder.setBases(PresetSegment, PresetLinear);
    if (!previous.isEmpty()) {
        decoder.setLine(previous);
        QVERIFY(decoder.parseLine());
        // An earlier segment or linear record has just moved a base, as it should; the presets go
        // back in so that the comparison below sees only the refused line.
        decoder.setBases(PresetSegment, PresetLinear);
    }
    decoder.setLine(line);
    QVERIFY(!decoder.parseLine());
    QCOMPARE(decoder.segment(), PresetSegment);
    QCOMPARE(decoder.linear(), PresetLinear);
}

QTEST_GUILESS_MAIN(tst_HEXParser)
#include "tst_hexparser.moc"
