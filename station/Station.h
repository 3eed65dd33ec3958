#ifndef STATION_H
#define STATION_H

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVector>

#include <memory>
#include <optional>

#include "programmer/PortEntry.h"
#include "programmer/RunInputs.h"
#include "station/PortWatcher.h"
#include "station/RunRecorder.h"
#include "station/StationSettings.h"
#include "station/StationListener.h"
#include "records/RecordStore.h"

class BoardRun;
class RecordService;
class RecordStore;

// The production station: every port that appears is programmed once, on a run of its own, in
// parallel with the others; a port is programmed again only once it has gone and come back. Each
// finished run's record is written (flushed to the disk) before the view counts it. Stopping: the
// first request takes no new boards and ends once the running runs have; the second ends the
// running runs at once, each recorded as interrupted. It draws nothing: it reports what happens to
// its listeners (the terminal's view, the window). A record database that does not answer is waited
// out: runs that end meanwhile wait in the store's spool (their count reported), and with serial
// numbers no new board starts until a number can be taken; boards that appear meanwhile wait, and
// start by themselves once the database answers again (tried every RetryIntervalMs). The record is
// written on a thread of its own (RecordService): a database that holds a statement holds no Stop,
// no drawing. A board's run starts, and its time with it, once its number is given. A run counts
// as kept once the store has answered; at the end, what still waits is named with its place.
class Station : public QObject
{
    Q_OBJECT
public:
    static constexpr int RetryIntervalMs = 2000;

    // store: where runs are kept and, with settings.serialNumbers, numbers taken; used from the
    // station's record thread from now on.
    Station(const StationSettings &settings, const RunInputs &inputs, const RunRecorder::Station &recordStation,
            std::unique_ptr<RecordStore> store, QObject *parent = nullptr);
    ~Station() override;

    // Before start; the listener outlives the station's events (it is not owned).
    void addListener(StationListener *listener);

    // Takes the ports present now, then watches for more (with --once: only those).
    void start();
    int runningCount() const;

    // Every open port's line back as it was found, now: for a front end that ends the runs on its
    // own interrupt (the window's second stop), before interrupt. False when a line stayed as it was.
    static bool restoreAllLines();

public slots:
    // The first request: no new boards; finished once the running runs have ended.
    void stop();
    // The second: every running run is recorded as interrupted (their lines are already back), then
    // interruptDone. The runs' threads are left to the end of the process.
    void interrupt();

signals:
    // The station has nothing more to do; exitCode as the process should end.
    void finished(int exitCode);
    void interruptDone();

private:
    struct Active
    {
        BoardRun *run = nullptr;
        RunRecorder record;
        RunError error;
    };

    void portAppeared(const PortEntry &port);
    void portGone(const PortEntry &port);
    void startRun(const PortEntry &port);
    // Asks for the next waiting board's number, when none is asked for.
    void askNumber();
    void numberTaken(RecordStore::Take take, quint32 number, const RunMessage &error);
    // record: the run as made before its number was asked for (its run_id), started here.
    void launch(const RunRecorder &record, const PortEntry &port, const RunInputs &inputs, qint64 boardNumber);
    void runStored(const QString &runId, bool kept, const RunMessage &error);
    // The end, once the last try to send what waits has answered or its time is up.
    void complete();
    void runEnded(const QString &location, bool passed, qint64 atMs);
    // A run that ended before its board was touched (the port held elsewhere, no number to give).
    void recordWithoutRun(RunRecorder &record, RunRecorder::Result result, const PortEntry &port, RunStep step,
                          const RunError &error);
    // Hands the record to the store; once kept, the run is counted and its end told. On failure
    // the station stops (a station that cannot keep its record takes no more boards).
    struct Ending
    {
        QString location;
        StationListener::Result result = StationListener::Result::Failed;
        RunRecorder::Result recorded = RunRecorder::Result::Failed;
        RunStep step = RunStep::Connect;
        QVector<RunMessage> error;
        qint64 elapsedMs = 0;
    };
    void writeRecord(const RunRecorder &record, const Ending &ending);
    void endRun(const Ending &ending);
    void countResult(RunRecorder::Result result);
    // The retry timer: sends what waits, then starts the boards waiting for a number.
    void retryRecord();
    void reportWaiting();
    void finishIfDone();
    // Tells every listener.
    template <typename Event>
    void notify(Event event);
    static StationListener::Result listenerResult(RunRecorder::Result result);

    StationSettings m_settings;
    RunInputs m_inputs;
    RunRecorder::Station m_recordStation;
    RecordService *m_store;
    QTimer m_retry;
    QTimer m_endWait;                  // the last try to send what waits, or the interrupt's records
    QVector<PortEntry> m_numberQueue;  // boards waiting for the number asked for them, in order
    bool m_numberAsked = false;
    std::optional<RunRecorder> m_numbering; // the run whose number is asked for: its run_id goes with it
    QHash<QString, Ending> m_storing;  // runs handed to the store, by run_id
    QVector<PortEntry> m_numberless;   // boards waiting for a serial number, in the order they came
    bool m_numbersWaiting = false;     // the record gives no number now
    bool m_numbersAnnounced = false;   // the listeners were told
    int m_recordsWaiting = 0;          // as last reported
    QVector<StationListener *> m_listeners;
    PortWatcher m_watcher;
    QHash<QString, Active *> m_runs;   // by the port's location
    QSet<QString> m_cameBack;          // came back while their run was still going
    bool m_started = false;            // the first list is taken
    bool m_stopping = false;
    bool m_interrupting = false;
    bool m_finished = false;
    bool m_completed = false;
    bool m_recordFailed = false;
    int m_runsEnded = 0;
    int m_runsPassed = 0;
};

#endif // STATION_H
