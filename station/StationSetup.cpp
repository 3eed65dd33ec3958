#include "station/StationSetup.h"

#include <QCoreApplication>
#include <QSysInfo>

#include "config/ConfigurationFile.h"
#include "records/RecordStore.h"
#include "records/RecordStores.h"
#include "records/RecordTarget.h"
#include "station/SerialNumberPatch.h"
#include "station/Station.h"

StationSetup::StationSetup() = default;
StationSetup::~StationSetup() = default;

StationSetup::Outcome StationSetup::open(const StationSettings &settings)
{
    return open(settings, StationFiles::read(settings.programmer));
}

StationSetup::Outcome StationSetup::open(const StationSettings &settings, const StationFiles &files)
{
    m_settings = settings;
    ProgrammerSettings &programmer = m_settings.programmer;
    // The job's files before anything else is opened: a file changed since the job was saved
    // programs no board.
    if (m_settings.job.isSet()) {
        m_refusal = files.checkPins(m_settings.job);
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
    if (!files.readInputs(programmer, &m_inputs, &m_inputErrors))
        return Outcome::InputsRefused;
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
    m_recordStation.bootloaderSha256 = files.loaderSha256();
    m_recordStation.programSha256 = files.programSha256();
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
    return new Station(m_settings, m_inputs, m_recordStation, std::move(m_store), parent);
}
