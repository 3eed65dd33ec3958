#ifndef SETTINGSPANEL_H
#define SETTINGSPANEL_H

#include <QTimer>
#include <QVector>
#include <QWidget>

#include <functional>
#include <memory>

#include "station/StationSettings.h"
#include "station/StationSettingsCheck.h"

class OffThreadJob;
class QCheckBox;
class QLabel;
class QLineEdit;
class QComboBox;
class WindowSettings;

// The station's settings as the window edits them: the loader and the program (each with its used
// length and the start of its SHA-256, or the programmer's own refusal in red), the step switches
// and the speed (chosen from the multipliers the programmer takes), the ports' patterns, the record, and the serial numbers with the next number to be
// given, skip erased blocks, and the job's name and product text (what Station > Save job writes
// beside them). Checked a moment after each change by the station's own check (StationSettingsCheck),
// whose lines it shows in the language of the window; valid() is false while anything is refused.
// Owned by the main thread; the check reads the files and the serial state on a thread of its own
// and hands its answer back here, where one for settings changed meanwhile is dropped.
class SettingsPanel : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsPanel(QWidget *parent = nullptr);
    ~SettingsPanel() override;

    void setSettings(const StationSettings &settings);
    StationSettings settings() const;
    void setEnglish(bool english);
    // While a station runs, or a job is open for the operator, nothing may be changed.
    void setLocked(bool locked);
    // As the last check answered: kept while the next one runs.
    bool valid() const;
    // A check is to come or under way: valid() may not be the settings' as they are now.
    bool isChecking() const;

    // The settings of the last session, and keeping them for the next (the serial fields even
    // while serial numbers are off).
    void load(const WindowSettings &kept);
    void save(WindowSettings &kept) const;

    // Checks now (otherwise a moment after the last change), off this thread.
    void check();
    // The next serial number again (a board has taken one), without checking the files; off
    // this thread too (a JSON Lines record's serial state is read).
    // given: the number the last board took (a record database gives no look at its next one).
    void refreshNextNumber(qint64 given = -1);

    // What the panel shows for a test: the labels by their object names.
    QString loaderInfo() const;
    QString programInfo() const;
    // What the last check refused, a short name per field, in the window's language (empty: none).
    QStringList missing() const;

signals:
    void validityChanged(bool valid);
    // A check has answered (what it refuses may have changed, valid or not).
    void checked();

private:
    void edited();
    void pickFile(QLineEdit *field, bool save);
    void retranslate();
    // The serial fields as one --serial value, and set from one.
    QString serialOption() const;
    void setSerialFields(quint32 address, quint32 first);
    // The last check's refusal of the field in red, or its note, in the window's language.
    void showField(QLabel *label, StationSettingsCheck::Field field);
    // The speed box holds this multiplier (one the programmer refuses is added, for the check).
    void setSpeed(int multiplier);
    // An empty file field asks for its file instead of a read error.
    QLineEdit *fileField(StationSettingsCheck::Field field) const;
    void draw();
    // Runs work off this thread (full: the whole check, not only the next number).
    void runCheck(std::function<StationSettingsCheck()> work, bool full);
    void answered(const StationSettingsCheck &answer, bool skipErasedDefault);

    bool m_english = false;
    bool m_valid = false;
    QTimer m_checkLater;
    StationSettingsCheck m_check;
    std::shared_ptr<OffThreadJob> m_checking; // the check under way, until it answers
    bool m_edited = false;        // changed since the check under way began: its answer is stale
    bool m_numberAgain = false;   // a board took a number meanwhile
    bool m_skipErasedDefault = false; // the box waits for the configuration file's value
    // The jig's slots as the job or the command line gave them: no field of their own yet.
    QVector<StationSlot> m_jigSlots;
    bool m_onlySlots = false;
    qint64 m_lastGiven = -1; // the number the last board took (a record database shows the one after)

    QLabel *m_configurationInfo;
    QLineEdit *m_jobName;
    QLineEdit *m_jobProduct;
    QLineEdit *m_loader;
    QLineEdit *m_program;
    QLabel *m_loaderInfo;
    QLabel *m_programInfo;
    QVector<QCheckBox *> m_steps; // one per StepSwitch, in its order
    QCheckBox *m_skipErased;
    QComboBox *m_speed; // the multipliers the programmer takes, and one given otherwise
    QLabel *m_speedError;
    QLineEdit *m_ports;
    QLineEdit *m_record;
    QLabel *m_recordInfo;
    QLineEdit *m_serialSeries;
    QCheckBox *m_serial;
    QLineEdit *m_serialAddress;
    QLineEdit *m_serialFirst;
    QCheckBox *m_serialOverwrite;
    QLabel *m_serialInfo;

    // Labels whose text changes with the language.
    QVector<QPair<QWidget *, QPair<const char *, const char *>>> m_texts;
};

#endif // SETTINGSPANEL_H
