#ifndef STATIONCONTROLLER_H
#define STATIONCONTROLLER_H

#include <QObject>
#include <QScopedPointer>
#include <QStringList>
#include <QVector>

#include <functional>

#include "station/StationListener.h"
#include "station/StationSettings.h"
#include "station/StationSetup.h"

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
    // What the front end adds to the session it keeps: the panel's settings, the panes, the geometry.
    using SessionFields = std::function<void(WindowSettings &kept)>;

    enum class State {
        Idle,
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
    void setEnglish(bool english);

    // The station's command line or a job's: the language, --once and the job (operator mode when
    // one is set); settingsChanged() hands them to whoever edits them.
    void setSettings(const StationSettings &settings);
    // A job file: on success in operator mode. False, with the refusal told and beside Start.
    bool openJob(const QString &path);
    // settings (the editor's) as a job at path, then opened as the operator's. False with the reason told.
    bool saveJob(const QString &path, const StationSettings &settings);
    // After the user confirms, the job is out of use until it is saved again.
    bool editJob();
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
    // A board took a number (the last given): the next one can be shown again.
    void numberGiven(qint64 given);

private:
    void runStarted(const QString &location, qint64 boardNumber) override;
    void nextSerialNumber(qint64 next) override;
    void opened(StationSetup::Outcome outcome);
    void cancelOpen();
    void finished(int exitCode);
    void setState(State state);
    void setStartLines(const QVector<RunMessage> &lines, bool error);
    QString endRunsQuestion() const;

    StationBoard *m_board;
    ReadyPorts *m_ready;
    Confirm m_confirm;
    Notify m_notify;
    SessionFields m_sessionFields;
    bool m_english = false;
    bool m_once = false; // --once: the ports present at Start, then the station ends
    StationSettings::Job m_job; // the job open (operator mode), or the one being edited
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
