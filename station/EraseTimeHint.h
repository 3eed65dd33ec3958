#ifndef ERASETIMEHINT_H
#define ERASETIMEHINT_H

#include "base/RunMessage.h"

struct RunInputs;
struct StationSettings;

// What a serial number far past the program's end costs when erased blocks are not skipped: the
// load and its verification then cover every block up to the number, erased or not. Told once
// before Start's first board, with each board's time on the wire (WireTime: real boards take a little
// longer) and what skipping erased blocks would save. Computed from values: any thread.
class EraseTimeHint
{
public:
    // Bytes of erased flash between the program and its number below which nothing is said.
    static constexpr int MinimumErasedSpan = 16 * 1024;

    // The hint for these settings (their configuration taken) and images, or empty: no serial
    // number, no load, erased blocks skipped already, or a span under MinimumErasedSpan.
    static RunMessage check(const StationSettings &settings, const RunInputs &inputs);
};

#endif // ERASETIMEHINT_H
