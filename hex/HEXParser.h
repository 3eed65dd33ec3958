#ifndef HEXPARSER_H
#define HEXPARSER_H

#include <QByteArray>
#include <QObject>
#include <QString>

// One fixed memory window filled from an Intel HEX file, with the decoder of one record.
// The window classes implement readFile; the decoder and the measures live here.
class HEXParser : public QObject
{
    Q_OBJECT
public:
    static constexpr int LineBufferSize = 530;
    static constexpr int MaxRecordData = 256;   // 255 data bytes and the checksum

    explicit HEXParser(int capacity, QObject *parent = nullptr);

    void setFileName(const QString &name);
    const QString &fileName() const;

    virtual bool readFile() = 0;

    // Decodes lineBuffer; false for a line that is not a well-formed record.
    bool parseLine();
    // The byte written as two hexadecimal digits at position and position + 1 of lineBuffer,
    // or -1 when either character is not a hexadecimal digit or lies outside the buffer.
    int hexByteAt(int position) const;

    QByteArray usedData() const;
    const QByteArray &imageBuffer() const;
    int capacity() const;
    int startOffset() const;
    int usedLength() const;

protected:
    // Steps shared by both windows: reads the whole file into the image and finds the first and
    // last used offsets. On success sets startOffsetValue and returns the last used offset in *last
    // (-1 for an image of 0xFF only); the caller applies its used-length rule.
    bool readImage(quint32 windowBase, int *last);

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
};

#endif // HEXPARSER_H
