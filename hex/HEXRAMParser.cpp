#include "hex/HEXRAMParser.h"

HEXRAMParser::HEXRAMParser(QObject *parent)
    : HEXParser(WindowSize, parent)
{
}

bool HEXRAMParser::readFile()
{
    int last = -1;
    if (!readImage(WindowBase, &last))
        return false;
    // An empty image gives -32768 (last -1, start offset 0x8000); usedData is then empty.
    usedLengthValue = (last - startOffsetValue + 8) & ~7;
    return true;
}
