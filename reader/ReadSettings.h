#ifndef READSETTINGS_H
#define READSETTINGS_H

#include <QString>

#include "programmer/ProgrammerSettings.h"
#include "target/RamLoaderProtocol.h"

// velkora-read's command line: the programmer's settings for the steps up to the loader's
// identification, then which flash bytes go into which file.
struct ReadSettings
{
    enum Format { Hex, Binary };

    // english, bootloaderPath, speedMultiplier, portName, the VerifyBootloader option; readAhead from
    // the configuration file.
    ProgrammerSettings run;
    QString outputPath;
    quint32 start = RamLoaderProtocol::FlashBase;
    quint32 length = RamLoaderProtocol::FlashSize;
    // --start or --length: a part of the flash, written as read.
    bool part = false;
    // --all: the whole window without leaving out its trailing erased bytes.
    bool all = false;
    Format format = Hex;
};

#endif // READSETTINGS_H
