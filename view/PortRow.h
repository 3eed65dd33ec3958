#ifndef PORTROW_H
#define PORTROW_H

#include <QElapsedTimer>
#include <QMetaType>
#include <QString>
#include <QVector>

#include "base/RunMessage.h"
#include "base/RunStep.h"
#include "station/RunResult.h"

// One port as every front end shows it: the port, the board on it and how its run goes, with the
// run's texts in both languages, so that a front end may change language at any time. A value:
// a StationBoard keeps one per port and hands out copies and references.
struct PortRow
{
    // Where the port's board is, for every front end. NumberWaiting: the board has waited longer
    // than a moment for its serial number (the record does not give one now); its run has not
    // begun. LabelWaiting: the board waits for its label to be scanned (a label refused shows as
    // portMessage). Ended: its run is over, with result.
    enum class Phase { Waiting, NumberWaiting, LabelWaiting, Running, Ended };

    QString location;      // the system's, by which the port is known; a slot's row: the slot's port
    QString name;          // what is shown: the slot's name, or the port's
    QString slotName;      // the jig's slot this row stands for; empty: a port's own place
    QString port;          // the port on the row now (a pattern slot's changes with its board)
    bool outsideSlots = false; // a port outside the job's slots, shown apart from them
    QString adapterSerial; // the adapter's serial number (may be empty)
    // false: unplugged while its run goes on, or an empty place (isEmpty) that keeps the last
    // board's result (hasPrevious, previous) and its failure's lines until the next run starts there.
    bool present = true;
    Phase phase = Phase::Waiting;
    RunResult result = RunResult::Failed; // once Ended
    qint64 boardNumber = -1; // the serial number given to the board, or -1
    QString label;           // the board's label as scanned, once taken (empty: none asked)

    // The step the run is at (or ended at); hasStep: a step has begun since the run started.
    RunStep step = RunStep::Connect;
    bool hasStep = false;
    // The programmer's last line of the step (its start or its end); stepFinished: its end.
    RunMessage stepLine;
    bool stepFinished = false;
    // The step's per cent, -1 before its first; it stays at its last value once the step is over.
    int percent = -1;
    // The last line the port reported on its own; the failure's lines once the run ended.
    RunMessage portMessage;
    QVector<RunMessage> error;

    QElapsedTimer started; // since the run began
    qint64 runMs = 0;      // the ended run's time
    int loggedPercent = 0; // the step's last per cent in the log

    // The port's slot (its location) since Start: its ended runs, and whether its failures stand
    // out from the station's (StationBoard::standsOut); the station's counts that decided it.
    int slotPassed = 0;
    int slotFailed = 0;
    bool standsOut = false;
    int stationEnded = 0;
    int stationFailed = 0;
    // The slot's last result before the board now on it, until that board's run starts.
    bool hasPrevious = false;
    RunResult previous = RunResult::Failed;

    bool isRunning() const;
    // A place with no board on it: its row stays, "empty".
    bool isEmpty() const;
    bool hasEnded() const;
    bool endedWith(RunResult ended) const;
    // The running run's time so far, or the ended run's.
    qint64 elapsedMs() const;
};

Q_DECLARE_METATYPE(PortRow)

#endif // PORTROW_H
