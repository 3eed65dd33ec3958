#include "programmer/RunStep.h"

const char *runStepName(RunStep step)
{
    // With no default case, a compiler that warns about unhandled enumerators points here when a
    // step is added. The return after the switch serves values outside the enumeration.
    switch (step) {
    case RunStep::Arguments: return "arguments";
    case RunStep::Connect: return "connect";
    case RunStep::Synchronize: return "synchronize";
    case RunStep::SetExchangeRate: return "set-exchange-rate";
    case RunStep::LoadBootloader: return "load-bootloader";
    case RunStep::VerifyBootloader: return "verify-bootloader";
    case RunStep::RunBootloader: return "run-bootloader";
    case RunStep::IdentifyBootloader: return "identify-bootloader";
    case RunStep::EraseMemory: return "erase";
    case RunStep::LoadProgram: return "load";
    case RunStep::VerifyProgram: return "verify";
    case RunStep::RunProgram: return "run";
    case RunStep::ReadFlash: return "read-flash";
    }
    return "unknown";
}
