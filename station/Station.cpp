#include "station/Station.h"

#include <QCoreApplication>

#include "programmer/RunMessage.h"
#include "serial/PortBackend.h"
#include "station/BoardRun.h"
#include "records/RecordStore.h"
#include "station/SerialNumberPatch.h"

Station::Station(const StationSettings &settings, const RunInputs &inputs, const RunRecorder::Station &recordStation,
                 RecordStore *store, QObject *parent)
    : QObject(parent),
      m_settings(settings),
      m_inputs(inputs),
      m_recordStation(recordStation),
      m_store(store),
      m_watcher(settings.portPatterns)
{
    connect(&m_watcher, &PortWatcher::portAppeared, this, &Station::portAppeared);
    connect(&m_watcher, &PortWatcher::portGone, this, &Station::portGone);
    m_retry.setInterval(RetryIntervalMs);
    connect(&m_retry, &QTimer::timeout, this, &Station::retryRecord);
}

Station::~Station()
{
    for (Active *active : qAsConst(m_runs)) {
        delete active->run;
        delete active;
    }
}

void Station::addListener(StationListener *listener)
{
    m_listeners.append(listener);
}

template <typename Event>
void Station::notify(Event event)
{
    for (StationListener *listener : qAsConst(m_listeners))
        event(listener);
}

void Station::start()
{
    reportWaiting();
    m_retry.start();
    m_watcher.start();
    m_started = true;
    if (m_settings.once && m_runs.isEmpty() && m_runsEnded == 0) {
        const RunMessage line("No port to program.", "Нет портов для программирования.");
        notify([&](StationListener *l) { l->message(line); });
    }
    finishIfDone();
}

int Station::runningCount() const
{
    return m_runs.size();
}

StationListener::Result Station::listenerResult(RunRecorder::Result result)
{
    switch (result) {
    case RunRecorder::Result::Passed: return StationListener::Result::Passed;
    case RunRecorder::Result::Failed: return StationListener::Result::Failed;
    case RunRecorder::Result::PortHeld: return StationListener::Result::Held;
    case RunRecorder::Result::Interrupted: return StationListener::Result::Interrupted;
    }
    return StationListener::Result::Failed;
}

void Station::portAppeared(const PortEntry &port)
{
    notify([&](StationListener *l) { l->portAppeared(port); });
    if (m_stopping || m_recordFailed)
        return;
    // --once: the ports present at start, nothing plugged in later.
    if (m_settings.once && m_started)
        return;
    if (m_runs.contains(port.systemLocation)) {
        m_cameBack.insert(port.systemLocation);
        return;
    }
    // While no number can be taken, a new board waits its turn behind those that came first.
    if (m_numbersWaiting) {
        m_numberless.append(port);
        return;
    }
    startRun(port);
}

void Station::portGone(const PortEntry &port)
{
    m_cameBack.remove(port.systemLocation);
    for (int i = m_numberless.size() - 1; i >= 0; --i) {
        if (m_numberless.at(i).systemLocation == port.systemLocation)
            m_numberless.remove(i);
    }
    notify([&](StationListener *l) { l->portGone(port.systemLocation); });
}

