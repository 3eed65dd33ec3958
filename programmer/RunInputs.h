#ifndef RUNINPUTS_H
#define RUNINPUTS_H

#include "hex/HEXRAMParser.h"
#include "hex/HexFlashParser.h"
#include "programmer/ProgrammerSettings.h"

class RunListener;

// What a run needs before it touches a port: the loader's RAM image and the program's flash image,
// read and checked once. A copy shares the images' bytes until one of them is changed, so one
// reading can serve many runs, each free to patch its own copy.
class RunInputs
{
public:
    RunInputs() = default;
    RunInputs(const RunInputs &other);
    RunInputs &operator=(const RunInputs &other);

    // Reads both files and checks them and the speed multiplier; each problem is reported to the
    // listener as a failure of RunStep::Arguments with the programmer's message. True when all pass.
    bool read(const ProgrammerSettings &settings, RunListener &listener);
    // The same for a run that writes no program (a read-back of the flash): the loader and the speed
    // multiplier only; the flash image stays erased.
    bool readLoader(const ProgrammerSettings &settings, RunListener &listener);

    HEXRAMParser ramImage;
    HexFlashParser flashImage;

private:
    bool read(const ProgrammerSettings &settings, RunListener &listener, bool withProgram);
};

#endif // RUNINPUTS_H
