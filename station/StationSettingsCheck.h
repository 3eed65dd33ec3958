#ifndef STATIONSETTINGSCHECK_H
#define STATIONSETTINGSCHECK_H

#include <QString>
#include <QVector>

#include "base/RunMessage.h"
#include "station/StationSettings.h"

// The station's settings checked before Start, field by field, with the checks its start makes
// (StationSetup): the machine's configuration file, the programmer's own checks of its files and
// rate, the serial number's place and the record's target; and, for each field the station takes,
// what a front end shows under it (a file's used length and the start of its SHA-256, which kind
// of record, the number the next board gets). Everything in both languages: the front end picks
// one when it draws. Touches nothing: no record is opened, no database asked.
class StationSettingsCheck
{
public:
    enum class Field { Configuration, Loader, Program, Speed, Record, Serial };

    // Nothing checked: nothing refused.
    StationSettingsCheck() = default;
    // settings: as a front end fills them; serialOption: the --serial value (ADDRESS:FIRST) as typed,
    // checked and taken into the settings when settings.serialNumbers. lastGiven: the number the
    // last board took (a record database gives no look at its next one), -1 for none yet.
    StationSettingsCheck(const StationSettings &settings, const QString &serialOption, qint64 lastGiven = -1);

    // Nothing is refused.
    bool valid() const;
    // The field's refusal, empty when the station takes it.
    RunMessage refusal(Field field) const;
    // What the field shows when it is not refused; empty when there is nothing to say.
    RunMessage note(Field field) const;
    // The settings as the station would take them: the serial option parsed, the configuration's
    // values in the programmer's settings.
    const StationSettings &settings() const;
    // As nextNumber() for these settings, when the serial numbers are on and not refused; -1 otherwise.
    qint64 nextNumber() const;

    // A board has taken a number (given; -1: not known): the next one again, the files not checked again.
    void numberTaken(qint64 given);

    // The number the next board gets, as the record gives it: for a JSON Lines record from the
    // state kept beside it (the first number when that is higher), Exhausted when none is left; for
    // a record database the one after lastGiven, -1 before a board has taken one.
    static qint64 nextNumber(const StationSettings &settings, qint64 lastGiven);
    // The machine's configuration file taken into the settings (the read-ahead, the erased blocks'
    // skip where the settings leave it open), as the start and the check both take it: empty, or
    // the file's refusal (the settings then unchanged).
    static RunMessage takeConfiguration(StationSettings *settings);

private:
    static constexpr int FieldCount = int(Field::Serial) + 1;
    static int index(Field field);
    void noteNextNumber();

    StationSettings m_settings;
    qint64 m_lastGiven = -1;
    QVector<RunMessage> m_refusals = QVector<RunMessage>(FieldCount);
    QVector<RunMessage> m_notes = QVector<RunMessage>(FieldCount);
};

#endif // STATIONSETTINGSCHECK_H