void Station::startRun(const PortEntry &port)
{
    const QString location = port.systemLocation;
    RunInputs inputs(m_inputs);
    RunRecorder record(m_recordStation, port);
    record.start(QDateTime::currentDateTimeUtc());
    qint64 boardNumber = -1;

    if (m_settings.serialNumbers) {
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
                recordWithoutRun(record, RunRecorder::Result::PortHeld, port, RunStep::Connect, error);
                return;
            }
        }
        quint32 number = 0;
        RunMessage error;
        const RecordStore::Take taken = m_store->takeSerialNumber(&number, &error, record.run());
        if (taken == RecordStore::Take::Waiting) {
            // The database is away: the board waits, untouched, until a number can be taken.
            m_numberless.append(port);
            m_numbersWaiting = true;
            if (!m_numbersAnnounced) {
                m_numbersAnnounced = true;
                RunMessage line = error;
                line.append("No new board starts until a serial number can be taken; trying again every",
                            "Новые платы не начинаются, пока нельзя взять серийный номер; новая попытка каждые")
                    .value(RetryIntervalMs / 1000)
                    .append("s.", "с.");
                notify([&](StationListener *l) { l->message(line); });
            }
            return;
        }
        if (taken == RecordStore::Take::Refused) {
            record.refused(error);
            RunError refusal;
            refusal.lines.append(error);
            recordWithoutRun(record, RunRecorder::Result::Failed, port, RunStep::Arguments, refusal);
            // Numbering is broken: no more boards until it is put right.
            notify([&](StationListener *l) { l->message(refusal.lines.first()); });
            stop();
            return;
        }
        SerialNumberPatch::apply(inputs.flashImage, m_settings.serialAddress, number);
        record.setBoardNumber(number);
        boardNumber = number;
    }
    notify([&](StationListener *l) { l->runStarted(location, boardNumber); });

    Active *active = new Active {new BoardRun(port, m_settings.programmer, inputs), record, RunError()};
    m_runs.insert(location, active);
    RunRelay *relay = active->run->relay();
    connect(relay, &RunRelay::started, this, [this, active, location](RunStep step, const RunMessage &line, qint64 atMs) {
        active->record.stepStarted(step, atMs);
        notify([&](StationListener *l) { l->stepStarted(location, step, line); });
    });
    connect(relay, &RunRelay::progressed, this,
            [this, active, location](RunStep step, int percent, const RunMessage &label, qint64, int done, int total) {
                active->record.stepProgress(step, done, total);
                notify([&](StationListener *l) { l->stepProgress(location, step, percent, label); });
            });
    connect(relay, &RunRelay::finished, this, [this, active, location](RunStep step, const RunMessage &line, qint64 atMs) {
        active->record.stepFinished(step, atMs);
        notify([&](StationListener *l) { l->stepFinished(location, step, line); });
    });
    connect(relay, &RunRelay::failed, this, [active](RunStep step, const RunError &error, qint64 atMs) {
        active->record.stepFailed(step, error, atMs);
        active->error = error;
    });
    connect(relay, &RunRelay::portReported, this, [this, location](const RunMessage &line, qint64) {
        notify([&](StationListener *l) { l->portMessage(location, line); });
    });
    connect(active->run, &BoardRun::ended, this,
            [this, location](bool passed, qint64 atMs) { runEnded(location, passed, atMs); });
    active->run->start();
}

void Station::recordWithoutRun(RunRecorder &record, RunRecorder::Result result, const PortEntry &port, RunStep step,
                               const RunError &error)
{
    record.finish(result, QDateTime::currentDateTimeUtc(), 0);
    writeRecord(record);
    countResult(result);
    notify([&](StationListener *l) { l->runEnded(port.systemLocation, listenerResult(result), step, error.lines, 0); });
    finishIfDone();
}

