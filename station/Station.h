#ifndef STATION_H
#define STATION_H

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVector>

#include <memory>

#include "programmer/PortEntry.h"
#include "programmer/RunInputs.h"
#include "records/RecordStore.h"
#include "station/LabelQueue.h"
#include "station/LabelRule.h"
#include "station/RunRecorder.h"
#include "station/LineLimit.h"
#include "station/SerialNumberQueue.h"
#include "station/StationListener.h"
#include "station/StationSettings.h"

class PortSource;
class RunLauncher;
class StationRecord;

// The production station's rules: every port that appears is programmed once, on a run of its own,
// in parallel with the others; a port is programmed again only once it has gone and come back.
// Stopping: the first request takes no new boards and ends once the running runs have; the second
// (interrupt) ends the running runs at once, each recorded as interrupted. A record database that
// does not answer is waited out: runs that end meanwhile wait on the disk (their count reported),
// and with serial numbers no new board starts until a number can be taken; boards that appear
// meanwhile wait, and start by themselves once the database answers again (tried every
// RetryIntervalMs); one that waits longer than NumberNoticeMs is told. A board's run starts, and
// its time with it, once its number is given. Once no run is running, the record's answers are
// waited for at most RecordService::EndWaitMs (each run handed over gets that long); what is not in
// the record then is named with its place, and the station ends whatever the server does.
// It draws nothing and opens nothing itself: its ports, its runs and its record come through the
// seams it is given, and it reports what happens to its listeners. Owned by the main thread.
class Station : public QObject
{
    Q_OBJECT
public:
    static constexpr int RetryIntervalMs = 2000;
    static constexpr int NumberNoticeMs = 3000;
    static constexpr int EndWaitMs = 1000;

    enum class State {
        Idle,        // before start()
        Running,     // taking boards
        Stopping,    // no new boards; the running runs go on to their end
        Finishing,   // no run is running; the record's last answers waited for, bounded
        Finished,    // finished() told
        Interrupted, // the runs let go, recorded as interrupted; interruptDone() told
    };

    // What the station works with; it owns them from now on.
    struct Parts
    {
        std::unique_ptr<PortSource> ports;
        std::unique_ptr<RunLauncher> launcher;
        std::unique_ptr<StationRecord> record;
    };

    Station(const StationSettings &settings, const RunInputs &inputs, const RunRecorder::Station &recordStation,
            Parts parts, QObject *parent = nullptr);
    ~Station() override;

    // Before start; the listener outlives the station's events (it is not owned).
    void addListener(StationListener *listener);
    // The station's times (a test's may be shorter): the record retried every retryMs, a board
    // told once it has waited numberNoticeMs for its number.
    struct Timing
    {
        int retryMs = RetryIntervalMs;
        int numberNoticeMs = NumberNoticeMs;
    };
    // Before start.
    void setTiming(const Timing &timing);

    // Takes the ports present now, then watches for more (with --once: only those).
    void start();
    int runningCount() const;
    State state() const;

    // With labels asked (StationSettings::labelAsked), a board's run starts once its label has
    // come and passed the rule and the record's check; until then the board waits, untouched: the
    // operator's turn, ended by Stop. The locations of the boards that wait for one, in the order
    // they were plugged.
    bool asksLabels() const;
    QStringList labelsWaiting() const;

    // Every open port's line back as it was found, now: for a front end that ends the runs on its
    // own interrupt (the window's second stop), before interrupt. False when a line stayed as it was.
    static bool restoreAllLines();

public slots:
    // The first request: no new boards; finished once the running runs have ended.
    void stop();
    // The second: every running run is let go and recorded as interrupted (their lines are already
    // back), the record waited for at most EndWaitMs, then interruptDone, all before this returns:
    // the event loop need not turn again. The runs' threads are left to the end of the process.
    void interrupt();
    // A label as the reader typed it: to the board at location when that one waits for a label,
    // else to the first board plugged that waits; when none waits, kept for the next board plugged.
    // A label refused is told to the board's listeners (labelRefused), which waits for another.
    void giveLabel(const QString &scanned, const QString &location = QString());
    // No more labels come (the terminal's input ended): the boards that wait for one are left as
    // they are, told, and no new board is taken.
    void endLabels();

signals:
    // The station has nothing more to do; exitCode as the process should end.
    void finished(int exitCode);
    void interruptDone();

private:
    struct Active
    {
        RunRecorder record;
        RunError error;
    };
    struct Ending
    {
        QString location;
        RunResult result = RunResult::Failed;
        RunStep step = RunStep::Connect;
        QVector<RunMessage> error;
        qint64 elapsedMs = 0;
        QElapsedTimer handed; // since the record was given it
    };

