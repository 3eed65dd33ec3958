#include "station/RunRecorder.h"

#include "programmer/StepSwitch.h"
#include "target/LineRate.h"

namespace {

const char *const Passed = "passed";
const char *const Failed = "failed";
const char *const Interrupted = "interrupted";

} // namespace

RunRecorder::RunRecorder(const Station &station, const PortEntry &port)
    : m_station(station), m_port(port)
{
}

const char *RunRecorder::resultName(RunResult result)
{
    switch (result) {
    case RunResult::Passed: return Passed;
    case RunResult::Failed: return Failed;
    case RunResult::PortHeld: return "port-held";
    case RunResult::Interrupted: return Interrupted;
    }
    return Failed;
}

void RunRecorder::start(const QDateTime &startUtc)
{
    m_start = startUtc;
    m_started = true;
    Step connect;
    connect.step = RunStep::Connect;
    m_steps.append(connect);
    m_connectOpen = true;
}

void RunRecorder::setBoardNumber(quint32 number)
{
    m_hasBoardNumber = true;
    m_boardNumber = number;
}

RunRecorder::Step *RunRecorder::openStep()
{
    if (!m_steps.isEmpty() && m_steps.last().durationMs < 0)
        return &m_steps.last();
    return nullptr;
}

void RunRecorder::closeConnect(qint64 atMs, const char *result)
{
    if (!m_connectOpen)
        return;
    m_connectOpen = false;
    for (Step &step : m_steps) {
        if (step.step == RunStep::Connect && step.durationMs < 0) {
            step.durationMs = qMax<qint64>(0, atMs - step.startMs);
            step.result = QString::fromLatin1(result);
        }
    }
}

void RunRecorder::follow(const RunEvent &event)
{
    switch (event.kind) {
    case RunEvent::Kind::StepStarted: stepStarted(event.step, event.atMs); break;
    case RunEvent::Kind::StepProgress: stepProgress(event.step, event.done); break;
    case RunEvent::Kind::StepFinished: stepFinished(event.step, event.atMs); break;
    case RunEvent::Kind::StepFailed: stepFailed(event.step, event.error, event.atMs); break;
    case RunEvent::Kind::PortMessage: break;
    }
}

void RunRecorder::stepStarted(RunStep step, qint64 atMs)
{
    closeConnect(atMs, Passed);
    // A load counts its blocks from its start: one that writes none reports none.
    if (step == RunStep::LoadProgram)
        m_blocksWritten = 0;
    Step started;
    started.step = step;
    started.startMs = atMs;
    m_steps.append(started);
}

void RunRecorder::stepProgress(RunStep step, int done)
{
    if (step == RunStep::LoadProgram)
        m_blocksWritten = done;
}

void RunRecorder::stepFinished(RunStep step, qint64 atMs)
{
    Step *open = openStep();
    if (open && open->step == step) {
        open->durationMs = qMax<qint64>(0, atMs - open->startMs);
        open->result = QString::fromLatin1(Passed);
    }
}

void RunRecorder::stepFailed(RunStep step, const RunError &error, qint64 atMs)
{
    if (step == RunStep::Connect) {
        closeConnect(atMs, Failed);
    } else {
        Step *open = openStep();
        if (!open || open->step != step) {
            stepStarted(step, atMs);
            open = openStep();
        }
        open->durationMs = qMax<qint64>(0, atMs - open->startMs);
        open->result = QString::fromLatin1(Failed);
    }
    m_failedStep = step;
    m_portHeld = error.portHeld;
    m_failureLines = error.lines;
}

void RunRecorder::refused(const RunMessage &message)
{
    m_failedStep = RunStep::Arguments;
    m_failureLines = {message};
}

void RunRecorder::finish(RunResult result, const QDateTime &endUtc, qint64 atMs)
{
    m_result = result;
    m_end = endUtc;
    if (result == RunResult::Interrupted) {
        m_failedStep = currentStep();
        m_failureLines = {RunMessage(Interrupted, "прервано")};
    }
    // A step still open did not get to its end.
    closeConnect(atMs, result == RunResult::Interrupted ? Interrupted : Failed);
    if (Step *open = openStep()) {
        open->durationMs = qMax<qint64>(0, atMs - open->startMs);
        open->result = QString::fromLatin1(result == RunResult::Interrupted ? Interrupted : Failed);
    }
}

RunResult RunRecorder::result() const
{
    return m_result;
}

bool RunRecorder::hasStarted() const
{
    return m_started;
}

QString RunRecorder::runId() const
{
    return m_runId.toString(QUuid::WithoutBraces);
}

RunStep RunRecorder::currentStep() const
{
    if (!m_failureLines.isEmpty())
        return m_failedStep;
    return m_steps.isEmpty() ? RunStep::Connect : m_steps.last().step;
}

QVector<RunMessage> RunRecorder::failureLines() const
{
    return m_failureLines;
}

bool RunRecorder::portHeld() const
{
    return m_portHeld;
}

RecordedRun RunRecorder::run() const
{
    RecordedRun run;
    run.runId = runId();
    run.startedAt = m_start;
    run.endedAt = m_end;
    run.host = m_station.host;
    run.version = m_station.version;

    run.portName = m_port.portName;
    run.portLocation = m_port.systemLocation;
    if (m_port.vendorIdentifier != 0 || m_port.productIdentifier != 0) {
        run.usbVendorId = m_port.vendorIdentifier;
        run.usbProductId = m_port.productIdentifier;
    }
    run.adapterSerial = m_port.serialNumber;

    run.bootloaderPath = m_station.bootloaderPath;
    run.bootloaderSha256 = QString::fromLatin1(m_station.bootloaderSha256);
    run.programPath = m_station.programPath;
    run.programSha256 = QString::fromLatin1(m_station.programSha256);
    run.jobName = m_station.jobName;
    run.jobSha256 = QString::fromLatin1(m_station.jobSha256);
    run.label = m_label;
    run.operatorName = m_station.operatorName;
    run.osUser = m_station.osUser;
    run.switches << StepSwitch::names(m_station.options);
    run.speed = m_station.speedMultiplier;
    run.baud = LineRate::baudRate(m_station.speedMultiplier);

    for (const Step &step : m_steps) {
        RecordedRun::Step entry;
        entry.step = QString::fromLatin1(runStepName(step.step));
        entry.startMs = step.startMs;
        entry.durationMs = qMax<qint64>(0, step.durationMs);
        entry.result = step.result.isEmpty() ? QString::fromLatin1(Failed) : step.result;
        run.steps.append(entry);
    }
    run.blocksWritten = m_blocksWritten;
    run.result = QString::fromLatin1(resultName(m_result));

    if (m_result != RunResult::Passed) {
        // English, whatever language the station speaks: the record is read by other programs.
        QStringList message;
        QVariantList values;
        for (const RunMessage &line : m_failureLines) {
            message << line.text(true);
            values += line.values(true);
        }
        run.failureStep = QString::fromLatin1(runStepName(m_failedStep));
        run.failureMessage = message.join(QLatin1Char('\n'));
        run.failureValues = QJsonArray::fromVariantList(values);
    }
    if (m_hasBoardNumber) {
        run.boardSerial = m_boardNumber;
        run.serialAddress = m_station.serialAddress;
    }
    run.data = m_data;
    return run;
}

void RunRecorder::setLabel(const QString &label)
{
    m_label = label;
}

void RunRecorder::setData(const QJsonObject &values)
{
    m_data = values;
}
