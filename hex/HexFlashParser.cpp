#include "hex/HexFlashParser.h"

HexFlashParser::HexFlashParser(QObject *parent)
    : HEXParser(WindowSize, parent)
{
}

quint32 HexFlashParser::windowBase() const
{
    return WindowBase;
}

qint32 HexFlashParser::usedLengthFor(int last) const
{
    return (last + 256) & ~0xFF;
}

bool HexFlashParser::patch(int offset, const QByteArray &bytes)
{
    if (offset < 0 || bytes.isEmpty() || qint64(offset) + bytes.size() > capacityValue)
        return false;
    image.replace(offset, bytes.size(), bytes);
    const int last = offset + bytes.size() - 1;
    // A patch below the used end leaves the length as it is.
    usedLengthValue = qMax(usedLengthValue, (last + 256) & ~0xFF);
    return true;
}

bool HexFlashParser::isBlank(int offset, int length) const
{
    if (offset < 0 || length < 0 || qint64(offset) + length > capacityValue)
        return false;
    for (int i = offset; i < offset + length; ++i) {
        if (quint8(image.at(i)) != 0xFF)
            return false;
    }
    return true;
}
