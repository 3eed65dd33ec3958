/*
 * Builds the ROM boot loader's commands as a letter followed by 32-bit fields, with the load, read
 * and run commands sharing addressField so that callers pass offsets, not addresses.
 */
#include "target/RomBootloaderProtocol.h"

#include "target/WireFormat.h"

QByteArray RomBootloaderProtocol::prompt()
{
    return QByteArray("\r\n>", PromptLength);
}

bool RomBootloaderProtocol::isPrompt(const QByteArray &bytes)
{
    // Fewer than three bytes are refused, while bytes after the prompt are ignored.
    return bytes.size() >= PromptLength && bytes.startsWith(prompt());
}

QByteArray RomBootloaderProtocol::addressField(quint32 ramOffset)
{
    // Offset 0x100 becomes 0x20000100, sent as 00 01 00 20. The offset is not checked against
    // RamSize here.
    return WireFormat::le32(RamBase + ramOffset);
}

QByteArray RomBootloaderProtocol::countField(quint32 count)
{
    return WireFormat::le32(count);
}

QByteArray RomBootloaderProtocol::baudRateCommand(quint32 baudRate)
{
    return QByteArray(1, CmdBaudRate) + WireFormat::le32(baudRate);
}

QByteArray RomBootloaderProtocol::loadCommand(quint32 ramOffset, quint32 count)
{
    return QByteArray(1, CmdLoad) + addressField(ramOffset) + countField(count);
}

QByteArray RomBootloaderProtocol::readCommand(quint32 ramOffset, quint32 count)
{
    return QByteArray(1, CmdRead) + addressField(ramOffset) + countField(count);
}

QByteArray RomBootloaderProtocol::runCommand(quint32 ramOffset)
{
    return QByteArray(1, CmdRun) + addressField(ramOffset);
}
