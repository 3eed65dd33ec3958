/*
 * Reads Intel HEX text into an image of a fixed memory window and measures the span it uses.
 * readFile() and readBytes() both reset the state with startImage() and then run readImage(),
 * which collects one line at a time in lineBuffer, has parseLine() decode it into the record
 * fields, and copies data records to their place in the image. The first refused line ends the
 * read, with the earlier lines' bytes already in the image, so the image and its span are to be
 * used only after a read that returned true.
 */
#include "hex/HEXParser.h"

#include <QBuffer>
#include <QFile>

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

HEXParser::HEXParser(int capacity, QObject *parent)
    : QObject(parent), capacityValue(capacity), image(capacity, '\xFF')
{
}

void HEXParser::setFileName(const QString &name)
{
    fileNameValue = name;
}

const QString &HEXParser::fileName() const
{
    return fileNameValue;
}

// The last position allowed is 528, as the second digit is then read from 529, the buffer's last
// character.
int HEXParser::hexByteAt(int position) const
{
    if (position < 0 || position > LineBufferSize - 2)
        return -1;
    const int high = hexDigit(lineBuffer[position]);
    const int low = hexDigit(lineBuffer[position + 1]);
    if (high < 0 || low < 0)
        return -1;
    return high * 16 + low;
}

// Returns false so that a caller can record the reason and leave in one statement.
bool HEXParser::refuseLine(RefusalReason reason, int position)
{
    refusalValue.reason = reason;
    refusalValue.column = position + 1;
    return false;
}

bool HEXParser::refuseDigits(int first, int last)
{
    for (int position = first; position <= last && position < LineBufferSize; ++position) {
        const char c = lineBuffer[position];
        if (hexDigit(c) >= 0)
            continue;
        // A carriage return ends the line only right before a line feed; anywhere else it is a bad
        // digit. For ":10" and a line feed, the scan from position 1 stops at position 3: a short
        // record, column 4.
        const bool lineEnd = c == '\n'
            || (c == '\r' && position + 1 < LineBufferSize && lineBuffer[position + 1] == '\n');
        if (lineEnd)
            return refuseLine(RefusalReason::ShortRecord, position);
        refusalValue.character = c;
        return refuseLine(RefusalReason::BadDigit, position);
    }
    return refuseLine(RefusalReason::BadDigit, last);
}

bool HEXParser::parseLine()
{
    if (lineBuffer[0] != ':')
        return refuseLine(RefusalReason::NotARecord, 0);

    // Every field must consist of hexadecimal digits. A line read from a file ends in its line
    // feed, which is no digit, so a record that reaches past its line's end is refused here
    // instead of decoding what earlier, longer lines left in the buffer.
    const int length = hexByteAt(1);
    const int addressHigh = hexByteAt(3);
    const int addressLow = hexByteAt(5);
    const int type = hexByteAt(7);
    if (length < 0 || addressHigh < 0 || addressLow < 0 || type < 0)
        return refuseDigits(1, 8);
    recordLength = quint8(length);
    recordAddress = quint16(addressHigh * 256 + addressLow);
    recordType = quint8(type);

    unsigned sum = unsigned(length + addressHigh + addressLow + type);
    // The loop runs one past the data to take in the checksum, so recordData needs 256 places for
    // a byte count of 255.
    for (int i = 0; i <= recordLength; ++i) {
        const int value = hexByteAt(9 + 2 * i);
        if (value < 0)
            return refuseDigits(9 + 2 * i, 10 + 2 * i);
        recordData[i] = quint8(value);
        sum += unsigned(value);
    }
    if ((sum & 0xFFu) != 0) {
        const quint8 found = recordData[recordLength];
        refusalValue.checksumFound = found;
        // The record 02 0000 04 0800 adds up to 0x0E without its checksum, so 0xF2 is expected. If
        // the rest adds up to 0 modulo 256, 0x100 narrows to the right answer, 0.
        refusalValue.checksumExpected = quint8(0x100u - ((sum - found) & 0xFFu));
        return refuseLine(RefusalReason::BadChecksum, 9 + 2 * recordLength);
    }

    if (recordType == 2 || recordType == 4) {
        // The base comes from positions 9-12 whatever the byte count says; they must be digits
        // of this line, not leftovers past a short record.
        const int high = hexByteAt(9);
        const int low = hexByteAt(11);
        if (high < 0 || low < 0)
            return refuseDigits(9, 12);
        const quint32 value = quint32(high * 256 + low);
        // A value of 0x1000 gives a segment base of 0x10000, and 0x0801 a linear base of
        // 0x08010000. Each base holds for the data records after it, until the next record of its
        // type or startImage().
        if (recordType == 2)
            segmentBase = value << 4;
        else
            linearBase = value << 16;
    }
    return true;
}

void HEXParser::startImage()
{
    segmentBase = 0;
    linearBase = 0;
    image.fill('\xFF');
    refusalValue = Refusal();
    recordsReadValue = 0;
    unterminatedLineValue = 0;
}

