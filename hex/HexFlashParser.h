#ifndef HEXFLASHPARSER_H
#define HEXFLASHPARSER_H

#include "hex/HEXParser.h"

// The flash window 0x08000000..0x0801FFFF. Its used length runs from offset 0 to the end of the
// 256-byte block holding the last used byte, the unit in which the flash is written.
class HexFlashParser : public HEXParser
{
    Q_OBJECT
public:
    static constexpr quint32 WindowBase = 0x08000000;
    static constexpr int WindowSize = 0x20000;

    explicit HexFlashParser(QObject *parent = nullptr);

    bool readFile() override;
};

#endif // HEXFLASHPARSER_H
