#include "station/Station.h"

#include <QCoreApplication>

#include "base/RunMessage.h"
#include "serial/PortBackend.h"
#include "station/BoardRun.h"
#include "records/RecordSpool.h"
#include "records/RecordStore.h"
#include "station/RecordService.h"
#include "station/SerialNumberPatch.h"

Station::Station(const StationSettings &settings, const RunInputs &inputs, const RunRecorder::Station &recordStation,
                 std::unique_ptr<RecordStore> store, QObject *parent)
    : QObject(parent),
      m_settings(settings),
      m_inputs(inputs),
      m_recordStation(recordStation),
      m_store(new RecordService(std::move(store), this)),
      m_watcher(settings.portPatterns)
{
    connect(m_store, &RecordService::numberTaken, this, &Station::numberTaken);
    connect(m_store, &RecordService::stored, this, &Station::runStored);
    connect(m_store, &RecordService::changed, this, &Station::reportWaiting);
    connect(m_store, &RecordService::notice, this, [this](const RunMessage &line) {
        notify([&](StationListener *l) { l->message(line); });
    });
    connect(m_store, &RecordService::nextNumber, this, [this](qint64 next) {
        if (next >= 0)
            notify([&](StationListener *l) { l->nextSerialNumber(next); });
    });
    connect(m_store, &RecordService::retried, this, [this](bool) {
        if (m_finished)
            complete();
    });
    m_endWait.setSingleShot(true);
    connect(&m_watcher, &PortWatcher::portAppeared, this, &Station::portAppeared);
    connect(&m_watcher, &PortWatcher::portGone, this, &Station::portGone);
    m_retry.setInterval(RetryIntervalMs);
    connect(&m_retry, &QTimer::timeout, this, &Station::retryRecord);
}

