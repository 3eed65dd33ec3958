#ifndef PROGRAMMEROPTIONSENUM_H
#define PROGRAMMEROPTIONSENUM_H

#include <QtGlobal>

// Single-bit flags, OR-ed into ProgrammerSettings::options, that select the optional steps of a run.
struct ProgrammerOptionsEnum
{
    enum : quint32 {
        VerifyBootloader = 1,
        Erase = 2,
        Load = 4,
        VerifyProgram = 8,
        Run = 16
    };
};

#endif // PROGRAMMEROPTIONSENUM_H
