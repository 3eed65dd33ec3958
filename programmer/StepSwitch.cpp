#include "programmer/StepSwitch.h"

#include "programmer/ProgrammerOptionsEnum.h"

const QVector<StepSwitch> &StepSwitch::all()
{
    static const QVector<StepSwitch> steps {
        {"verify_bootloader", ProgrammerOptionsEnum::VerifyBootloader, "VerifyBootloader",
         "Checking the boot loader. Проверка загрузчика.", "Verify the loader (--verify_bootloader)",
         "Проверять загрузчик (--verify_bootloader)"},
        {"erase", ProgrammerOptionsEnum::Erase, "Erase", "Full memory cleanup. Полная очистка памяти.", "Erase (--erase)",
         "Стирать (--erase)"},
        {"load", ProgrammerOptionsEnum::Load, "Load", "Loading the user program. Загрузка программы пользователя.",
         "Load the program (--load)", "Загружать программу (--load)"},
        {"verify_program", ProgrammerOptionsEnum::VerifyProgram, "VerifyProgram",
         "Checking the user program. Проверка программы пользователя.", "Verify the program (--verify_program)",
         "Проверять программу (--verify_program)"},
        {"run", ProgrammerOptionsEnum::Run, "Run", "Running a user program. Запуск программы пользователя.",
         "Run the program (--run)", "Запускать программу (--run)"},
    };
    return steps;
}

const StepSwitch *StepSwitch::find(const QString &name)
{
    for (const StepSwitch &step : all()) {
        if (name == QLatin1String(step.name))
            return &step;
    }
    return nullptr;
}

QStringList StepSwitch::names(quint32 options)
{
    QStringList names;
    for (const StepSwitch &step : all()) {
        if (options & step.flag)
            names << QString::fromLatin1(step.name);
    }
    return names;
}
