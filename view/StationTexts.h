#ifndef STATIONTEXTS_H
#define STATIONTEXTS_H

#include <QString>
#include <QVector>

#include "base/RunMessage.h"
#include "base/RunStep.h"
#include "station/RunResult.h"
#include "view/PortRow.h"

class StationBoard;
struct StationSettings;

// The words every front end of the station shows, in English and Russian: times, the states'
// names, the totals and what each event of a port becomes in the log.
class StationTexts
{
public:
    // Tenths of a second, rounded half up: "25.2 s", "25,2 с".
    static QString elapsed(qint64 ms, bool english);
    // Whole seconds: "25 s" (a running run's time, which then changes once a second).
    static QString wholeSeconds(qint64 ms, bool english);
    // The row's phase, or its result once ended: "waiting", "running", "waiting for a serial
    // number", or resultName.
    static QString stateName(const PortRow &row, bool english);
    // A place with no board on it: "empty".
    static QString emptyName(bool english);
    // What a tile's state line says: "empty" for an empty place, readyName for a waiting row,
    // stateName otherwise.
    static QString placeState(const PortRow &row, bool stationActive, bool english);
    // A row of a port outside the job's slots: "outside the slots".
    static QString outsideSlots(bool english);
    // "passed", "FAILED", "held by another process", "INTERRUPTED".
    static QString resultName(RunResult result, bool english);
    // A row waiting for its board's run: "ready" while the station runs, "waiting for Start" before.
    static QString readyName(bool stationActive, bool english);
    // The slot's counts since Start: "3 passed, 1 failed".
    static QString slotCounts(const PortRow &row, bool english);
    // Why a slot is marked (PortRow::standsOut): its failures against the station's.
    static QString standsOutReason(const PortRow &row, bool english);
    // The slot's previous board's result: "last: passed".
    static QString previousResult(RunResult result, bool english);
    // Lines joined into one text.
    static QString joined(const QVector<RunMessage> &lines, bool english, QChar separator);

    // "Passed: 1  Failed: 0  Running: 2", the records waiting and the stopping: the terminal's
    // last line and the log's line when the station stops.
    static RunMessage totalsLine(const StationBoard &board);
    // "Passed: 1   Failed: 0   Yield: 100.0 %   Boards per hour: 120": the window's.
    static RunMessage yieldLine(const StationBoard &board);

    // Runs ended per hour, or "-" before the board gives a figure.
    static QString boardsPerHour(const StationBoard &board);
    // What the terminal shows above the boards when the station starts: the job (or the loader and
    // the program), the steps and speed, the record and the slots.
    static QVector<RunMessage> jobLines(const StationSettings &settings);
    // The shift's summary when the station ends: its time, the boards, the yield, the rate, and
    // each slot with failures (its last failure's step and lines).
    static QVector<RunMessage> shiftSummary(const StationBoard &board);

    // The log's lines of a port's events.
    static RunMessage pluggedIn(const QString &location, const QString &adapterSerial);
    static RunMessage unplugged();
    static RunMessage runStarted(qint64 boardNumber);
    // The board has waited longer than a moment for its serial number.
    static RunMessage numberWaiting();

    // The board's label and the operator, asked by a job.
    static RunMessage labelWaiting();
    static RunMessage labelTaken(const QString &label);
    static QString scanPrompt(bool english);
    static QString operatorPrompt(bool english);
    // The programmer's progress line: its label, the per cent, "%.".
    static RunMessage progress(const RunMessage &label, int percent);
    // result: how the run ended; error: the failure's lines.
    static RunMessage runEnded(RunResult result, RunStep step, const QVector<RunMessage> &error, qint64 ms);
};

#endif // STATIONTEXTS_H
