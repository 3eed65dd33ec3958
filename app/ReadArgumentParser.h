#ifndef READARGUMENTPARSER_H
#define READARGUMENTPARSER_H

#include <QCommandLineParser>
#include <QStringList>

#include "reader/ReadSettings.h"
#include "base/RunMessage.h"

// velkora-read's command line. Help, version and syntax errors are handled by QCommandLineParser,
// which ends the process; a value that is wrong (a start outside the window or not a multiple of 8,
// a length past the window's end, an unknown format, a missing path) is one line, in the language
// chosen with --english.
class ReadArgumentParser
{
public:
    ReadArgumentParser();

    // The process's arguments (first entry: the program name). False with the line to print when a
    // value is wrong. One call per parser.
    bool parse(const QStringList &arguments, ReadSettings *settings, RunMessage *error);

    // A number as the command line gives it: decimal, or hexadecimal after 0x.
    static bool parseNumber(const QString &text, quint32 *value);

private:
    QCommandLineParser parser;
};

#endif // READARGUMENTPARSER_H
