/*
 * Builds Intel HEX text in memory and writes it to a file. record makes each line; the other
 * builders only choose its type, address and data, and image strings them together for a whole
 * span.
 */
#include "hex/IntelHexWriter.h"

#include <QFile>

QByteArray IntelHexWriter::record(quint8 type, quint16 address, const QByteArray &data, const QByteArray &lineEnd)
{
    QByteArray bytes;
    bytes.append(char(data.size()));
    bytes.append(char(address >> 8));
    bytes.append(char(address & 0xFF));
    bytes.append(char(type));
    bytes.append(data);
    // For 02 00 00 04 08 00 the sum is 0x0E and the checksum 0xF2, giving :020000040800F2.
    quint8 sum = 0;
    for (char b : bytes)
        sum = quint8(sum + quint8(b));
    bytes.append(char(quint8(-sum))); // all bytes including the checksum add up to 0
    return ':' + bytes.toHex().toUpper() + lineEnd;
}

QByteArray IntelHexWriter::extendedLinearAddress(quint16 upper)
{
    QByteArray field;
    field.append(char(upper >> 8));
    field.append(char(upper & 0xFF));
    return record(ExtendedLinearAddress, 0, field);
}

QByteArray IntelHexWriter::endOfFile()
{
    return record(EndOfFile, 0, QByteArray());
}

QByteArray IntelHexWriter::dataRecords(quint16 address, const QByteArray &bytes, int recordSize)
{
    QByteArray text;
    // recordSize must be positive, or the loop does not move forward. The address wraps at 16
    // bits, as no address records are written here.
    for (int i = 0; i < bytes.size(); i += recordSize)
        text += record(Data, quint16(address + i), bytes.mid(i, recordSize));
    return text;
}

QByteArray IntelHexWriter::image(quint32 base, const QByteArray &bytes)
{
    QByteArray text;
    quint32 page = 0xFFFFFFFF; // no page yet
    int offset = 0;
    while (offset < bytes.size()) {
        const quint32 address = base + quint32(offset);
        // address >> 16 is at most 0xFFFF, so the starting value never matches and the first pass
        // writes a type 04 record.
        if (address >> 16 != page) {
            page = address >> 16;
            text += extendedLinearAddress(quint16(page));
        }
        // A record's addresses stay within its page: the next page needs its own type 04 record.
        const int toPageEnd = int(0x10000 - (address & 0xFFFF));
        // From 0x0800FFF8 only 8 bytes fit before the page ends; the next pass starts at
        // 0x08010000 with a new type 04 record.
        const int length = qMin(qMin(RecordSize, bytes.size() - offset), toPageEnd);
        text += record(Data, quint16(address & 0xFFFF), bytes.mid(offset, length));
        offset += length;
    }
    text += endOfFile();
    return text;
}

bool IntelHexWriter::writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

bool IntelHexWriter::writeImage(const QString &path, quint32 base, const QByteArray &bytes)
{
    return writeFile(path, image(base, bytes));
}
