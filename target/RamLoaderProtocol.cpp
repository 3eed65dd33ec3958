/*
 * Builds the RAM loader's messages as a one-letter command followed by its data or its 32-bit
 * fields, and keeps no state between calls.
 */
#include "target/RamLoaderProtocol.h"

#include "target/WireFormat.h"

QByteArray RamLoaderProtocol::identity()
{
    return QByteArrayLiteral("1986BOOTUART");
}

QByteArray RamLoaderProtocol::addressCommand(quint32 address)
{
    return QByteArray(1, CmdAddress) + WireFormat::le32(address);
}

QByteArray RamLoaderProtocol::blockFrame(const QByteArray &data)
{
    QByteArray frame;
    frame.reserve(BlockFrameLength);
    frame.append(CmdProgram);
    frame.append(data);
    return frame;
}

// The sum wraps at 256: 0xFF and 0x02 give 0x01. A length of 0 gives 0.
quint8 RamLoaderProtocol::blockChecksum(const char *data, int length)
{
    quint8 sum = 0;
    for (int i = 0; i < length; ++i)
        sum = quint8(sum + quint8(data[i]));
    return sum;
}

quint8 RamLoaderProtocol::blockChecksum(const QByteArray &data)
{
    return blockChecksum(data.constData(), data.size());
}

QByteArray RamLoaderProtocol::eraseReport(quint32 address, quint32 word)
{
    return QByteArray(1, CmdErase) + WireFormat::le32(address) + WireFormat::le32(word);
}

QByteArray RamLoaderProtocol::expectedEraseReport()
{
    // The address is one past the last flash byte: 0x08000000 + 0x20000 = 0x08020000.
    return eraseReport(FlashEnd, ErasedWord);
}
