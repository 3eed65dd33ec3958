#ifndef STATIONCONTROLLER_H
#define STATIONCONTROLLER_H

#include <QObject>
#include <QScopedPointer>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

#include "station/StationListener.h"
#include "station/StationSettings.h"
#include "station/StationSetup.h"

class OffThreadJob;
class ReadyPorts;
class Station;
class StationBoard;
class WindowSettings;

// The station's life behind the window, with no widget of its own: the job open for the operator
// or being edited, Start (the checks and the record opened off the main thread by StationSetup,
// which this never waits for), the station it then runs with the board as a listener, Stop (the
// first press takes no new boards, the second ends the runs at once), the cancel of an open under
// way, the station's end, the ports watched between stations (ReadyPorts) and the session kept for
// the next start. The window lays out what changed() says and forwards the user's actions; a test
// drives this alone. Owned by the main thread, which it never holds on a disk or a database.
class StationController : public QObject, public StationListener
{
    Q_OBJECT
public:
    using Confirm = std::function<bool(const QString &question)>;
    using Notify = std::function<void(const QString &text)>;
    // Asks for the line engineer's password (prompt: what it unlocks); false when the user cancels.
    using AskPassword = std::function<bool(const QString &prompt, QString *password)>;
    // What the front end adds to the session it keeps: the panel's settings, the panes, the geometry.
    using SessionFields = std::function<void(WindowSettings &kept)>;
    // Who runs the station, asked before Start when the job wants it (last: the name given last);
    // empty: the Start is not made.
    using AskOperator = std::function<QString(const QString &last)>;

    enum class State {
        Idle,
        CheckingJob, // a job's files being read and compared with its pins
        Opening,     // Start pressed: the record is being opened
        Running,     // a station runs (Stop pressed once or not)
        Interrupted, // its runs were ended at once; the process should end
    };

    // board: told the station's events, and the ports' between stations; outlives this.
    explicit StationController(StationBoard *board, QObject *parent = nullptr);
    ~StationController() override;

    // Asks before Edit job and before ending running boards; a test answers for the user.
    void setConfirm(Confirm confirm);
    // Tells of a job refused (a dialog); a test takes the text.
    void setNotify(Notify notify);
    void setSessionFields(SessionFields fields);
    void setAskOperator(AskOperator ask);
    // The running station asks for its boards' labels; a label scanned goes to it (the board
    // that waits longest takes it, or the next one plugged when none waits).
    bool asksLabels() const;
    void giveLabel(const QString &scanned);
    // Who runs the station, as given at the last Start (empty: none asked).
    QString operatorName() const;
    void setAskPassword(AskPassword ask);
    void setEnglish(bool english);

    // The station's command line or a job's: the language, --once and the job (operator mode when
    // one is set); settingsChanged() hands them to whoever edits them.
    void setSettings(const StationSettings &settings);
    // A job file: read here, then its files compared with its pins off this thread; jobOpened()
    // answers (true: in operator mode; false: the refusal, with both digests and what to do, told and
    // beside Start, the settings as they were). False at once, with the refusal told, for a job file
    // refused as it is read, or while a station opens or runs.
    bool openJob(const QString &path);
    // settings (the editor's) as a job at path, then opened as the operator's. False with the reason told.
    bool saveJob(const QString &path, const StationSettings &settings);
    // After the line engineer's password (or, with none set on this machine, the user's
    // confirmation), the job is out of use until it is saved again.
    bool editJob();
    // In operator mode, before another job is chosen: the password (or confirmation) as for Edit
    // job. True out of operator mode.
    bool unlock(bool forEdit);
    bool operatorMode() const;
    const StationSettings::Job &job() const;
    // The job's name and product, as the operator sees them at the top; empty out of operator mode.
    QString jobHeader() const;

    // The ports shown before Start: these patterns, watched while nothing is opened or runs.
    // afterStation: a station has just ended (every row whose port is gone leaves).
    void watchPorts(const QStringList &patterns, bool afterStation = false);

    State state() const;
    bool isOpening() const;
    bool isRunning() const; // a station exists (running, stopping or interrupted)
    // Stop was pressed once: its second press ends the runs.
    bool isStopping() const;
    // The record's place as the running station has it.
    QString recordPlace() const;

    // Begins the open and returns at once: true when it began, answered by startAnswered(). False
    // for what is refused before anything is opened: a station opening or running, or (outside
    // operator mode) settings whose check refuses them as they are now (refused). settings: the
    // editor's; the language, --once and the operator's job are added here.
    bool start(const StationSettings &settings, bool refused = false);
    // The first press (a station running): no new boards; the second: interrupt() after asking
    // while boards run. While the record opens: the open is let go at once, nothing is started and
    // no answer comes.
    void stop();
    void interrupt();
    // The window closes: an open is let go; a station is stopped, or, after asking while boards
    // run, interrupted. False when the user keeps the window. The session is kept.
    bool close();

    // The lines beside Start, in both languages, and whether they are a refusal.
    QVector<RunMessage> startLines() const;
    bool startError() const;

    void saveSession() const;

signals:
    // Anything the front end shows: the state, the lines beside Start, the operator mode.
    void changed();
    void settingsChanged(const StationSettings &settings);
    // The open's answer: a station runs, or the refusal is in startLines().
    void startAnswered(bool started);
    // The station has nothing more to do (after Stop, or with --once): the exit code it would give.
    void stationFinished(int exitCode);
    // The running runs were ended as interrupted; their threads are left: the process should end.
    void interrupted();
    // The answer of openJob() once it began.
    void jobOpened(bool opened);
    // A board took a number (the last given): the next one can be shown again.
    void numberGiven(qint64 given);

private:
    // edited (the panel's settings) with what only the job or the command line gives.
    StationSettings withTheJobsOwn(const StationSettings &edited) const;
    void runStarted(const QString &location, qint64 boardNumber) override;
    void nextSerialNumber(qint64 next) override;
    void opened(StationSetup::Outcome outcome);
    void cancelOpen();
    void finished(int exitCode);
    void setState(State state);
    void setStartLines(const QVector<RunMessage> &lines, bool error);
    void jobChecked(const StationSettings &settings, const RunMessage &refusal);
    // A job read (and checked, or just written from these files): operator mode.
    void takeJob(const StationSettings &settings);
    QString endRunsQuestion() const;

    StationBoard *m_board;
    ReadyPorts *m_ready;
    Confirm m_confirm;
    Notify m_notify;
    SessionFields m_sessionFields;
    AskPassword m_askPassword;
    std::shared_ptr<OffThreadJob> m_jobCheck;
    bool m_english = false;
    bool m_once = false; // --once: the ports present at Start, then the station ends
    StationSettings::Job m_job; // the job open (operator mode), or the one being edited
    StationSettings m_capture;  // the label and the operator as the job or the command line ask
    AskOperator m_askOperator;
    QString m_operatorName;
    bool m_operator = false;
    QVector<StationSlot> m_jigSlots; // the settings' slots, watched with their ports
    bool m_onlySlots = false;
    State m_state = State::Idle;
    QScopedPointer<StationSetup> m_setup;
    Station *m_station = nullptr;
    int m_stopPresses = 0;
    QStringList m_stationPorts; // the running station's patterns, watched again after it
    QVector<RunMessage> m_startLines;
    bool m_startError = false;
    // As they were before Start: a cancelled open leaves them so.
    QVector<RunMessage> m_linesBefore;
    bool m_errorBefore = false;
};

#endif // STATIONCONTROLLER_H
