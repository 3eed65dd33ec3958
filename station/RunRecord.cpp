/*
 * Gathers a run's events and turns them into one JSON object. start() opens an implicit connect
 * step at offset 0, the step events then append entries to m_steps or close the last one, and
 * finish() sets the overall result and closes what is still open. An entry is open while its
 * durationMs is negative, which is the mark the closing methods look for. toJson() only reads what
 * was gathered, so the record is complete only after finish().
 */
#include "station/RunRecord.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "programmer/ProgrammerOptionsEnum.h"
#include "station/SerialNumberPatch.h"
#include "target/LineRate.h"

namespace {

const char *const Passed = "passed";
const char *const Failed = "failed";
const char *const Interrupted = "interrupted";

QString identifierText(quint16 identifier)
{
    // Pads to four lower-case digits: 0x1A becomes "0x001a".
    return QStringLiteral("0x%1").arg(identifier, 4, 16, QLatin1Char('0'));
}

} // namespace

RunRecord::RunRecord(const Station &station, const PortEntry &port)
    : m_station(station), m_port(port)
{
}

const char *RunRecord::resultName(Result result)
{
    switch (result) {
    case Result::Passed: return Passed;
    case Result::Failed: return Failed;
    case Result::PortHeld: return "port-held";
    case Result::Interrupted: return Interrupted;
    }
    return Failed;
}

