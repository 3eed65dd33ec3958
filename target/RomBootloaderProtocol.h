#ifndef ROMBOOTLOADERPROTOCOL_H
#define ROMBOOTLOADERPROTOCOL_H

#include <QByteArray>
#include <QtGlobal>

#include "target/LineRate.h"

// Commands and replies of the chip's ROM boot loader, spoken right after reset.
// Addresses are RAM addresses (window base + offset); multi-byte fields go
// least significant byte first.
class RomBootloaderProtocol
{
public:
    static constexpr quint32 RamBase = 0x20000000;
    static constexpr quint32 RamSize = 0x8000;

    static constexpr int InitialBaudRate = LineRate::InitialBaudRate;

    static constexpr int SyncBurstLength = 15; // zero bytes per burst
    static constexpr int SyncAttempts = 512;
    static constexpr int PromptLength = 3;

    static constexpr char SyncByte = 0x00;
    static constexpr char PromptRequest = 0x0D;
    static constexpr char CmdBaudRate = 'B';
    static constexpr char CmdLoad = 'L';
    static constexpr char CmdRead = 'Y';
    static constexpr char CmdRun = 'R';
    static constexpr char AckDone = 'K'; // after the data of 'L' and 'Y'

    static constexpr int BaudRateCommandLength = 5;
    static constexpr int LoadCommandLength = 9;
    static constexpr int ReadCommandLength = 9;
    static constexpr int RunCommandLength = 5;

    static constexpr int ReadBlockSize = 8; // bytes per read-back request
    static constexpr int ReadReplyLength = ReadBlockSize + 2; // 'Y', data, 'K'

    static QByteArray prompt(); // CR LF '>'
    static bool isPrompt(const QByteArray &bytes);

    static QByteArray addressField(quint32 ramOffset);
    static QByteArray countField(quint32 count);

    static QByteArray baudRateCommand(quint32 baudRate);
    static QByteArray loadCommand(quint32 ramOffset, quint32 count);
    static QByteArray readCommand(quint32 ramOffset, quint32 count);
    static QByteArray runCommand(quint32 ramOffset);
};

#endif // ROMBOOTLOADERPROTOCOL_H