void Station::runEnded(const QString &location, bool passed, qint64 atMs)
{
    Active *active = m_runs.take(location);
    if (!active)
        return;
    RunRecorder &record = active->record;
    RunRecorder::Result result = RunRecorder::Result::Passed;
    if (!passed)
        result = record.portHeld() ? RunRecorder::Result::PortHeld : RunRecorder::Result::Failed;
    record.finish(result, QDateTime::currentDateTimeUtc(), atMs);
    // On the disk before the view counts the board.
    writeRecord(record);
    countResult(result);
    const QVector<RunMessage> error = passed ? QVector<RunMessage>() : active->error.lines;
    notify([&](StationListener *l) { l->runEnded(location, listenerResult(result), record.currentStep(), error, atMs); });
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

bool Station::writeRecord(const RunRecorder &record)
{
    RunMessage error;
    const bool kept = m_store->store(record.run(), &error);
    reportWaiting();
    if (kept)
        return true;
    RunMessage line = error;
    line.append("No new boards are taken.", "Новые платы не берутся.");
    notify([&](StationListener *l) { l->message(line); });
    if (!m_recordFailed) {
        m_recordFailed = true;
        stop();
    }
    return false;
}

void Station::reportWaiting()
{
    const int waiting = m_store->waitingCount();
    if (waiting == m_recordsWaiting)
        return;
    m_recordsWaiting = waiting;
    notify([&](StationListener *l) { l->recordsWaiting(waiting); });
}

void Station::retryRecord()
{
    if (m_store->waitingCount() == 0 && !m_numbersWaiting)
        return;
    m_store->retry();
    reportWaiting();
    if (!m_numbersWaiting)
        return;
    // The boards that waited start in the order they came, while numbers come.
    m_numbersWaiting = false;
    const QVector<PortEntry> waiting = m_numberless;
    m_numberless.clear();
    for (const PortEntry &port : waiting) {
        if (m_numbersWaiting || m_stopping || m_recordFailed || m_runs.contains(port.systemLocation))
            m_numberless.append(port);
        else
            startRun(port);
    }
    if (!m_numbersWaiting && m_numbersAnnounced) {
        m_numbersAnnounced = false;
        const RunMessage line(QStringLiteral("The record \"%1\" answers again; serial numbers are taken.").arg(m_store->name()),
                              QStringLiteral("Журнал \"%1\" снова отвечает; серийные номера выдаются.").arg(m_store->name()));
        notify([&](StationListener *l) { l->message(line); });
    }
    finishIfDone();
}

void Station::countResult(RunRecorder::Result result)
{
    ++m_runsEnded;
    if (result == RunRecorder::Result::Passed)
        ++m_runsPassed;
    notify([&](StationListener *l) { l->totals(m_runsEnded, m_runsPassed); });
}

void Station::stop()
{
    if (m_stopping)
        return;
    m_stopping = true;
    m_cameBack.clear();
    m_numberless.clear();
    notify([](StationListener *l) { l->stopping(false); });
    finishIfDone();
}

bool Station::restoreAllLines()
{
    return PortBackend::restoreAllLines();
}

void Station::interrupt()
{
    m_stopping = true;
    m_interrupting = true;
    notify([](StationListener *l) { l->stopping(true); });
    // Runs that have ended already, with their events still queued, get their own records.
    QCoreApplication::sendPostedEvents();
    for (auto it = m_runs.begin(); it != m_runs.end(); ++it) {
        Active *active = it.value();
        active->record.finish(RunRecorder::Result::Interrupted, QDateTime::currentDateTimeUtc(), active->run->elapsedMs());
        writeRecord(active->record);
        countResult(RunRecorder::Result::Interrupted);
        const QString location = it.key();
        const RunStep step = active->record.currentStep();
        const qint64 elapsedMs = active->run->elapsedMs();
        notify([&](StationListener *l) {
            l->runEnded(location, StationListener::Result::Interrupted, step, QVector<RunMessage>(), elapsedMs);
        });
    }
    notify([](StationListener *l) { l->flush(); });
    emit interruptDone();
}

void Station::finishIfDone()
{
    if (m_finished || m_interrupting || !m_started || !m_runs.isEmpty() || !m_numberless.isEmpty())
        return;
    if (!m_stopping && !m_settings.once)
        return;
    m_finished = true;
    m_retry.stop();
    // A last try; what still waits stays in the spool and is sent when a station next starts.
    if (m_store->waitingCount() > 0)
        m_store->retry();
    reportWaiting();
    notify([](StationListener *l) { l->flush(); });
    int exitCode = 0;
    if (m_recordFailed)
        exitCode = 1;
    else if (m_settings.once)
        exitCode = m_runsEnded > 0 && m_runsPassed == m_runsEnded ? 0 : 1;
    emit finished(exitCode);
}
