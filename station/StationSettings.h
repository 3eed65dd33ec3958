#ifndef STATIONSETTINGS_H
#define STATIONSETTINGS_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QVector>

#include <optional>

#include "programmer/ProgrammerSettings.h"
#include "station/StationSlot.h"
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
    // --slot NAME=PORT or a job's "slots": the jig's places, each tile and line keeping its place for
    // the shift. Empty: each port keeps the place it first took until the next Start.
    QVector<StationSlot> jigSlots;
    bool onlySlots = false;         // --only-slots: ports outside the slots are left alone, not shown apart

    // Each board's label, read by a scanner before its run starts (a job's "label", --label):
    // labelPattern, a regular expression the whole label must match; a label that belongs to a
    // board that passed under the same job is refused unless reworkAllowed.
    bool labelAsked = false;
    QString labelPattern;
    bool reworkAllowed = false;
    // Who runs the station: required by a job's "operator_required"; the name or badge given by
    // --operator, the window's prompt or the first line of standard input.
    bool operatorRequired = false;
    QString operatorName;
    // A window rings the desktop's bell when a board fails; a job's "bell": false keeps it quiet.
    bool bell = true;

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
