#include "station/StationSettingsCheck.h"

#include "config/ConfigurationFile.h"
#include "programmer/RunInputs.h"
#include "records/RecordTarget.h"
#include "records/SerialNumberState.h"
#include "station/SerialNumberPatch.h"
#include "station/SerialOption.h"
#include "station/StationFiles.h"

namespace {

RunMessage fileNote(int usedLength, const QByteArray &sha256)
{
    const QString start = QString::fromLatin1(sha256.left(12));
    return RunMessage(QStringLiteral("%1 bytes used, SHA-256 %2").arg(usedLength).arg(start),
                      QStringLiteral("использовано байт: %1, SHA-256 %2").arg(usedLength).arg(start));
}

RunMessage recordNote(RecordTarget::Kind kind)
{
    switch (kind) {
    case RecordTarget::Kind::JsonLines:
        return RunMessage("a JSON Lines file", "файл JSON Lines");
    case RecordTarget::Kind::Sqlite:
        return RunMessage("an SQLite database", "база данных SQLite");
    case RecordTarget::Kind::Postgresql:
        break;
    }
    return RunMessage("a PostgreSQL database", "база данных PostgreSQL");
}

// The number a JSON Lines record's serial-number state gives next, read as the record's store reads
// it; a state that does not parse leaves the first number, and the store refuses it at Start.
qint64 stateNextNumber(const QString &recordPath, quint32 first)
{
    // Read once (it may be anything, a pipe even); its refusal is the start's to give.
    RunMessage refused;
    qint64 next = first;
    if (!SerialNumberState::peekNext(SerialNumberState::besideRecord(recordPath), first, &next, &refused)
        && next < SerialNumberState::Exhausted)
        next = first;
    return qMin(next, SerialNumberState::Exhausted);
}

} // namespace

RunMessage StationSettingsCheck::takeConfiguration(StationSettings *settings)
{
    ConfigurationFile configuration;
    if (!configuration.read())
        return configuration.refusal();
    settings->programmer.readAhead = configuration.readAhead();
    settings->programmer.skipErasedBlocks = settings->skipErasedBlocks.value_or(configuration.skipErasedBlocks());
    return RunMessage();
}

StationSettingsCheck::StationSettingsCheck(const StationSettings &settings, const QString &serialOption,
                                           qint64 lastGiven)
    : m_settings(settings)
    , m_lastGiven(lastGiven)
{
    ProgrammerSettings &programmer = m_settings.programmer;

    // The machine's configuration, as the station's start reads it before the files.
    m_refusals[index(Field::Configuration)] = takeConfiguration(&m_settings);

    // The programmer's own checks, each of its field, on the files read once as the start reads
    // them: the note's digest is of the bytes checked.
    const StationFiles files = StationFiles::read(programmer);
    RunInputs inputs;
    m_refusals[index(Field::Loader)] = files.loaderRefusal(programmer, &inputs);
    m_refusals[index(Field::Program)] = files.programRefusal(programmer, &inputs);
    m_refusals[index(Field::Speed)] = StationFiles::speedRefusal(programmer);
    m_notes[index(Field::Loader)] = fileNote(inputs.ramImage.usedLength(), files.loaderSha256());
    m_notes[index(Field::Program)] = fileNote(inputs.flashImage.usedLength(), files.programSha256());

    // The record: a file or a database this build can keep.
    RecordTarget target;
    RunMessage recordRefusal;
    if (!target.parse(m_settings.recordPath, &recordRefusal))
        m_refusals[index(Field::Record)] = recordRefusal;
    else
        m_notes[index(Field::Record)] = recordNote(target.kind());

    // The serial number: its place, in the flash window and then in the program's image (once the
    // program is read), and the number the next board gets.
    if (m_settings.serialNumbers) {
        RunMessage serial = SerialOption::check(serialOption, &m_settings.serialAddress, &m_settings.serialFirst);
        if (serial.isEmpty() && refusal(Field::Program).isEmpty()) {
            SerialNumberPatch::checkImage(inputs.flashImage, m_settings.serialAddress, m_settings.serialOverwrite,
                                          &serial);
        }
        m_refusals[index(Field::Serial)] = serial;
        noteNextNumber();
    }
}

bool StationSettingsCheck::valid() const
{
    for (const RunMessage &line : m_refusals) {
        if (!line.isEmpty())
            return false;
    }
    return true;
}

RunMessage StationSettingsCheck::refusal(Field field) const
{
    return m_refusals.at(index(field));
}

RunMessage StationSettingsCheck::note(Field field) const
{
    return m_notes.at(index(field));
}

const StationSettings &StationSettingsCheck::settings() const
{
    return m_settings;
}

qint64 StationSettingsCheck::nextNumber() const
{
    if (!m_settings.serialNumbers || !refusal(Field::Serial).isEmpty())
        return -1;
    return nextNumber(m_settings, m_lastGiven);
}

void StationSettingsCheck::numberTaken(qint64 given)
{
    if (given >= 0)
        m_lastGiven = given;
    noteNextNumber();
}

qint64 StationSettingsCheck::nextNumber(const StationSettings &settings, qint64 lastGiven)
{
    RecordTarget target;
    RunMessage ignored;
    if (target.parse(settings.recordPath, &ignored) && target.isDatabase()) {
        // The database gives its numbers one at a time; the one after the last given is the next
        // unless another station took it.
        return lastGiven >= 0 ? lastGiven + 1 : -1;
    }
    return stateNextNumber(settings.recordPath, settings.serialFirst);
}

int StationSettingsCheck::index(Field field)
{
    return int(field);
}

void StationSettingsCheck::noteNextNumber()
{
    RunMessage &note = m_notes[index(Field::Serial)];
    note = RunMessage();
    if (!m_settings.serialNumbers || !refusal(Field::Serial).isEmpty())
        return;
    const qint64 next = nextNumber();
    if (next >= SerialNumberState::Exhausted) {
        note = RunMessage("No serial number is left.", "Серийные номера исчерпаны.");
    } else if (next >= 0) {
        note = RunMessage(QStringLiteral("Next number: %1").arg(next), QStringLiteral("Следующий номер: %1").arg(next));
    } else {
        note = RunMessage(QStringLiteral("Next number: from the series \"%1\" in the database").arg(m_settings.serialSeries),
                          QStringLiteral("Следующий номер: из серии \"%1\" в базе данных").arg(m_settings.serialSeries));
    }
}
