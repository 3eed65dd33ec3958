#ifndef ARGUMENTPARSER_H
#define ARGUMENTPARSER_H

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include "programmer/ProgrammerSettings.h"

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

    // The programmer's option of that name (one of the ten), with its description and value name, and
    // its two path arguments: a companion tool offers them with the same texts.
    static QCommandLineOption option(const QString &name);
    static void addPathArguments(QCommandLineParser &parser);

private:
    static void printSettings(const ProgrammerSettings &settings);

    QCommandLineParser parser;

    // Every question to the parser is asked by one of these names.
    const QString englishName;
    const QString printArgumentsName;
    const QString keepOpenName;
    const QString portName;
    const QString speedName;
    // The steps' switches: by StepSwitch's names.
};

#endif // ARGUMENTPARSER_H
