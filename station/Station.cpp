#include "station/Station.h"

#include <QCoreApplication>

#include "programmer/RunMessage.h"
#include "serial/PortBackend.h"
#include "station/BoardRun.h"
#include "station/RecordFile.h"
#include "station/SerialNumberPatch.h"
#include "station/SerialNumberState.h"

Station::Station(const StationSettings &settings, const RunInputs &inputs, const RunRecord::Station &recordStation,
                 RecordFile *record, SerialNumberState *serialNumbers, StationView *view, QObject *parent)
    : QObject(parent),
      m_settings(settings),
      m_inputs(inputs),
      m_recordStation(recordStation),
      m_record(record),
      m_serialNumbers(serialNumbers),
      m_view(view),
      m_watcher(settings.portPatterns)
{
    connect(&m_watcher, &PortWatcher::portAppeared, this, &Station::portAppeared);
    connect(&m_watcher, &PortWatcher::portGone, this, &Station::portGone);
}

Station::~Station()
{
    for (Active *active : qAsConst(m_runs)) {
        delete active->run;
        delete active;
    }
}

void Station::start()
{
    m_watcher.start();
    m_started = true;
    if (m_settings.once && m_runs.isEmpty() && m_runsEnded == 0) {
        m_view->message(m_settings.programmer.english ? QStringLiteral("No port to program.")
                                                      : QStringLiteral("Нет портов для программирования."));
    }
    finishIfDone();
}

int Station::runningCount() const
{
    return m_runs.size();
}

QString Station::stepLabel(RunStep step) const
{
    static const struct {
        RunStep step;
        const char *english;
        const char *russian;
    } labels[] = {
        {RunStep::Arguments, "arguments", "аргументы"},
        {RunStep::Connect, "connect", "подключение"},
        {RunStep::Synchronize, "synchronization", "синхронизация"},
        {RunStep::SetExchangeRate, "exchange rate", "скорость обмена"},
        {RunStep::LoadBootloader, "bootloader upload", "загрузка бутлодера"},
        {RunStep::VerifyBootloader, "bootloader check", "проверка бутлодера"},
        {RunStep::RunBootloader, "bootloader start", "запуск бутлодера"},
        {RunStep::IdentifyBootloader, "identification", "идентификация"},
        {RunStep::EraseMemory, "erase", "очистка"},
        {RunStep::LoadProgram, "load", "загрузка"},
        {RunStep::VerifyProgram, "verify", "проверка"},
        {RunStep::RunProgram, "run", "запуск"},
    };
    for (const auto &label : labels) {
        if (label.step == step)
            return QString::fromUtf8(m_settings.programmer.english ? label.english : label.russian);
    }
    return QString::fromLatin1(runStepName(step));
}

StationView::Result Station::viewResult(RunRecord::Result result)
{
    switch (result) {
    case RunRecord::Result::Passed: return StationView::Result::Passed;
    case RunRecord::Result::Failed: return StationView::Result::Failed;
    case RunRecord::Result::PortHeld: return StationView::Result::Held;
    case RunRecord::Result::Interrupted: return StationView::Result::Interrupted;
    }
    return StationView::Result::Failed;
}

void Station::portAppeared(const PortEntry &port)
{
    m_view->portAppeared(port.systemLocation, port.portName, port.serialNumber);
    if (m_stopping || m_recordFailed)
        return;
    // --once: the ports present at start, nothing plugged in later.
    if (m_settings.once && m_started)
        return;
    if (m_runs.contains(port.systemLocation)) {
        m_cameBack.insert(port.systemLocation);
        return;
    }
    startRun(port);
}

void Station::portGone(const PortEntry &port)
{
    m_cameBack.remove(port.systemLocation);
    m_view->portGone(port.systemLocation);
}

