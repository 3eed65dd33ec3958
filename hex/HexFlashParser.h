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

    // Writes bytes into the image at offset as if the file had held them (a serial number, for
    // instance); the used length grows to the end of the block holding the last of them. False,
    // changing nothing, when they do not all fit in the window.
    bool patch(int offset, const QByteArray &bytes);
    // True when the image holds only 0xFF (no byte of the file's) from offset for length bytes.
    bool isBlank(int offset, int length) const;

protected:
    quint32 windowBase() const override;
    qint32 usedLengthFor(int last) const override;
};

#endif // HEXFLASHPARSER_H