Station::~Station()
{
    // Runs the worker did not answer for are kept in the spool before it is let go.
    QString error;
    m_store->keepUnanswered(&error);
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
    // Already waiting for its number.
    for (const PortEntry &queued : qAsConst(m_numberQueue)) {
        if (queued.systemLocation == port.systemLocation)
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
    if (m_settings.serialNumbers) {
        // A board that another process holds gets no number: its run would not touch it.
        PortBackend probe;
        const bool held = probe.lock(location) == PortBackend::HeldElsewhere;
        probe.detach();
        if (held) {
            RunRecorder record(m_recordStation, port);
            record.start(QDateTime::currentDateTimeUtc());
            RunError error;
            error.portHeld = true;
            error.lines.append(RunMessage("An error occured when opening the serial port ", "Ошибка открытия порта ")
                                   .value(port.portName)
                                   .append("!", "!"));
            record.stepFailed(RunStep::Connect, error, 0);
            recordWithoutRun(record, RunRecorder::Result::PortHeld, port, RunStep::Connect, error);
            return;
        }
        // The number is asked for on the record's thread; the board starts when it comes.
        m_numberQueue.append(port);
        askNumber();
        return;
    }
    launch(RunRecorder(m_recordStation, port), port, m_inputs, -1);
}

void Station::askNumber()
{
    if (m_numberAsked || m_numberQueue.isEmpty())
        return;
    m_numberAsked = true;
    // The run's row is kept with its number; its time starts only when the number is given.
    m_numbering.emplace(m_recordStation, m_numberQueue.first());
    RecordedRun started = m_numbering->run();
    started.startedAt = QDateTime::currentDateTimeUtc();
    m_store->takeNumber(started);
}

void Station::numberTaken(RecordStore::Take taken, quint32 number, const RunMessage &error)
{
    m_numberAsked = false;
    if (!m_numbering)
        return;
    RunRecorder record = *m_numbering;
    m_numbering.reset();
    if (m_numberQueue.isEmpty())
        return;
    const PortEntry port = m_numberQueue.takeFirst();
    if (m_stopping || m_recordFailed) {
        // Asked for before the stop: no new board starts now.
        m_numberQueue.clear();
        finishIfDone();
        return;
    }
    if (taken == RecordStore::Take::Waiting) {
        // The database is away: the boards wait, untouched, until a number can be taken.
        m_numberless.append(port);
        m_numberless += m_numberQueue;
        m_numberQueue.clear();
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
        record.start(QDateTime::currentDateTimeUtc());
        record.refused(error);
        RunError refusal;
        refusal.lines.append(error);
        m_numberQueue.clear();
        recordWithoutRun(record, RunRecorder::Result::Failed, port, RunStep::Arguments, refusal);
        // Numbering is broken: no more boards until it is put right.
        notify([&](StationListener *l) { l->message(refusal.lines.first()); });
        stop();
        return;
    }
    if (m_numbersAnnounced) {
        m_numbersAnnounced = false;
        const RunMessage line(QStringLiteral("The record \"%1\" answers again; serial numbers are taken.").arg(m_store->name()),
                              QStringLiteral("Журнал \"%1\" снова отвечает; серийные номера выдаются.").arg(m_store->name()));
        notify([&](StationListener *l) { l->message(line); });
    }
    RunInputs inputs(m_inputs);
    SerialNumberPatch::apply(inputs.flashImage, m_settings.serialAddress, number);
    launch(record, port, inputs, number);
    // The series as the record holds it now, other stations' numbers included.
    m_store->readNextNumber();
    askNumber();
}

void Station::launch(const RunRecorder &made, const PortEntry &port, const RunInputs &inputs, qint64 boardNumber)
{
    const QString location = port.systemLocation;
    // The run's time starts here, once its number is given.
    RunRecorder record(made);
    record.start(QDateTime::currentDateTimeUtc());
    if (boardNumber >= 0)
        record.setBoardNumber(quint32(boardNumber));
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
    writeRecord(record, Ending {port.systemLocation, listenerResult(result), result, step, error.lines, 0});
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
    // Kept before the view counts the board.
    const QVector<RunMessage> error = passed ? QVector<RunMessage>() : active->error.lines;
    writeRecord(record, Ending {location, listenerResult(result), result, record.currentStep(), error, atMs});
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

void Station::writeRecord(const RunRecorder &record, const Ending &ending)
{
    const RecordedRun run = record.run();
    m_storing.insert(run.runId, ending);
    m_store->store(run);
    reportWaiting();
}

void Station::runStored(const QString &runId, bool kept, const RunMessage &error)
{
    if (!m_storing.contains(runId))
        return;
    const Ending ending = m_storing.take(runId);
    reportWaiting();
    if (!kept) {
        RunMessage line = error;
        line.append("No new boards are taken.", "Новые платы не берутся.");
        notify([&](StationListener *l) { l->message(line); });
        if (!m_recordFailed) {
            m_recordFailed = true;
            stop();
        }
    }
    endRun(ending);
    finishIfDone();
}

void Station::endRun(const Ending &ending)
{
    countResult(ending.recorded);
    notify([&](StationListener *l) { l->runEnded(ending.location, ending.result, ending.step, ending.error, ending.elapsedMs); });
}

void Station::reportWaiting()
{
    // Not recorded until the store has answered: those on their way count as waiting.
    const int waiting = m_store->waiting() + m_store->storing();
    if (waiting == m_recordsWaiting)
        return;
    m_recordsWaiting = waiting;
    notify([&](StationListener *l) { l->recordsWaiting(waiting); });
}

void Station::retryRecord()
{
    if (m_store->waiting() == 0 && !m_numbersWaiting)
        return;
    m_store->retry();
    if (!m_numbersWaiting)
        return;
    // The boards that waited ask again, in the order they came.
    m_numbersWaiting = false;
    const QVector<PortEntry> waiting = m_numberless;
    m_numberless.clear();
    for (const PortEntry &port : waiting) {
        if (m_stopping || m_recordFailed || m_runs.contains(port.systemLocation))
            continue;
        startRun(port);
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
    // A number asked for is not waited for: the record may be held for long.
    m_numberQueue.clear();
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
    m_numberQueue.clear();
    notify([](StationListener *l) { l->stopping(true); });
    // Runs that have ended already, with their events still queued, get their own records.
    QCoreApplication::sendPostedEvents();
    for (auto it = m_runs.begin(); it != m_runs.end(); ++it) {
        Active *active = it.value();
        const qint64 elapsedMs = active->run->elapsedMs();
        active->record.finish(RunRecorder::Result::Interrupted, QDateTime::currentDateTimeUtc(), elapsedMs);
        writeRecord(active->record, Ending {it.key(), StationListener::Result::Interrupted, RunRecorder::Result::Interrupted,
                                            active->record.currentStep(), QVector<RunMessage>(), elapsedMs});
    }
    // Kept by the worker before the process ends; one held by the database is waited for a
    // moment only, and the runs go to the spool from here.
    if (!m_storing.isEmpty() && !m_store->waitForAnswers(RecordService::EndWaitMs)) {
        QString error;
        m_store->keepUnanswered(&error);
    }
    const QList<Ending> endings = m_storing.values();
    m_storing.clear();
    for (const Ending &ending : endings)
        endRun(ending);
    notify([](StationListener *l) { l->flush(); });
    emit interruptDone();
}

void Station::finishIfDone()
{
    if (m_finished || m_interrupting || !m_started || !m_runs.isEmpty() || !m_numberless.isEmpty()
        || !m_numberQueue.isEmpty() || !m_storing.isEmpty())
        return;
    if (!m_stopping && !m_settings.once)
        return;
    m_finished = true;
    m_retry.stop();
    // A last try, not waited for longer than a moment; what still waits stays in the spool and is
    // sent when a station next starts on this record.
    if (m_store->waiting() > 0) {
        connect(&m_endWait, &QTimer::timeout, this, &Station::complete);
        m_endWait.start(RecordService::EndWaitMs);
        m_store->retry();
        return;
    }
    complete();
}

void Station::complete()
{
    if (m_completed)
        return;
    m_completed = true;
    m_endWait.stop();
    reportWaiting();
    const int waiting = m_store->waiting();
    // Each text given whole: a record's name may hold "%".
    if (waiting > 0) {
        const QString count = QString::number(waiting);
        const RunMessage line(QStringLiteral("Runs not in the record \"%1\" yet: %2, waiting in \"%3\"; a station started "
                                             "on this record sends them.")
                                  .arg(m_store->name(), count, m_store->waitingPlace()),
                              QStringLiteral("Запусков ещё нет в журнале \"%1\": %2, ждут в \"%3\"; их отправит станция, "
                                             "запущенная с этим журналом.")
                                  .arg(m_store->name(), count, m_store->waitingPlace()));
        notify([&](StationListener *l) { l->message(line); });
    }
    if (m_store->setAside() > 0) {
        const QString count = QString::number(m_store->setAside());
        const QString place = RecordSpool(m_store->waitingPlace()).refusedPath();
        const RunMessage line(QStringLiteral("Runs the record \"%1\" refused: %2, set aside in \"%3\".")
                                  .arg(m_store->name(), count, place),
                              QStringLiteral("Запусков, которые журнал \"%1\" не принял: %2, отложены в \"%3\".")
                                  .arg(m_store->name(), count, place));
        notify([&](StationListener *l) { l->message(line); });
    }
    notify([](StationListener *l) { l->flush(); });
    int exitCode = 0;
    if (m_recordFailed)
        exitCode = 1;
    else if (m_settings.once)
        exitCode = m_runsEnded > 0 && m_runsPassed == m_runsEnded && waiting == 0 && m_store->setAside() == 0 ? 0 : 1;
    emit finished(exitCode);
}
