#ifndef HEXRAMPARSER_H
#define HEXRAMPARSER_H

#include "hex/HEXParser.h"

// The RAM window 0x20000000..0x20007FFF. Its used length runs from the first used byte through
// the last, rounded up to the 8-byte blocks in which the loader is read back.
class HEXRAMParser : public HEXParser
{
    Q_OBJECT
public:
    static constexpr quint32 WindowBase = 0x20000000;
    static constexpr int WindowSize = 0x8000;

    explicit HEXRAMParser(QObject *parent = nullptr);

protected:
    quint32 windowBase() const override;
    qint32 usedLengthFor(int last) const override;
};

#endif // HEXRAMPARSER_H
