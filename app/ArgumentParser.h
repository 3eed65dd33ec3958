#ifndef ARGUMENTPARSER_H
#define ARGUMENTPARSER_H

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include "app/ProgrammerSettings.h"

class QCoreApplication;

// Declares the program's command line and turns the process arguments into ProgrammerSettings.
// Help, version and syntax errors are handled by QCommandLineParser, which ends the process.
class ArgumentParser
{
public:
    ArgumentParser();

    ProgrammerSettings parse(const QCoreApplication &app);
    // Same as above on an explicit argument list (first entry: the program name). One call per parser.
    ProgrammerSettings parse(const QStringList &arguments);

private:
    static void printSettings(const ProgrammerSettings &settings);

    QCommandLineParser parser;

    // Every question to the parser is asked by one of these names.
    const QString englishName;
    const QString printArgumentsName;
    const QString keepOpenName;
    const QString portName;
    const QString speedName;
    const QString verifyBootloaderName;
    const QString eraseName;
    const QString loadName;
    const QString verifyProgramName;
    const QString runName;
};

#endif // ARGUMENTPARSER_H
