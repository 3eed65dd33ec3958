#include "hex/HEXRAMParser.h"

HEXRAMParser::HEXRAMParser(QObject *parent)
    : HEXParser(WindowSize, parent)
{
}

quint32 HEXRAMParser::windowBase() const
{
    return WindowBase;
}

qint32 HEXRAMParser::usedLengthFor(int last) const
{
    // An empty image gives -32768 (last -1, start offset 0x8000); usedData is then empty.
    return (last - startOffsetValue + 8) & ~7;
}
