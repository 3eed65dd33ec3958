#ifndef SERIALNUMBERPATCH_H
#define SERIALNUMBERPATCH_H

#include <QString>
#include <QtGlobal>

#include "base/RunMessage.h"

class HexFlashParser;

// A board's own number in its flash image: 32 bits, least significant byte first, at a 4-byte
// aligned flash address. The checks run once, before any board is touched; each refusal is one
// line.
class SerialNumberPatch
{
public:
    static constexpr int Size = 4;

    // The address lies in the flash window and is 4-byte aligned.
    static bool checkAddress(quint32 address, RunMessage *error);
    // The number's bytes are blank (0xFF) in the program's image, or overwrite allows it.
    static bool checkImage(const HexFlashParser &image, quint32 address, bool overwrite, RunMessage *error);
    // Writes number at address into the image (checked before); the load and the verification cover it.
    static bool apply(HexFlashParser &image, quint32 address, quint32 number);

    // 0x0801FFFC, as the record writes it.
    static QString addressText(quint32 address);
};

#endif // SERIALNUMBERPATCH_H
