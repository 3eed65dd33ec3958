#ifndef STATIONARGUMENTPARSER_H
#define STATIONARGUMENTPARSER_H

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include "station/StationSettings.h"

// The station's command line: the programmer's switches with their own texts, and the station's
// options. Help, version and syntax errors are handled by QCommandLineParser, which ends the process.
class StationArgumentParser
{
public:
    StationArgumentParser();

    // One call per parser; the first entry of arguments is the program name. False, with the
    // station's one-line refusal in *error (English and Russian as --english says), for a
    // --serial value that does not parse or names an address the station refuses.
    bool parse(const QStringList &arguments, StationSettings *settings, QString *error);

private:
    QCommandLineParser parser;
};

#endif // STATIONARGUMENTPARSER_H
