#ifndef STEPSWITCH_H
#define STEPSWITCH_H

#include <QStringList>
#include <QVector>
#include <QtGlobal>

// The run's optional steps as the switches that ask for them: one row per ProgrammerOptionsEnum
// flag, in the programmer's order, with the name the command line, a job and a record give it, the
// programmer's --help text and the window's labels. Every list of the steps reads this one.
// Constant data: read from any thread.
struct StepSwitch
{
    const char *name;     // verify_bootloader: --verify_bootloader, a job's "steps", a record's switches
    quint32 flag;         // ProgrammerOptionsEnum
    const char *flagName; // VerifyBootloader: the flag as --print_arguments names it
    const char *help;     // the --help text, English then Russian
    const char *english;  // the window's check box
    const char *russian;

    static const QVector<StepSwitch> &all();
    // The row of a name as the command line spells it; null for none.
    static const StepSwitch *find(const QString &name);
    // The names of the steps options holds, in the programmer's order.
    static QStringList names(quint32 options);
};

#endif // STEPSWITCH_H