bool HEXParser::readFile()
{
    startImage();
    // No name is no file; QFile would also print a warning of its own for it.
    if (fileNameValue.isEmpty()) {
        refusalValue.reason = RefusalReason::CannotOpen;
        refusalValue.detail = QStringLiteral("No file name");
        return false;
    }
    QFile file(fileNameValue);
    if (!file.open(QIODevice::ReadOnly)) {
        refusalValue.reason = RefusalReason::CannotOpen;
        refusalValue.detail = file.errorString();
        return false;
    }
    return readImage(file);
}

bool HEXParser::readBytes(const QByteArray &bytes)
{
    startImage();
    // QBuffer wants a pointer to a non-const array; this copy shares the caller's bytes.
    QByteArray held = bytes;
    QBuffer buffer(&held);
    buffer.open(QIODevice::ReadOnly);
    return readImage(buffer);
}

bool HEXParser::readImage(QIODevice &file)
{
    const quint32 windowBase = this->windowBase();
    // data() detaches the image from parsers that share it through copyImageFrom(), so the writes
    // below leave their bytes alone. The pointer holds as long as the image is neither resized nor
    // shared again.
    char *bytes = image.data();
    const quint64 windowEnd = quint64(windowBase) + quint64(capacityValue);
    int lineNumber = 0;
    for (;;) {
        ++lineNumber;
        int stored = 0;
        bool lineComplete = false;
        char c;
        while (file.getChar(&c)) {
            // The longest record has 521 characters, 523 with carriage return and line feed, so it
            // fits; only a 531st character is refused.
            if (stored == LineBufferSize) {
                // Longer than any valid record: refused, nothing stored past the buffer.
                refusalValue.reason = RefusalReason::LineTooLong;
                refusalValue.line = lineNumber;
                refusalValue.column = LineBufferSize + 1;
                return false;
            }
            lineBuffer[stored++] = c;
            if (c == '\n') {
                lineComplete = true;
                break;
            }
        }
        if (!lineComplete) {
            // Input ended; a last line without line feed is not decoded.
            if (stored > 0)
                unterminatedLineValue = lineNumber;
            break;
        }

        if (!parseLine()) {
            refusalValue.line = lineNumber;
            return false;
        }
        // Counted before the window check, so a record refused as OutsideWindow is included, while
        // one that parseLine() refuses is not.
        ++recordsReadValue;
        // Types 2 and 4 have done their work in parseLine(). Other types, the end record (1) among
        // them, are only counted, and reading goes on.
        if (recordType != 0)
            continue;

        const quint32 address = segmentBase + linearBase + recordAddress;
        // The end is computed in 64 bits so that it cannot wrap near 0xFFFFFFFF. In a window of
        // 0x1000 bytes at 0x08000000, 16 bytes at 0x08000FF8 would end at 0x08001008 and are
        // refused whole, with nothing written.
        if (address < windowBase || quint64(address) + recordLength > windowEnd) {
            refusalValue.reason = RefusalReason::OutsideWindow;
            refusalValue.line = lineNumber;
            refusalValue.firstAddress = address;
            refusalValue.endAddress = quint64(address) + recordLength;
            return false;
        }
        char *target = bytes + (address - windowBase);
        for (int i = 0; i < recordLength; ++i)
            target[i] = char(recordData[i]);
    }
    // A 0xFF from the file looks the same as a place no record wrote, so such bytes at either end
    // fall outside the span. An image of 0xFF only gives first = capacity and lastUsed = -1.
    int first = 0;
    while (first < capacityValue && quint8(bytes[first]) == 0xFF)
        ++first;
    int lastUsed = capacityValue - 1;
    while (lastUsed >= 0 && quint8(bytes[lastUsed]) == 0xFF)
        --lastUsed;
    // Set before the call below, as the window's length rule may use it.
    startOffsetValue = first;
    usedLengthValue = usedLengthFor(lastUsed);
    return true;
}

const HEXParser::Refusal &HEXParser::refusal() const
{
    return refusalValue;
}

int HEXParser::recordsRead() const
{
    return recordsReadValue;
}

int HEXParser::unterminatedLine() const
{
    return unterminatedLineValue;
}

// The capacity is not copied: both parsers must have the same one, since the loops in readImage()
// trust it to be the image's size.
void HEXParser::copyImageFrom(const HEXParser &other)
{
    fileNameValue = other.fileNameValue;
    image = other.image;
    startOffsetValue = other.startOffsetValue;
    usedLengthValue = other.usedLengthValue;
    refusalValue = other.refusalValue;
    recordsReadValue = other.recordsReadValue;
    unterminatedLineValue = other.unterminatedLineValue;
}

QByteArray HEXParser::usedData() const
{
    // The check also keeps a length of -1 from mid(), which would take it as "up to the end".
    if (usedLengthValue <= 0)
        return QByteArray();
    return image.mid(startOffsetValue, usedLengthValue);
}

// The reference is to the member itself, so the next read changes what its holder sees.
const QByteArray &HEXParser::imageBuffer() const
{
    return image;
}

int HEXParser::capacity() const
{
    return capacityValue;
}

int HEXParser::startOffset() const
{
    return startOffsetValue;
}

int HEXParser::usedLength() const
{
    return usedLengthValue;
}
