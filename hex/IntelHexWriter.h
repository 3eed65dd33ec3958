#ifndef INTELHEXWRITER_H
#define INTELHEXWRITER_H

#include <QByteArray>
#include <QString>

// Writes Intel HEX text: single records with their checksum, and whole images placed at a
// 32-bit address. velkora-read writes the flash it reads with it; the tests and the bench make the
// files the programmer reads.
class IntelHexWriter
{
public:
    enum RecordType : quint8 {
        Data = 0x00,
        EndOfFile = 0x01,
        ExtendedSegmentAddress = 0x02,
        StartSegmentAddress = 0x03,
        ExtendedLinearAddress = 0x04,
        StartLinearAddress = 0x05,
    };
    static constexpr int RecordSize = 16; // data bytes a record in image()

    // ":" count, address, type, data and checksum in upper-case digits, then lineEnd.
    // Any type and up to 255 data bytes; nothing is checked, so tests can write odd records.
    static QByteArray record(quint8 type, quint16 address, const QByteArray &data,
                             const QByteArray &lineEnd = QByteArrayLiteral("\n"));
    // Type 04: the upper 16 bits of the addresses of the data records that follow.
    static QByteArray extendedLinearAddress(quint16 upper);
    static QByteArray endOfFile();
    // Data records of at most recordSize bytes from a 16-bit address on, without address
    // records; empty for no bytes.
    static QByteArray dataRecords(quint16 address, const QByteArray &bytes, int recordSize = RecordSize);
    // A whole file: bytes placed from base on, RecordSize bytes a record, a type 04 record at
    // the start and wherever a 64 KiB page begins (records never cross one), then end of file.
    static QByteArray image(quint32 base, const QByteArray &bytes);

    static bool writeFile(const QString &path, const QByteArray &text);
    static bool writeImage(const QString &path, quint32 base, const QByteArray &bytes);
};

#endif // INTELHEXWRITER_H
