#ifndef RAMLOADERPROTOCOL_H
#define RAMLOADERPROTOCOL_H

#include <QByteArray>
#include <QtGlobal>

// Commands and replies of the RAM loader, the program that the ROM boot loader
// starts. It keeps a current flash address: 'A' sets it, each 'P' block moves it
// on by BlockSize and each 'V' read by ReadSize.
class RamLoaderProtocol
{
public:
    static constexpr quint32 FlashBase = 0x08000000;
    static constexpr quint32 FlashSize = 0x20000;
    static constexpr quint32 FlashEnd = FlashBase + FlashSize;
    static constexpr quint32 ErasedWord = 0xFFFFFFFF;

    static constexpr char CmdIdentify = 'I';
    static constexpr char CmdErase = 'E';
    static constexpr char CmdAddress = 'A';
    static constexpr char CmdProgram = 'P';
    static constexpr char CmdVerify = 'V';
    static constexpr char CmdRun = 'R';

    static constexpr char AddressAck = 0x08; // reply to 'A'

    static constexpr int IdentityLength = 12;
    static constexpr int EraseReportLength = 9; // 'E', address, word
    static constexpr int AddressCommandLength = 5;
    static constexpr int BlockSize = 256;
    static constexpr int BlockFrameLength = BlockSize + 1;
    static constexpr int ReadSize = 8;

    static QByteArray identity(); // "1986BOOTUART"

    static QByteArray addressCommand(quint32 address);
    // 'P' followed by the BlockSize bytes of data; data must hold exactly BlockSize bytes.
    static QByteArray blockFrame(const QByteArray &data);
    // Sum of the bytes, unsigned, modulo 256.
    static quint8 blockChecksum(const char *data, int length);
    static quint8 blockChecksum(const QByteArray &data);

    static QByteArray eraseReport(quint32 address, quint32 word);
    // The erase report that a full erase of the flash window must give.
    static QByteArray expectedEraseReport();
};

#endif // RAMLOADERPROTOCOL_H
