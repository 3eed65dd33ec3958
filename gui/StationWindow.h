#ifndef STATIONWINDOW_H
#define STATIONWINDOW_H

#include <QMainWindow>

#include <functional>

#include "station/StationSettings.h"

class LogPane;
class QAction;
class QLabel;
class QPushButton;
class QTimer;
class QScrollArea;
class ScanInput;
class SettingsPanel;
class ShiftReportRequest;
class StationBoard;
class StationController;
class StationPanel;

// velkora-station-gui's window: the settings, Start and Stop, a tile per port, the totals and the
// log, laid out and drawn here; the station's life is its controller's (StationController), to
// which the user's actions go. While no station runs, the settings' ports are watched, so that each
// has its tile before Start. F5 starts, F6 stops, wherever the window's focus is (Esc does not: it
// closes dialogs, and must never stop the line by accident); while no station takes boards, a
// banner across the tiles says so. The window fits the screen it is on. Start
// opens what the terminal station does off this thread, saying beside Start that the record is
// being opened; Stop meanwhile lets the open go and starts nothing. The station runs with the
// board (StationBoard, which the tiles and the log draw) as its listener. Stop is the first Ctrl+C:
// no new boards, the running ones finish; Stop again (after asking, while boards run), or closing
// the window while boards run (after asking), is the second: every run ends at once, each line put
// back and each run recorded as interrupted, and then the process should end (interrupted()), since
// the runs' threads are left to its end. Nothing that goes wrong ends the window: it says so where
// it happened. Owned by the main thread, which nothing here holds on a disk or a database.
class StationWindow : public QMainWindow
{
    Q_OBJECT
public:
    using Confirm = std::function<bool(const QString &question)>;
    // Tells the user of a refusal (a dialog); a test takes the text.
    using Notify = std::function<void(const QString &text)>;

    explicit StationWindow(QWidget *parent = nullptr);
    ~StationWindow() override;

    // The last session's settings (QSettings), language and panes.
    void loadSettings();
    void saveSettings() const;
    // The station's command line, shown in the window in place of the last session's.
    void setSettings(const StationSettings &settings);
    void setEnglish(bool english);
    bool english() const;
    // Asks before closing while boards run, and before Edit job; a test answers for the user.
    void setConfirm(Confirm confirm);
    void setNotify(Notify notify);
    // Asks for the line engineer's password (a dialog that hides what is typed).
    using AskPassword = std::function<bool(const QString &prompt, QString *password)>;
    void setAskPassword(AskPassword ask);

    // A job file (Station > Open job, which first asks for the line engineer's password in operator
    // mode): once its files match its pins (checked off this thread, answered by jobOpened()) the
    // window is in operator mode, with the job's name and product at the top and nothing to edit.
    // False at once, or jobOpened(false) later, with the refusal in a dialog and beside Start, for
    // a job the station refuses; the settings stay as they were.
    bool openJob(const QString &path);
    // Station > Save job: the panel's settings as a job at path, with the files' digests now, then
    // opened as the operator's. False, with the reason in a dialog, when it cannot be written.
    bool saveJob(const QString &path);
    // Station > Edit job: after the line engineer's password (with none set, the user's
    // confirmation), the panel is editable again; the job is out of
    // use (no pins, not in the record) until it is saved again.
    bool editJob();
    // A job is open and locked for the operator.
    bool operatorMode() const;
    // The line at the top in operator mode: the job's name and product.
    QString jobHeader() const;

    SettingsPanel *settingsPanel() const;
    StationBoard *board() const;
    StationPanel *stationPanel() const;
    LogPane *logPane() const;
    QPushButton *startButton() const;
    QPushButton *stopButton() const;
    // The window's own line beside Start and Stop (the record being opened, a refusal at Start).
    QString startMessage() const;
    bool isStationRunning() const;
    // Start was pressed and the record is being opened.
    bool isOpening() const;

public slots:
    // Begins the open: true when it began (answered by startAnswered()); false for settings the
    // panel's check refuses as they are now (its lines say why), or while a station opens or runs.
    bool start();
    // While the record opens: the open is let go. Then the first press: no new boards; the
    // second: interrupt().
    void stop();
    void interrupt();
    // Station > Shift report without its file dialog: the shift's report into path, answered by
    // shiftReportWritten(); false while one is being written.
    bool writeShiftReport(const QString &path);

signals:
    // The station has nothing more to do (after Stop, or with --once): the exit code it would give.
    void stationFinished(int exitCode);
    // The running runs were ended as interrupted; their threads are left: the process should end.
    void interrupted();
    // The open Start began has answered: a station runs, or the refusal is beside Start. Not
    // given for an open that Stop let go.
    void startAnswered(bool started);
    // openJob()'s answer once it began: the job is open for the operator, or refused.
    void jobOpened(bool opened);
    // The window was closed (accepted); a station it stopped ends with stationFinished().
    void closed();
    // writeShiftReport()'s answer, also shown in a box: where the report is, or why there is none.
    void shiftReportWritten(bool ok, const QString &line);

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void settingsOpened(const StationSettings &settings);
    void started(bool started);
    void finished(int exitCode);
    void updateButtons();
    void retranslate();
    void chooseJobToOpen();
    void chooseJobToSave();
    void chooseShiftReport();
    // The settings' ports watched while no station runs, and told on an empty tile area.
    void watchPorts();
    void showGuide();
    // The window within the screen it is on (1280x800 where there is room), its frame included.
    void fitScreen();

    bool m_english = false;
    bool m_fitted = false; // fitted to its screen once shown
    StationController *m_controller;
    ShiftReportRequest *m_report;
    QAction *m_reportAction;
    QLabel *m_jobHeader;
    ScanInput *m_scan;
    SettingsPanel *m_settings;
    QScrollArea *m_settingsArea;
    StationBoard *m_board;
    StationPanel *m_panel;
    LogPane *m_log;
    QPushButton *m_start;
    QPushButton *m_stop;
    QLabel *m_startMessage;
    QTimer *m_portsEdited;

    QAction *m_startAction;
    QAction *m_stopAction;
    QAction *m_quitAction;
    QAction *m_openJobAction;
    QAction *m_saveJobAction;
    QAction *m_editJobAction;
    QAction *m_showSettings;
    QAction *m_showLog;
    QAction *m_englishAction;
    QAction *m_russianAction;
    QMenu *m_stationMenu;
    QMenu *m_viewMenu;
    QMenu *m_languageMenu;
    QMenu *m_helpMenu;
    QAction *m_bellAction;
    QAction *m_guideAction;
    QAction *m_aboutAction;
};

#endif // STATIONWINDOW_H