void Station::startRun(const PortEntry &port)
{
    const QString location = port.systemLocation;
    const bool english = m_settings.programmer.english;
    RunInputs inputs(m_inputs);
    RunRecord record(m_recordStation, port);
    record.start(QDateTime::currentDateTimeUtc());
    qint64 boardNumber = -1;

    if (m_serialNumbers) {
        // A board that another process holds gets no number: its run would not touch it.
        {
            PortBackend probe;
            const bool held = probe.lock(location) == PortBackend::HeldElsewhere;
            probe.detach();
            if (held) {
                RunError error;
                error.portHeld = true;
                error.lines.append(RunMessage("An error occured when opening the serial port ", "Ошибка открытия порта ")
                                       .value(port.portName)
                                       .append("!", "!"));
                record.stepFailed(RunStep::Connect, error, 0);
                recordWithoutRun(record, RunRecord::Result::PortHeld, port, stepLabel(RunStep::Connect),
                                 error.lines.first().text(english));
                return;
            }
        }
        quint32 number = 0;
        QString error;
        if (!m_serialNumbers->take(&number, &error)) {
            record.refused(error);
            recordWithoutRun(record, RunRecord::Result::Failed, port, stepLabel(RunStep::Arguments), error);
            // Numbering is broken: no more boards until it is put right.
            m_view->message(error);
            stop();
            return;
        }
        SerialNumberPatch::apply(inputs.flashImage, m_settings.serialAddress, number);
        record.setBoardNumber(number);
        boardNumber = number;
    }
    m_view->runStarted(location, boardNumber);

    Active *active = new Active {new BoardRun(port, m_settings.programmer, inputs), record, 0};
    m_runs.insert(location, active);
    RunRelay *relay = active->run->relay();
    connect(relay, &RunRelay::started, this, [this, active, location, english](RunStep step, const RunMessage &line, qint64 atMs) {
        active->record.stepStarted(step, atMs);
        active->lastLoggedPercent = 0;
        m_view->stepStarted(location, stepLabel(step), line.text(english));
    });
    connect(relay, &RunRelay::progressed, this,
            [this, active, location, english](RunStep step, int percent, const RunMessage &label, qint64, int done,
                                              int total) {
                active->record.stepProgress(step, done, total);
                // A log line where the programmer prints one: at each new multiple of ten per cent.
                QString line;
                if (percent != active->lastLoggedPercent && percent % 10 == 0) {
                    line = RunMessage(label).value(percent).append("%.", "%.").text(english);
                    active->lastLoggedPercent = percent;
                }
                m_view->stepProgress(location, percent, line);
            });
    connect(relay, &RunRelay::finished, this, [this, active, location, english](RunStep step, const RunMessage &line, qint64 atMs) {
        active->record.stepFinished(step, atMs);
        m_view->runLine(location, line.text(english));
    });
    connect(relay, &RunRelay::failed, this, [active](RunStep step, const RunError &error, qint64 atMs) {
        active->record.stepFailed(step, error, atMs);
    });
    connect(relay, &RunRelay::portReported, this, [this, location, english](const RunMessage &line, qint64) {
        m_view->runLine(location, line.text(english));
    });
    connect(active->run, &BoardRun::ended, this,
            [this, location](bool passed, qint64 atMs) { runEnded(location, passed, atMs); });
    active->run->start();
}

void Station::recordWithoutRun(RunRecord &record, RunRecord::Result result, const PortEntry &port,
                               const QString &step, const QString &message)
{
    record.finish(result, QDateTime::currentDateTimeUtc(), 0);
    writeRecord(record);
    countResult(result);
    m_view->runEnded(port.systemLocation, viewResult(result), step, message, 0);
    finishIfDone();
}

void Station::runEnded(const QString &location, bool passed, qint64 atMs)
{
    Active *active = m_runs.take(location);
    if (!active)
        return;
    RunRecord &record = active->record;
    RunRecord::Result result = RunRecord::Result::Passed;
    if (!passed)
        result = record.portHeld() ? RunRecord::Result::PortHeld : RunRecord::Result::Failed;
    record.finish(result, QDateTime::currentDateTimeUtc(), atMs);
    // On the disk before the view counts the board.
    writeRecord(record);
    countResult(result);
    const bool english = m_settings.programmer.english;
    m_view->runEnded(location, viewResult(result), stepLabel(record.currentStep()), record.failureLines(english).join(QLatin1Char(' ')),
                     atMs);
    active->run->deleteLater();
    delete active;

    // A link left behind by a device that is gone shows as gone now.
    m_watcher.rescan();
    if (m_cameBack.remove(location) && !m_stopping && !m_recordFailed && !m_settings.once) {
        for (const PortEntry &port : m_watcher.ports()) {
            if (port.systemLocation == location) {
                startRun(port);
                break;
            }
        }
    }
    finishIfDone();
}

bool Station::writeRecord(const RunRecord &record)
{
    QString error;
    if (m_record->append(record.toLine(), &error))
        return true;
    m_view->message((m_settings.programmer.english ? QStringLiteral("Cannot write the record file \"%1\": %2. No new boards are taken.")
                                                    : QStringLiteral("Не удаётся записать файл журнала \"%1\": %2. Новые платы не берутся."))
                        .arg(m_record->path(), error));
    if (!m_recordFailed) {
        m_recordFailed = true;
        stop();
    }
    return false;
}

void Station::countResult(RunRecord::Result result)
{
    ++m_runsEnded;
    if (result == RunRecord::Result::Passed)
        ++m_runsPassed;
}

void Station::stop()
{
    if (m_stopping)
        return;
    m_stopping = true;
    m_cameBack.clear();
    m_view->stopping(false);
    finishIfDone();
}

void Station::interrupt()
{
    m_stopping = true;
    m_interrupting = true;
    m_view->stopping(true);
    // Runs that have ended already, with their events still queued, get their own records.
    QCoreApplication::sendPostedEvents();
    for (auto it = m_runs.begin(); it != m_runs.end(); ++it) {
        Active *active = it.value();
        active->record.finish(RunRecord::Result::Interrupted, QDateTime::currentDateTimeUtc(), active->run->elapsedMs());
        writeRecord(active->record);
        countResult(RunRecord::Result::Interrupted);
        m_view->runEnded(it.key(), StationView::Result::Interrupted, stepLabel(active->record.currentStep()), QString(),
                         active->run->elapsedMs());
    }
    m_view->flush();
    emit interruptDone();
}

void Station::finishIfDone()
{
    if (m_finished || m_interrupting || !m_started || !m_runs.isEmpty())
        return;
    if (!m_stopping && !m_settings.once)
        return;
    m_finished = true;
    m_view->flush();
    int exitCode = 0;
    if (m_recordFailed)
        exitCode = 1;
    else if (m_settings.once)
        exitCode = m_runsEnded > 0 && m_runsPassed == m_runsEnded ? 0 : 1;
    emit finished(exitCode);
}
