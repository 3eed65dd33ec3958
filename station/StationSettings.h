#ifndef STATIONSETTINGS_H
#define STATIONSETTINGS_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QVector>

#include <optional>

#include "programmer/ProgrammerSettings.h"
#include "station/BoardDataField.h"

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
    // The window's check box or a job; unset: the configuration file's [load] skip_erased_blocks.
    std::optional<bool> skipErasedBlocks;

    // The job file (--job) these settings came from: its files are pinned to its digests, and every
    // run's record carries its name and its own SHA-256. No path: no job.
    struct Job
    {
        QString path;
        QString name;
        QString product;             // free text for the operator
        QByteArray sha256;           // the job file's own, hexadecimal
        QByteArray bootloaderSha256; // what the loader and the program must hash to, hexadecimal
        QByteArray programSha256;
        bool isSet() const { return !path.isEmpty(); }
    } job;

    // The job's data fields, written into each board's image beside its number.
    QVector<BoardDataField> dataFields;
    bool dataOverwrite = false;     // a field may replace the program's own bytes
    // --serial ADDRESS:FIRST-LAST: no board gets a number past it, at any station of the line.
    std::optional<quint32> serialLast;
};

#endif // STATIONSETTINGS_H
