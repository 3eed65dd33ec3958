#ifndef WIREFORMAT_H
#define WIREFORMAT_H

#include <QByteArray>
#include <QtGlobal>

// Byte order and timing rules shared by both peers on the serial line.
class WireFormat
{
public:
    // 8 data bits, no parity, one stop bit: ten bit times per byte.
    static constexpr int BitsPerByte = 10;

    static void appendLe32(QByteArray &out, quint32 value);
    static QByteArray le32(quint32 value);
    // Reads 4 bytes, least significant first, from pos; the caller checks the size.
    static quint32 readLe32(const QByteArray &bytes, int pos);

    // Time that byteCount bytes take on the wire at baudRate, in microseconds.
    static qint64 wireTimeUs(qint64 byteCount, int baudRate);
    // The same, rounded up to whole milliseconds.
    static qint64 wireTimeMs(qint64 byteCount, int baudRate);
};

#endif // WIREFORMAT_H
