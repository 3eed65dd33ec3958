#ifndef RUNSTEP_H
#define RUNSTEP_H

#include <QString>

// The steps of a run, in their order, as listeners see them. Arguments stands for the checks made
// before any port is touched (the files, the rate); Connect for the choice and opening of the port.
enum class RunStep {
    Arguments,
    Connect,
    Synchronize,
    SetExchangeRate,
    LoadBootloader,
    VerifyBootloader,
    RunBootloader,
    IdentifyBootloader,
    EraseMemory,
    LoadProgram,
    VerifyProgram,
    RunProgram,
    ReadFlash, // velkora-read: the flash read back into a file
};

// A stable lower-case name for records and logs ("synchronize", "load", ...).
const char *runStepName(RunStep step);
// A short name for people, in English or Russian ("synchronization", "загрузка", ...).
QString runStepLabel(RunStep step, bool english);

#endif // RUNSTEP_H
