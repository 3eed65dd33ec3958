#ifndef RUNINPUTS_H
#define RUNINPUTS_H

#include <QByteArray>

#include <optional>

#include "base/RunMessage.h"
#include "hex/HEXRAMParser.h"
#include "hex/HexFlashParser.h"
#include "programmer/ProgrammerSettings.h"

class RunListener;

// What a run needs before it touches a port: the loader's RAM image and the program's flash image,
// read and checked once. A copy shares the images' bytes until one of them is changed, so one
// reading can serve many runs, each free to patch its own copy. Owned by the thread that reads it;
// each run's thread gets a copy.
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

    // The loader's and the program's files as the caller read them, whole; nullopt for a file that
    // could not be read.
    struct FileBytes
    {
        std::optional<QByteArray> loader;
        std::optional<QByteArray> program;
    };
    // As read(settings, listener), from those bytes instead of the disk: the images are what was
    // read, whatever the files hold now. Each problem is reported with the same line, naming the
    // settings' paths, as for the files.
    bool read(const ProgrammerSettings &settings, const FileBytes &bytes, RunListener &listener);

    // The three checks of read one by one, from bytes: the line each is refused with (the one read
    // reports), empty when it passes. The loader's image read and fitting RAM, the program's image
    // read, the speed multiplier.
    RunMessage readLoaderImage(const ProgrammerSettings &settings, const FileBytes &bytes);
    RunMessage readProgramImage(const ProgrammerSettings &settings, const FileBytes &bytes);
    static RunMessage speedRefusal(const ProgrammerSettings &settings);

    HEXRAMParser ramImage;
    HexFlashParser flashImage;

private:
    // bytes: null to read the files.
    bool read(const ProgrammerSettings &settings, RunListener &listener, bool withProgram, const FileBytes *bytes);
    RunMessage readLoaderImage(const ProgrammerSettings &settings, const std::optional<QByteArray> *bytes);
    RunMessage readProgramImage(const ProgrammerSettings &settings, const std::optional<QByteArray> *bytes);
};

#endif // RUNINPUTS_H
