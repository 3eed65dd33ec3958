/*
 * Adds up the bytes of a run from the image lengths alone and turns them into seconds. Each share
 * keeps bytes sent before and after the rate change apart, because seconds() divides the two
 * counts by different rates. Commands and replies are summed together, as if the two directions
 * never overlap.
 */
#include "target/WireTime.h"

#include "target/LineRate.h"
#include "target/RamLoaderProtocol.h"
#include "target/RomBootloaderProtocol.h"
#include "target/WireFormat.h"

WireTime::Bytes WireTime::loaderShare(int ramUsedLength, int speedMultiplier)
{
    using Rom = RomBootloaderProtocol;
    const qint64 length = qMax(ramUsedLength, 0);
    Bytes bytes;
    // One burst of zeros answered by the prompt.
    bytes.atInitialRate = Rom::SyncBurstLength + Rom::PromptLength;
    // Without a rate change there is neither command nor second prompt; the rest still counts as
    // atExchangeRate.
    if (speedMultiplier != 0) {
        bytes.atInitialRate += Rom::BaudRateCommandLength;  // no answer
        bytes.atExchangeRate += 1 + Rom::PromptLength;      // CR at the new rate, prompt
    }
    bytes.atExchangeRate += Rom::LoadCommandLength + 1 + length + 1;                    // 'L' ... 'K'
    // The division comes first, so a partial block at the end would add nothing.
    bytes.atExchangeRate += length / Rom::ReadBlockSize * (Rom::ReadCommandLength + Rom::ReadReplyLength);
    bytes.atExchangeRate += Rom::RunCommandLength + 1;                                  // 'R'
    return bytes;
}

WireTime::Bytes WireTime::programShare(int flashUsedLength)
{
    using Ram = RamLoaderProtocol;
    const qint64 length = qMax(flashUsedLength, 0);
    Bytes bytes;
    bytes.atExchangeRate += 1 + Ram::IdentityLength;
    bytes.atExchangeRate += 1 + Ram::EraseReportLength;
    bytes.atExchangeRate += Ram::AddressCommandLength + 1;                              // load from the base
    bytes.atExchangeRate += length / Ram::BlockSize * (Ram::BlockFrameLength + 1);     // block, its sum
    bytes.atExchangeRate += Ram::AddressCommandLength + 1;                              // read back from the base
    bytes.atExchangeRate += length / Ram::ReadSize * (1 + Ram::ReadSize);
    bytes.atExchangeRate += 1 + 1;                                                      // 'R', 'R'
    return bytes;
}

double WireTime::seconds(const Bytes &bytes, int speedMultiplier)
{
    // Converting to double first keeps fractions: 960 bytes at 9600 baud take 1.0 second, 480 take
    // 0.5.
    return double(bytes.atInitialRate) * WireFormat::BitsPerByte / RomBootloaderProtocol::InitialBaudRate
        + double(bytes.atExchangeRate) * WireFormat::BitsPerByte / LineRate::baudRate(speedMultiplier);
}
