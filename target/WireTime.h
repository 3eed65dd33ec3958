#ifndef WIRETIME_H
#define WIRETIME_H

#include <QtGlobal>

// The bytes a run with every step switch puts on the line, both ways, and the time they take:
// 10 bit times a byte (start bit, 8 data bits, stop bit) with no pause between bytes. Real
// runs take a little longer (turnarounds, the host's scheduling), so this is the floor.
// A run splits into the loader's share (synchronisation, rate change, upload, read-back,
// start) and the program's share (identification, erase, load, read-back, start); the two
// add up to the whole run.
class WireTime
{
public:
    struct Bytes
    {
        qint64 atInitialRate = 0;  // at 9600 baud, before the rate change
        qint64 atExchangeRate = 0; // at the rate chosen with --speed (9600 baud for 0)
    };

    // ramUsedLength: the RAM image's used length (a multiple of 8).
    static Bytes loaderShare(int ramUsedLength, int speedMultiplier);
    // flashUsedLength: the flash image's used length (a multiple of 256).
    static Bytes programShare(int flashUsedLength);

    static double seconds(const Bytes &bytes, int speedMultiplier);
};

#endif // WIRETIME_H