// The Z in the format is a literal, so the conversion to UTC has to come first: 14:05:09.250 at
// UTC+3 gives 11:05:09.250Z. An invalid time, as in a run that was not started, gives an empty
// text.
QString RunRecord::utcText(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

void RunRecord::start(const QDateTime &startUtc)
{
    m_start = startUtc;
    m_started = true;
    Step connect;
    connect.step = RunStep::Connect;
    m_steps.append(connect);
    m_connectOpen = true;
}

void RunRecord::setBoardNumber(quint32 number)
{
    m_hasBoardNumber = true;
    m_boardNumber = number;
}

// Looks at the last entry alone; null when it is closed or there is none. The pointer goes into
// m_steps, so it must not be kept across an append.
RunRecord::Step *RunRecord::openStep()
{
    if (!m_steps.isEmpty() && m_steps.last().durationMs < 0)
        return &m_steps.last();
    return nullptr;
}

// Closes connect once: m_connectOpen turns later calls into nothing, so the callers need not
// check, and the first outcome stands.
void RunRecord::closeConnect(qint64 atMs, const char *result)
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

void RunRecord::stepStarted(RunStep step, qint64 atMs)
{
    // A step that reports itself means the connection was made, so connect ends as passed at the
    // same offset.
    closeConnect(atMs, Passed);
    // A load counts its blocks from its start: one that writes none reports none.
    if (step == RunStep::LoadProgram)
        m_blocksWritten = 0;
    Step started;
    started.step = step;
    started.startMs = atMs;
    m_steps.append(started);
}

void RunRecord::stepProgress(RunStep step, int done, int)
{
    // done is a running total, so the latest value replaces the count and is not added to it.
    if (step == RunStep::LoadProgram)
        m_blocksWritten = done;
}

void RunRecord::stepFinished(RunStep step, qint64 atMs)
{
    Step *open = openStep();
    // A finish for a step other than the open one changes nothing.
    if (open && open->step == step) {
        open->durationMs = qMax<qint64>(0, atMs - open->startMs);
        open->result = QString::fromLatin1(Passed);
    }
}

void RunRecord::stepFailed(RunStep step, const RunError &error, qint64 atMs)
{
    if (step == RunStep::Connect) {
        closeConnect(atMs, Failed);
    } else {
        Step *open = openStep();
        // A step may fail without having been started here. It then gets an entry that starts and
        // ends at atMs, with duration 0, and connect is closed as passed on the way. openStep() is
        // asked again because the append may have moved the entries.
        if (!open || open->step != step) {
            stepStarted(step, atMs);
            open = openStep();
        }
        open->durationMs = qMax<qint64>(0, atMs - open->startMs);
        open->result = QString::fromLatin1(Failed);
    }
    m_failedStep = step;
    m_portHeld = error.portHeld;
    // The latest failure replaces an earlier one whole, in both languages.
    m_failureLines.clear();
    m_failureLinesRussian.clear();
    m_failureValues.clear();
    for (const RunMessage &line : error.lines) {
        m_failureLines << line.text(true);
        m_failureLinesRussian << line.text(false);
        m_failureValues += line.values(true);
    }
}

// Adds no step and does not touch m_result, which finish() still has to set. The one English
// message serves both languages.
void RunRecord::refused(const QString &englishMessage)
{
    m_failedStep = RunStep::Arguments;
    m_failureLines = QStringList {englishMessage};
    m_failureLinesRussian = m_failureLines;
    m_failureValues.clear();
}

void RunRecord::finish(Result result, const QDateTime &endUtc, qint64 atMs)
{
    // The overall result is the caller's and is not worked out from the steps.
    m_result = result;
    m_end = endUtc;
    if (result == Result::Interrupted) {
        // Asked before the lines below are replaced, because currentStep() reads them to tell
        // whether a step has already failed. A run interrupted after a failure keeps that failing
        // step, while its message becomes the interruption.
        m_failedStep = currentStep();
        m_failureLines = QStringList {QString::fromLatin1(Interrupted)};
        m_failureLinesRussian = QStringList {QStringLiteral("прервано")};
        m_failureValues.clear();
    }
    // A step still open did not get to its end.
    closeConnect(atMs, result == Result::Interrupted ? Interrupted : Failed);
    if (Step *open = openStep()) {
        open->durationMs = qMax<qint64>(0, atMs - open->startMs);
        open->result = QString::fromLatin1(result == Result::Interrupted ? Interrupted : Failed);
    }
}

RunRecord::Result RunRecord::result() const
{
    return m_result;
}

bool RunRecord::hasStarted() const
{
    return m_started;
}

QString RunRecord::runId() const
{
    return m_runId.toString(QUuid::WithoutBraces);
}

RunStep RunRecord::currentStep() const
{
    // m_failedStep starts as Connect, so it counts only once there are failure lines. Until then
    // the last step begun is the answer, even when it has already finished.
    if (!m_failureLines.isEmpty())
        return m_failedStep;
    return m_steps.isEmpty() ? RunStep::Connect : m_steps.last().step;
}

QStringList RunRecord::failureLines(bool english) const
{
    return english ? m_failureLines : m_failureLinesRussian;
}

bool RunRecord::portHeld() const
{
    return m_portHeld;
}

QJsonObject RunRecord::toJson() const
{
    QJsonObject record;
    record.insert(QStringLiteral("run_id"), runId());
    record.insert(QStringLiteral("start"), utcText(m_start));
    record.insert(QStringLiteral("end"), utcText(m_end));
    record.insert(QStringLiteral("host"), m_station.host);
    record.insert(QStringLiteral("version"), m_station.version);

    QJsonObject port;
    port.insert(QStringLiteral("name"), m_port.portName);
    port.insert(QStringLiteral("location"), m_port.systemLocation);
    // One identifier that is not zero is enough to write both; with both zero the two keys are
    // left out.
    if (m_port.vendorIdentifier != 0 || m_port.productIdentifier != 0) {
        port.insert(QStringLiteral("vendorId"), identifierText(m_port.vendorIdentifier));
        port.insert(QStringLiteral("productId"), identifierText(m_port.productIdentifier));
    }
    if (!m_port.serialNumber.isEmpty())
        port.insert(QStringLiteral("serialNumber"), m_port.serialNumber);
    record.insert(QStringLiteral("port"), port);

    const auto file = [](const QString &path, const QByteArray &sha256) {
        QJsonObject entry;
        entry.insert(QStringLiteral("path"), path);
        entry.insert(QStringLiteral("sha256"), QString::fromLatin1(sha256));
        return entry;
    };
    record.insert(QStringLiteral("bootloader"), file(m_station.bootloaderPath, m_station.bootloaderSha256));
    record.insert(QStringLiteral("program"), file(m_station.programPath, m_station.programSha256));

    QJsonArray switches;
    const struct {
        quint32 flag;
        const char *name;
    } names[] = {{ProgrammerOptionsEnum::VerifyBootloader, "verify_bootloader"},
                 {ProgrammerOptionsEnum::Erase, "erase"},
                 {ProgrammerOptionsEnum::Load, "load"},
                 {ProgrammerOptionsEnum::VerifyProgram, "verify_program"},
                 {ProgrammerOptionsEnum::Run, "run"}};
    for (const auto &entry : names) {
        if (m_station.options & entry.flag)
            switches.append(QString::fromLatin1(entry.name));
    }
    record.insert(QStringLiteral("switches"), switches);
    record.insert(QStringLiteral("speed"), m_station.speedMultiplier);
    record.insert(QStringLiteral("baud"), LineRate::baudRate(m_station.speedMultiplier));

    QJsonArray steps;
    for (const Step &step : m_steps) {
        QJsonObject entry;
        entry.insert(QStringLiteral("step"), QString::fromLatin1(runStepName(step.step)));
        entry.insert(QStringLiteral("startMs"), step.startMs);
        // finish() closes only connect and the last entry. One left open further back still has -1
        // and no result, and is written as 0 ms and failed.
        entry.insert(QStringLiteral("durationMs"), qMax<qint64>(0, step.durationMs));
        entry.insert(QStringLiteral("result"), step.result.isEmpty() ? QString::fromLatin1(Failed) : step.result);
        steps.append(entry);
    }
    record.insert(QStringLiteral("steps"), steps);
    // 0 is written too: it tells a load that began and wrote nothing from a run without a load,
    // which has no such key.
    if (m_blocksWritten >= 0)
        record.insert(QStringLiteral("blocksWritten"), m_blocksWritten);
    record.insert(QStringLiteral("result"), QString::fromLatin1(resultName(m_result)));

    // Only the English lines go into the record; the Russian ones are reached through
    // failureLines(false).
    if (m_result != Result::Passed) {
        QJsonObject failure;
        failure.insert(QStringLiteral("step"), QString::fromLatin1(runStepName(m_failedStep)));
        failure.insert(QStringLiteral("message"), m_failureLines.join(QLatin1Char('\n')));
        failure.insert(QStringLiteral("values"), QJsonArray::fromVariantList(m_failureValues));
        record.insert(QStringLiteral("failure"), failure);
    }
    if (m_hasBoardNumber) {
        QJsonObject board;
        // A signed 64-bit value holds the whole quint32 range: 4294967295 stays positive, where a
        // 32-bit int would make it -1.
        board.insert(QStringLiteral("serialNumber"), qint64(m_boardNumber));
        board.insert(QStringLiteral("address"), SerialNumberPatch::addressText(m_station.serialAddress));
        record.insert(QStringLiteral("board"), board);
    }
    return record;
}

// JSON escapes a line feed inside the failure message, so the joined lines do not break the
// record's single line.
QByteArray RunRecord::toLine() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}
