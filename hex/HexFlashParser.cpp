#include "hex/HexFlashParser.h"

HexFlashParser::HexFlashParser(QObject *parent)
    : HEXParser(WindowSize, parent)
{
}

bool HexFlashParser::readFile()
{
    int last = -1;
    if (!readImage(WindowBase, &last))
        return false;
    usedLengthValue = (last + 256) & ~0xFF;
    return true;
}
