/*
 * Prepares what a station runs on in two asynchronous stages: a job off the main thread checks
 * settings and files and makes the record's store, then the record service opens that store and
 * answers by signal. The job works on a shared Opening alone, and filesRead copies the results
 * into the members back on the setup's thread. m_opening marks the open under way, from begin
 * until answer or cancel clears it. After a Ready answer, createStation hands the opened record
 * over to the station.
 */
#include "station/StationSetup.h"

#include <QCoreApplication>
#include <QSysInfo>

#include "base/OffThreadJob.h"
#include "records/RecordStore.h"
#include "records/RecordStores.h"
#include "records/RecordTarget.h"
#include "station/BoardRunLauncher.h"
#include "station/EraseTimeHint.h"
#include "station/PortWatcher.h"
#include "station/RecordService.h"
#include "station/SerialNumberPatch.h"
#include "station/BoardDataPatch.h"
#include "station/LineLimit.h"
#include "station/Station.h"
#include "station/StationSettingsCheck.h"
#include "system/StationSystem.h"

// What an open works on, off the main thread, and hands back whole when it is done.
struct StationSetup::Opening
{
    Outcome outcome = Outcome::Refused;
    StationSettings settings;
    RunInputs inputs;
    RunRecorder::Station recordStation;
    // Made but not opened by openNow; filesRead moves it out, and after a refusal it goes with the
    // Opening.
    std::unique_ptr<RecordStore> store;
    RunMessage refusal;
    QVector<RunMessage> inputErrors;
    RunMessage eraseHint;
};

StationSetup::StationSetup(QObject *parent)
    : QObject(parent)
{
}

StationSetup::~StationSetup()
{
    // The job's answer captures this, so it has to be called off before the members go.
    cancel();
}

void StationSetup::open(const StationSettings &settings)
{
    begin(settings, std::nullopt);
}

void StationSetup::open(const StationSettings &settings, const StationFiles &files)
{
    begin(settings, files);
}

void StationSetup::begin(const StationSettings &settings, const std::optional<StationFiles> &files)
{
    // A call while an open is under way is ignored: its settings are dropped and it gets no answer
    // of its own.
    if (m_opening)
        return;
    // Shared with the job's closures, so cancel() can drop m_opening while the worker is still
    // writing into its own reference.
    const std::shared_ptr<Opening> opening = std::make_shared<Opening>();
    opening->settings = settings;
    m_opening = opening;
    // files is captured by value, since the caller's object may be gone when the job runs.
    m_job = OffThreadJob::start(this, QStringLiteral("station-setup"), [this, opening, files]() -> std::function<void()> {
        opening->outcome = openNow(*opening, files ? *files : StationFiles::read(opening->settings.programmer));
        // The returned function runs back on the setup's thread, the one that may write the
        // members.
        return [this, opening] { filesRead(opening); };
    });
}

void StationSetup::cancel()
{
    // Once the open has answered there is nothing to let go, and a record that opened Ready stays
    // for createStation.
    if (!m_opening)
        return;
    // Null in the second stage: filesRead drops the job before the record starts to open.
    if (m_job)
        m_job->cancel();
    m_job.reset();
    m_opening.reset();
    // A record still opening is let go without waiting: its thread ends once the database answers.
    m_record.reset();
}

bool StationSetup::isOpening() const
{
    // True through both stages, the files' and the record's.
    return m_opening != nullptr;
}

StationSetup::Outcome StationSetup::outcome() const
{
    // Also reads Refused before any answer has come, so it means something only after opened().
    return m_outcome;
}

void StationSetup::filesRead(const std::shared_ptr<Opening> &opening)
{
    m_job.reset();
    // Copied before the outcome is looked at, so a front end showing a refusal also has the
    // settings and messages gathered up to it.
    m_settings = opening->settings;
    m_inputs = opening->inputs;
    m_recordStation = opening->recordStation;
    m_refusal = opening->refusal;
    m_inputErrors = opening->inputErrors;
    m_eraseHint = opening->eraseHint;
    if (opening->outcome != Outcome::Ready) {
        answer(opening->outcome);
        return;
    }
    // The record is opened by its owner, as the first job on its own thread.
    m_record.reset(new RecordService(std::move(opening->store)));
    // Connected before open() is called, so the answer cannot be missed.
    connect(m_record.get(), &RecordService::opened, this, &StationSetup::recordOpened);
    m_record->open();
}

void StationSetup::recordOpened(bool ready, const RunMessage &refusal, const RunMessage &notice)
{
    // With no open under way, as after cancel(), a late answer is dropped.
    if (!m_opening)
        return;
    // Kept before ready is tested, so the notice can be shown even when the record is refused.
    if (!notice.isEmpty())
        m_notices << notice;
    if (!ready) {
        m_refusal = refusal;
        m_record.reset();
        answer(Outcome::Refused);
        return;
    }
    answer(Outcome::Ready);
}

void StationSetup::answer(Outcome outcome)
{
    // Cleared before the signal, so a slot of opened() already finds isOpening() false and the new
    // outcome in place.
    m_opening.reset();
    m_outcome = outcome;
    emit opened(m_outcome);
}

