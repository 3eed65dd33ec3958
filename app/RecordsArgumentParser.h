#ifndef RECORDSARGUMENTPARSER_H
#define RECORDSARGUMENTPARSER_H

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include "app/RecordsSettings.h"

// velkora-records' command line: a command (find, summary, export, import, series), its record and
// its options. Help, version and syntax errors are handled by QCommandLineParser, which ends the
// process; a wrong value, a missing or extra argument and an option the command does not take are
// one line (without the program's name).
class RecordsArgumentParser
{
public:
    RecordsArgumentParser();

    // The process's arguments (first entry: the program name). False with the line to print when
    // something is wrong. One call per parser.
    bool parse(const QStringList &arguments, RecordsSettings *settings, QString *error);

    static QStringList commandNames();

private:
    bool parseValues(RecordsSettings *settings, QString *error);
    bool parseServe(RecordsSettings *settings, QString *error);

    QCommandLineParser parser;
};

#endif // RECORDSARGUMENTPARSER_H