    bool takesBoards() const;
    void portAppeared(const PortEntry &port);
    void portGone(const PortEntry &port);
    void startRun(const PortEntry &port);
    // A board to program: it waits for its label first when labels are asked.
    void takeBoard(const PortEntry &port);
    // Asks the record whether a board with label passed under this job; labelFound answers.
    void checkLabel(const QString &label);
    void labelFound(const QString &label, bool found, const RunMessage &error);
    void refuseLabel(const QString &location, const RunMessage &refusal);
    bool labelInUse(const QString &label) const;
    // The run's record as made for port, with the board's label.
    RunRecorder recorder(const PortEntry &port) const;
    // Asks for the next waiting board's number, when none is asked for.
    void askNumber();
    void numberTaken(RecordStore::Take take, quint32 number, const RunMessage &error);
    // record: the run as made before its number was asked for (its run_id), started here.
    void launch(const RunRecorder &record, const PortEntry &port, const RunInputs &inputs, qint64 boardNumber);
    void runEnded(const QString &location, bool passed, qint64 atMs);
    // A run that ended before its board was touched (the port held elsewhere, no number to give).
    void recordWithoutRun(RunRecorder &record, RunResult result, const PortEntry &port, RunStep step,
                          const RunError &error);
    // Hands the record to the store; once kept, the run is counted and its end told. On failure
    // the station stops (a station that cannot keep its record takes no more boards).
    void writeRecord(const RunRecorder &record, const Ending &ending);
    void runStored(const QString &runId, bool kept, const RunMessage &error);
    void endRun(const Ending &ending);
    void recordFailed();
    // The retry timer: sends what waits, then lets the boards waiting for a number ask again.
    void retryRecord();
    void reportWaiting();
    void noticeLongWaits();
    void finishIfDone();
    // The end, once the record has answered or its time is up.
    void complete();
    template <typename Event>
    void notify(Event event);

    StationSettings m_settings;
    RunInputs m_inputs;
    RunRecorder::Station m_recordStation;
    PortSource *m_ports;
    RunLauncher *m_launcher;
    StationRecord *m_record;
    State m_state = State::Idle;
    SerialNumberQueue m_numbers;
    QTimer m_retry;
    QTimer m_endWait;
    QTimer m_numberNotice;
    Timing m_timing;
    QHash<QString, Ending> m_storing; // runs handed to the record, by run_id
    int m_recordsWaiting = 0;         // as last reported
    QVector<StationListener *> m_listeners;
    QHash<QString, Active> m_runs;    // by the port's location
    LabelRule m_labelRule;
    LabelQueue m_labels;
    QHash<QString, QString> m_boardLabels; // by location: taken labels, until the board's run ends
    QSet<QString> m_passedLabels;          // the boards that passed in this session
    bool m_labelsEnded = false;
    QSet<QString> m_cameBack;         // came back while their run was still going
    bool m_recordFailed = false;
    int m_runsEnded = 0;
    int m_runsPassed = 0;
    // The job's data fields put into each board's image, and the line's last number.
    bool prepareBoard(RunInputs &inputs, std::optional<quint32> number, const ProvisioningRow &row, RunRecorder &record,
                      RunMessage *error);
    LineLimit m_limit;
    ProvisioningRow m_row; // given with the number being answered
};

#endif // STATION_H
