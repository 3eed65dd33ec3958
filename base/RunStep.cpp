/*
 * Turns a step of a run into text in two ways: a switch gives the one fixed name, and a table
 * gives the label in the language asked for. The label lookup falls back on the fixed name, so a
 * step without a row in the table still prints as something readable. Both read static data and
 * keep nothing between calls.
 */
#include "base/RunStep.h"

const char *runStepName(RunStep step)
{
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
    // Reached only by a value outside the enumerators, such as a cast integer. The switch has no
    // default, so a compiler that warns of unhandled enumerators can point at a step added without
    // a name.
    return "unknown";
}

QString runStepLabel(RunStep step, bool english)
{
    static const struct {
        RunStep step;
        const char *english;
        const char *russian;
    } labels[] = {
        {RunStep::Arguments, "arguments", "аргументы"},
        {RunStep::Connect, "connect", "подключение"},
        {RunStep::Synchronize, "synchronization", "синхронизация"},
        {RunStep::SetExchangeRate, "exchange rate", "скорость обмена"},
        {RunStep::LoadBootloader, "bootloader upload", "загрузка бутлодера"},
        {RunStep::VerifyBootloader, "bootloader check", "проверка бутлодера"},
        {RunStep::RunBootloader, "bootloader start", "запуск бутлодера"},
        {RunStep::IdentifyBootloader, "identification", "идентификация"},
        {RunStep::EraseMemory, "erase", "очистка"},
        {RunStep::LoadProgram, "load", "загрузка"},
        {RunStep::VerifyProgram, "verify", "проверка"},
        {RunStep::RunProgram, "run", "запуск"},
    };
    for (const auto &label : labels) {
        if (label.step == step)
            return QString::fromUtf8(english ? label.english : label.russian);
    }
    // ReadFlash has no row above, so it comes out as read-flash in both languages.
    return QString::fromLatin1(runStepName(step));
}
