#ifndef STATIONSETTINGS_H
#define STATIONSETTINGS_H

#include <QString>
#include <QStringList>

#include "programmer/ProgrammerSettings.h"

// The station's command line: the programmer's switches for every run, and what the station
// itself does with the boards it finds.
struct StationSettings
{
    static constexpr const char *DefaultRecordPath = "velkora-station.jsonl";

    ProgrammerSettings programmer;  // english, the two paths, speedMultiplier, options
    QStringList portPatterns;       // --ports; empty: every port with the board's USB product identifier
    QString recordPath = QString::fromLatin1(DefaultRecordPath);
    bool once = false;              // --once: the ports present at start, then exit
    bool list = false;              // --list: print the ports, then exit
    bool pathsGiven = false;        // both positional paths were on the command line

    bool serialNumbers = false;     // --serial ADDRESS:FIRST
    quint32 serialAddress = 0;      // flash address of the 32-bit little-endian number
    quint32 serialFirst = 0;        // the first board's number
    QString serialSeries = QStringLiteral("default"); // --serial-series: the numbers' series in a record database
    bool serialOverwrite = false;   // --serial-overwrite: the number may replace the program's own bytes
};

#endif // STATIONSETTINGS_H
