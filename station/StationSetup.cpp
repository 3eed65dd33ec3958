#include "station/StationSetup.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QSysInfo>
#include <QThread>

#include "config/ConfigurationFile.h"
#include "programmer/RunListener.h"
#include "records/RecordStore.h"
#include "records/RecordStores.h"
#include "records/RecordTarget.h"
#include "station/BoardRunLauncher.h"
#include "station/PortWatcher.h"
#include "station/RecordService.h"
#include "station/SerialNumberPatch.h"
#include "station/Station.h"
#include "station/StationJob.h"

namespace {

// Keeps the programmer's refusal of its files and rate.
class InputErrors : public RunListener
{
public:
    void stepFailed(RunStep, const RunError &error) override { lines += error.lines; }
    QVector<RunMessage> lines;
};

} // namespace

// What an open works on, off the main thread, and hands back whole when it is done.
struct StationSetup::Opening
{
    QMutex mutex;
    StationSetup *receiver = nullptr; // null once the answer is no longer wanted
    Outcome outcome = Outcome::Refused;
    StationSettings m_settings;
    RunInputs m_inputs;
    RunRecorder::Station m_recordStation;
    std::unique_ptr<RecordStore> m_store;
    RunMessage m_refusal;
    QVector<RunMessage> m_inputErrors;
    QVector<RunMessage> m_notices;
};

StationSetup::StationSetup(QObject *parent)
    : QObject(parent)
{
}

StationSetup::~StationSetup()
{
    cancel();
}

void StationSetup::open(const StationSettings &settings)
{
    if (m_opening)
        return;
    const std::shared_ptr<Opening> opening = std::make_shared<Opening>();
    opening->m_settings = settings;
    opening->receiver = this;
    m_opening = opening;
    QThread *thread = QThread::create([opening] {
        opening->outcome = openNow(*opening);
        QMutexLocker lock(&opening->mutex);
        if (!opening->receiver) {
            // Let go: the record closes here, on the thread that opened it.
            opening->m_store.reset();
            return;
        }
        // The record's connection is made again on the thread that uses it next.
        if (opening->m_store)
            opening->m_store->handOver();
        StationSetup *receiver = opening->receiver;
        QMetaObject::invokeMethod(receiver, [receiver, opening] { receiver->answer(opening); }, Qt::QueuedConnection);
    });
    thread->setObjectName(QStringLiteral("station-setup"));
    // Not waited for by anyone: it ends by itself, once its disk or database answers.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void StationSetup::cancel()
{
    if (!m_opening)
        return;
    QMutexLocker lock(&m_opening->mutex);
    m_opening->receiver = nullptr;
    lock.unlock();
    m_opening.reset();
}

bool StationSetup::isOpening() const
{
    return m_opening != nullptr;
}

StationSetup::Outcome StationSetup::outcome() const
{
    return m_outcome;
}

void StationSetup::answer(const std::shared_ptr<Opening> &opening)
{
    if (opening != m_opening)
        return; // cancelled after it was posted: the store goes with the last reference
    m_opening.reset();
    m_outcome = opening->outcome;
    m_settings = opening->m_settings;
    m_inputs = opening->m_inputs;
    m_recordStation = opening->m_recordStation;
    m_store = std::move(opening->m_store);
    m_refusal = opening->m_refusal;
    m_inputErrors = opening->m_inputErrors;
    m_notices = opening->m_notices;
    emit opened(m_outcome);
}

StationSetup::Outcome StationSetup::openNow(Opening &opening)
{
    // The members' names, as they were when this ran on the caller's thread.
    StationSettings &m_settings = opening.m_settings;
    RunInputs &m_inputs = opening.m_inputs;
    RunRecorder::Station &m_recordStation = opening.m_recordStation;
    std::unique_ptr<RecordStore> &m_store = opening.m_store;
    RunMessage &m_refusal = opening.m_refusal;
    QVector<RunMessage> &m_inputErrors = opening.m_inputErrors;
    QVector<RunMessage> &m_notices = opening.m_notices;
    ProgrammerSettings &programmer = m_settings.programmer;
    // The job's files before anything else is opened: a file changed since the job was saved
    // programs no board.
    if (m_settings.job.isSet()) {
        m_refusal = StationJob::checkFiles(m_settings);
        if (!m_refusal.isEmpty())
            return Outcome::Refused;
    }

    ConfigurationFile configuration;
    if (!configuration.read()) {
        m_refusal = configuration.refusal();
        return Outcome::Refused;
    }
    programmer.readAhead = configuration.readAhead();
    programmer.skipErasedBlocks = m_settings.skipErasedBlocks.value_or(configuration.skipErasedBlocks());
    InputErrors errors;
    if (!m_inputs.read(programmer, errors)) {
        m_inputErrors = errors.lines;
        return Outcome::InputsRefused;
    }
    if (m_settings.serialNumbers
        && !SerialNumberPatch::checkImage(m_inputs.flashImage, m_settings.serialAddress, m_settings.serialOverwrite,
                                          &m_refusal)) {
        return Outcome::Refused;
    }

    RecordTarget target;
    if (!target.parse(m_settings.recordPath, &m_refusal))
        return Outcome::Refused;
    m_store = RecordStores::create(target, m_settings.serialNumbers, m_settings.serialFirst, m_settings.serialSeries);
    if (!m_store->open(&m_refusal) || !m_store->checkWritable(&m_refusal))
        return Outcome::Refused;
    const RunMessage notice = m_store->openNotice();
    if (!notice.isEmpty())
        m_notices << notice;

    m_recordStation.host = QSysInfo::machineHostName();
    m_recordStation.version = QCoreApplication::applicationVersion();
    m_recordStation.bootloaderPath = programmer.bootloaderPath;
    m_recordStation.programPath = programmer.programPath;
    m_recordStation.bootloaderSha256 = StationJob::fileSha256(programmer.bootloaderPath);
    m_recordStation.programSha256 = StationJob::fileSha256(programmer.programPath);
    m_recordStation.options = programmer.options;
    m_recordStation.speedMultiplier = programmer.speedMultiplier;
    m_recordStation.serialAddress = m_settings.serialAddress;
    if (m_settings.job.isSet()) {
        m_recordStation.jobName = m_settings.job.name;
        m_recordStation.jobSha256 = m_settings.job.sha256;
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

QVector<RunMessage> StationSetup::notices() const
{
    return m_notices;
}

const StationSettings &StationSetup::settings() const
{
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
    parts.ports.reset(new PortWatcher(m_settings.portPatterns));
    parts.launcher.reset(new BoardRunLauncher(m_settings.programmer));
    parts.record.reset(new RecordService(std::move(m_store)));
    return new Station(m_settings, m_inputs, m_recordStation, std::move(parts), parent);
}