// The first refusal ends the checks. Static, so it cannot reach the setup's members from the
// worker thread.
StationSetup::Outcome StationSetup::openNow(Opening &opening, const StationFiles &files)
{
    StationSettings &settings = opening.settings;
    ProgrammerSettings &programmer = settings.programmer;
    // The job's files before anything else is opened: a file changed since the job was saved
    // programs no board.
    if (settings.job.isSet()) {
        opening.refusal = files.checkPins(settings.job);
        if (!opening.refusal.isEmpty())
            return Outcome::Refused;
    }

    // Must precede readInputs and the erase hint, which see its values through settings and
    // programmer. A skipErasedBlocks set to false in the settings stays false when the
    // configuration says true; left unset, it becomes true.
    opening.refusal = StationSettingsCheck::takeConfiguration(&settings);
    if (!opening.refusal.isEmpty())
        return Outcome::Refused;
    // Fills the images that the checks below look into. Its error lines go to inputErrors, which
    // is why it has an outcome of its own.
    if (!files.readInputs(programmer, &opening.inputs, &opening.inputErrors))
        return Outcome::InputsRefused;
    if (settings.serialNumbers
        && !SerialNumberPatch::checkImage(opening.inputs.flashImage, settings.serialAddress, settings.serialOverwrite,
                                          &opening.refusal)) {
        return Outcome::Refused;
    }
    // Not tested as the refusals are: the hint stops nothing and is kept to be shown.
    opening.eraseHint = EraseTimeHint::check(settings, opening.inputs);
    if (!settings.dataFields.isEmpty()) {
        // With numbers off serialAddress is still 0, which could be read as a real address, so
        // nullopt says that there is no number.
        opening.refusal = BoardDataPatch::check(settings.dataFields, opening.inputs.flashImage, settings.dataOverwrite,
                                                settings.serialNumbers ? std::optional<quint32>(settings.serialAddress)
                                                                       : std::nullopt);
        if (!opening.refusal.isEmpty())
            return Outcome::Refused;
    }

    RecordTarget target;
    if (!target.parse(settings.recordPath, &opening.refusal))
        return Outcome::Refused;
    // Made here, opened by the record's own thread.
    opening.store = RecordStores::create(target, settings.serialNumbers, settings.serialFirst, settings.serialSeries);
    QString list;
    // A list name left empty here means that no provisioning list is set on the store.
    if (!BoardDataPatch::listName(settings.dataFields, &list, &opening.refusal))
        return Outcome::Refused;
    if (!list.isEmpty()) {
        // The rows are given in the number's transaction: a file cannot hold them.
        if (!target.isDatabase()) {
            opening.refusal = RunMessage(QStringLiteral("The job's provisioning list \"%1\" needs a database record "
                                                        "(SQLite or PostgreSQL), not the JSON Lines file %2.")
                                             .arg(list, settings.recordPath),
                                         QStringLiteral("Списку данных задания \"%1\" нужен журнал в базе данных "
                                                        "(SQLite или PostgreSQL), а не файл JSON Lines %2.")
                                             .arg(list, settings.recordPath));
            return Outcome::Refused;
        }
        opening.store->useList(list);
    }
    // Set, like the list, while the store is unopened and still held by this thread alone.
    if (const std::optional<quint32> last = LineLimit::lastOf(settings))
        opening.store->setLastNumber(*last);

    RunRecorder::Station &station = opening.recordStation;
    station.host = QSysInfo::machineHostName();
    station.version = QCoreApplication::applicationVersion();
    station.bootloaderPath = programmer.bootloaderPath;
    station.programPath = programmer.programPath;
    // Digests of the bytes checked above, not of a second read from the disk.
    station.bootloaderSha256 = files.loaderSha256();
    station.programSha256 = files.programSha256();
    station.options = programmer.options;
    station.speedMultiplier = programmer.speedMultiplier;
    station.serialAddress = settings.serialAddress;
    // Spaces around the name are dropped in the record alone: " B17 " is recorded as "B17", while
    // the settings keep it as given.
    station.operatorName = settings.operatorName.trimmed();
    station.osUser = StationSystem::userName();
    if (settings.job.isSet()) {
        station.jobName = settings.job.name;
        station.jobSha256 = settings.job.sha256;
    }
    return Outcome::Ready;
}

RunMessage StationSetup::refusal() const
{
    return m_refusal;
}

QVector<RunMessage> StationSetup::inputErrors() const
{
    return m_inputErrors;
}

RunMessage StationSetup::eraseHint() const
{
    return m_eraseHint;
}

QVector<RunMessage> StationSetup::notices() const
{
    // Filled by recordOpened, so it stays empty when the open ends at the files or settings.
    return m_notices;
}

const StationSettings &StationSetup::settings() const
{
    // After the checks these hold the configuration's values too, so they can differ from what
    // open() was given.
    return m_settings;
}

const RunInputs &StationSetup::inputs() const
{
    return m_inputs;
}

const RunRecorder::Station &StationSetup::recordStation() const
{
    return m_recordStation;
}

QString StationSetup::recordPlace() const
{
    return m_settings.recordPath;
}

Station *StationSetup::createStation(QObject *parent)
{
    static_assert(Station::EndWaitMs == RecordService::EndWaitMs, "the station waits as long as its record");
    // The real parts: the system's ports, a thread per board, the record on threads of its own.
    Station::Parts parts;
    parts.ports.reset(new PortWatcher(
        StationSlot::watchedPatterns(m_settings.portPatterns, m_settings.jigSlots, m_settings.onlySlots)));
    parts.launcher.reset(new BoardRunLauncher(m_settings.programmer));
    // The setup holds no record from here on, so a second station could not be given one.
    parts.record = std::move(m_record);
    return new Station(m_settings, m_inputs, m_recordStation, std::move(parts), parent);
}
