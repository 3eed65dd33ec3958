/*
 * Packs and unpacks 32-bit values least significant byte first, and works out line time rounded
 * up, so a result never falls below the exact time.
 */
#include "target/WireFormat.h"

void WireFormat::appendLe32(QByteArray &out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

QByteArray WireFormat::le32(quint32 value)
{
    QByteArray out;
    appendLe32(out, value);
    return out;
}

quint32 WireFormat::readLe32(const QByteArray &bytes, int pos)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(pos + i));
    return value;
}

qint64 WireFormat::wireTimeUs(qint64 byteCount, int baudRate)
{
    if (baudRate <= 0 || byteCount <= 0)
        return 0;
    // Adding baudRate - 1 rounds up: 1 byte at 9600 baud is 10000000 / 9600 = 1041.67, giving
    // 1042.
    return (byteCount * BitsPerByte * 1000000 + baudRate - 1) / baudRate;
}

qint64 WireFormat::wireTimeMs(qint64 byteCount, int baudRate)
{
    return (wireTimeUs(byteCount, baudRate) + 999) / 1000;
}
