#ifndef HEXPARSER_H
#define HEXPARSER_H

#include <QByteArray>
#include <QObject>
#include <QString>

class QIODevice;

// One fixed memory window filled from an Intel HEX file, with the decoder of one record.
// The window classes give their used-length rule; the reading, the decoder and the measures live
// here. Owned by the thread that reads it; a copy (copyImageFrom) may go to another.
class HEXParser : public QObject
{
    Q_OBJECT
public:
    static constexpr int LineBufferSize = 530;
    static constexpr int MaxRecordData = 256;   // 255 data bytes and the checksum

    // Why the last readFile returned false, and where, so that a tool can explain a refused
    // file; the programmer itself only names the file.
    enum class RefusalReason {
        None,           // the last readFile succeeded (or none ran yet)
        CannotOpen,     // the file could not be opened (detail: the system's error text)
        NotARecord,     // the line does not begin with ':' (an empty line included)
        BadDigit,       // a character of the record is not a hexadecimal digit
        ShortRecord,    // the line ends before the fields its byte count implies
        BadChecksum,    // the bytes of the record do not add up to 0 modulo 256
        OutsideWindow,  // a data record lies partly or wholly outside the window
        LineTooLong,    // more characters than the line buffer holds before the line feed
    };
    struct Refusal
    {
        RefusalReason reason = RefusalReason::None;
        int line = 0;            // 1-based; 0 when the refusal is not about a line
        int column = 0;          // 1-based character of the line; 0 when not about one character
        char character = 0;      // BadDigit: the character found
        quint8 checksumFound = 0;    // BadChecksum: the record's checksum byte
        quint8 checksumExpected = 0; // BadChecksum: the byte that would make the record add up
        quint32 firstAddress = 0;    // OutsideWindow: the record's first address
        quint64 endAddress = 0;      // OutsideWindow: the address just past its last byte
        QString detail;              // CannotOpen: the system's error text
    };

    explicit HEXParser(int capacity, QObject *parent = nullptr);

    void setFileName(const QString &name);
    const QString &fileName() const;

    // Fills the window from the file named by setFileName.
    bool readFile();
    // The same from the file's bytes already in memory (read once by the caller, so that what is
    // parsed is what was hashed); fileName() still names them. Refuses as readFile does, but
    // never with CannotOpen.
    bool readBytes(const QByteArray &bytes);

    // Decodes lineBuffer; false for a line that is not a well-formed record.
    bool parseLine();
    // The byte written as two hexadecimal digits at position and position + 1 of lineBuffer,
    // or -1 when either character is not a hexadecimal digit or lies outside the buffer.
    int hexByteAt(int position) const;

    // The reason of the last refusal; parseLine fills reason, column and the checksum bytes,
    // readFile the line and the rest.
    const Refusal &refusal() const;
    // Records decoded by the last readFile (all types; up to the refused line on failure).
    int recordsRead() const;
    // The 1-based number of a last line that had no line feed and so was not decoded; 0 if none.
    int unterminatedLine() const;

    // Takes the file name, the image and its used span of another parser of the same window, so
    // that a file read once can serve several runs (the byte arrays are shared until written).
    void copyImageFrom(const HEXParser &other);

    QByteArray usedData() const;
    const QByteArray &imageBuffer() const;
    int capacity() const;
    int startOffset() const;
    int usedLength() const;

protected:
    // The window's first address and its used length for the last used offset (-1 for an image
    // of 0xFF only), from startOffsetValue.
    virtual quint32 windowBase() const = 0;
    virtual qint32 usedLengthFor(int last) const = 0;

    // Records why parseLine refuses the line, at the 0-based position of lineBuffer.
    bool refuseLine(RefusalReason reason, int position);
    // Refuses the fields at positions first..last: the first character that is no digit
    // is either the line's end (a short record) or a bad digit.
    bool refuseDigits(int first, int last);

    char lineBuffer[LineBufferSize] = {};
    quint8 recordType = 0;
    quint8 recordLength = 0;
    quint16 recordAddress = 0;
    quint8 recordData[MaxRecordData] = {};
    quint32 segmentBase = 0;
    quint32 linearBase = 0;
    QString fileNameValue;
    qint32 startOffsetValue = 0;
    qint32 usedLengthValue = 0;
    qint32 capacityValue;
    QByteArray image;
    Refusal refusalValue;
    int recordsReadValue = 0;
    int unterminatedLineValue = 0;

private:
    void startImage();
    // Reads the whole of input into the image and finds the first and last used offsets.
    bool readImage(QIODevice &input);
};

#endif // HEXPARSER_H
