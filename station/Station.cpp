#include "station/Station.h"

#include <utility>

#include "base/RunMessage.h"
#include "records/RecordSpool.h"
#include "serial/PortBackend.h"
#include "station/PortSource.h"
#include "station/RunLauncher.h"
#include "station/SerialNumberPatch.h"
#include "station/BoardDataPatch.h"
#include "station/StationRecord.h"

namespace {

RunMessage noLabel(const QString &port)
{
    return RunMessage(QStringLiteral("No label comes for %1: the board is left as it is.").arg(port),
                      QStringLiteral("Этикетка для %1 не придёт: плата оставлена как есть.").arg(port));
}

} // namespace

Station::Station(const StationSettings &settings, const RunInputs &inputs, const RunRecorder::Station &recordStation,
                 Parts parts, QObject *parent)
    : QObject(parent),
      m_settings(settings),
      m_inputs(inputs),
      m_recordStation(recordStation),
      m_ports(parts.ports.release()),
      m_launcher(parts.launcher.release()),
      m_record(parts.record.release())
{
    if (settings.labelAsked)
        m_labelRule = LabelRule(settings.labelPattern, settings.reworkAllowed);
    if (m_settings.serialNumbers)
        m_limit = LineLimit(LineLimit::lastOf(m_settings), m_settings.serialSeries);
    m_ports->setParent(this);
    m_launcher->setParent(this);
    m_record->setParent(this);
    connect(m_record, &StationRecord::numberTaken, this, &Station::numberTaken);
    connect(m_record, &StationRecord::rowTaken, this, [this](const ProvisioningRow &row) { m_row = row; });
    connect(m_record, &StationRecord::stored, this, &Station::runStored);
    connect(m_record, &StationRecord::changed, this, &Station::reportWaiting);
    connect(m_record, &StationRecord::labelFound, this, &Station::labelFound);
    connect(m_record, &StationRecord::notice, this, [this](const RunMessage &line) {
        notify([&](StationListener *l) { l->message(line); });
    });
    connect(m_record, &StationRecord::nextNumber, this, [this](qint64 next) {
        if (next >= 0)
            notify([&](StationListener *l) { l->nextSerialNumber(next); });
        const RunMessage left = m_limit.remaining(next);
        if (!left.isEmpty())
            notify([&](StationListener *l) { l->message(left); });
    });
    connect(m_record, &StationRecord::retried, this, [this](bool) {
        if (m_state == State::Finishing && m_storing.isEmpty())
            complete();
    });
    connect(m_ports, &PortSource::portAppeared, this, &Station::portAppeared);
    connect(m_ports, &PortSource::portGone, this, &Station::portGone);

    connect(m_launcher, &RunLauncher::runEvent, this, [this](const QString &location, const RunEvent &event) {
        auto it = m_runs.find(location);
        if (it == m_runs.end())
            return;
        it->record.follow(event);
        if (event.kind == RunEvent::Kind::StepFailed)
            it->error = event.error;
        notify([&](StationListener *l) { l->runEvent(location, event); });
    });
    connect(m_launcher, &RunLauncher::runEnded, this, &Station::runEnded);

    m_retry.setInterval(RetryIntervalMs);
    connect(&m_retry, &QTimer::timeout, this, &Station::retryRecord);
    m_endWait.setSingleShot(true);
    connect(&m_endWait, &QTimer::timeout, this, &Station::complete);
    m_numberNotice.setSingleShot(true);
    connect(&m_numberNotice, &QTimer::timeout, this, &Station::noticeLongWaits);
}

// The parts go with their parent; a record thread still held is left to the end of the process.
Station::~Station() = default;

void Station::addListener(StationListener *listener)
{
    m_listeners.append(listener);
}

void Station::setTiming(const Timing &timing)
{
    m_timing = timing;
    m_retry.setInterval(timing.retryMs);
}

// Calls the event at once for the listeners in the order they were added, which is why callers may
// capture locals by reference.
template <typename Event>
void Station::notify(Event event)
{
    for (StationListener *listener : qAsConst(m_listeners))
        event(listener);
}

Station::State Station::state() const
{
    return m_state;
}

void Station::start()
{
    if (m_state != State::Idle)
        return;
    reportWaiting();
    m_retry.start();
    // The first list comes while Idle: with --once, those are the only boards.
    m_ports->start();
    if (m_state == State::Idle)
        m_state = State::Running;
    if (m_settings.once && m_runs.isEmpty() && m_numbers.isEmpty() && m_labels.isEmpty() && m_runsEnded == 0 && m_storing.isEmpty()) {
        const RunMessage line("No port to program.", "Нет портов для программирования.");
        notify([&](StationListener *l) { l->message(line); });
    }
    finishIfDone();
}

int Station::runningCount() const
{
    return m_runs.size();
}

bool Station::takesBoards() const
{
    if (m_recordFailed)
        return false;
    // --once: the ports present at start, nothing plugged in later.
    return m_state == State::Idle || (m_state == State::Running && !m_settings.once);
}

void Station::portAppeared(const PortEntry &port)
{
    notify([&](StationListener *l) { l->portAppeared(port); });
    if (!takesBoards())
        return;
    if (m_runs.contains(port.systemLocation)) {
        m_cameBack.insert(port.systemLocation);
        return;
    }
    // Already waiting for its number or its label.
    if (m_numbers.contains(port.systemLocation) || m_labels.contains(port.systemLocation))
        return;
    takeBoard(port);
}

void Station::takeBoard(const PortEntry &port)
{
    if (!m_labelRule.isAsked()) {
        startRun(port);
        return;
    }
    if (m_labelsEnded) {
        const RunMessage line = noLabel(port.portName);
        notify([&](StationListener *l) { l->message(line); });
        return;
    }
    const std::optional<QString> ahead = m_labels.add(port);
    if (ahead)
        checkLabel(*ahead);
    else
        notify([&](StationListener *l) { l->labelWaiting(port.systemLocation); });
}

bool Station::asksLabels() const
{
    return m_labelRule.isAsked();
}

QStringList Station::labelsWaiting() const
{
    return m_labels.waiting();
}

bool Station::labelInUse(const QString &label) const
{
    for (const QString &taken : m_boardLabels) {
        if (taken == label)
            return true;
    }
    return m_labels.holds(label);
}

void Station::giveLabel(const QString &scanned, const QString &location)
{
    // With --once too: the boards present at start wait for their labels while the station runs.
    if (!m_labelRule.isAsked() || m_labelsEnded || m_recordFailed || (m_state != State::Idle && m_state != State::Running))
        return;
    const QString label = LabelRule::cleaned(scanned);
    const QStringList waiting = m_labels.waiting();
    const QString target = waiting.contains(location) ? location : waiting.value(0);
    RunMessage refusal = m_labelRule.check(label);
    if (refusal.isEmpty() && labelInUse(label))
        refusal = LabelRule::onAnotherBoard(label);
    if (refusal.isEmpty() && m_passedLabels.contains(label))
        refusal = m_labelRule.passedBefore(label);
    if (!refusal.isEmpty()) {
        refuseLabel(target, refusal);
        return;
    }
    const std::optional<PortEntry> board = m_labels.give(label, target);
    if (board)
        checkLabel(label);
}

void Station::checkLabel(const QString &label)
{
    // On the record's thread: the station's thread never reads the record.
    m_record->findPassedLabel(label, QString::fromLatin1(m_recordStation.jobSha256));
}

void Station::labelFound(const QString &label, bool found, const RunMessage &error)
{
    const std::optional<PortEntry> board = m_labels.checkedWith(label);
    if (!board)
        return; // unplugged, or the station stopped, meanwhile
    const QString location = board->systemLocation;
    RunMessage refusal = error;
    if (refusal.isEmpty() && found)
        refusal = m_labelRule.passedBefore(label);
    if (!refusal.isEmpty()) {
        const std::optional<QString> next = m_labels.refuse(location);
        refuseLabel(location, refusal);
        // A label scanned meanwhile, for the next board, is this one's now.
        if (next)
            checkLabel(*next);
        return;
    }
    m_labels.take(location);
    m_boardLabels.insert(location, label);
    notify([&](StationListener *l) { l->labelTaken(location, label); });
    startRun(*board);
    finishIfDone();
}

void Station::refuseLabel(const QString &location, const RunMessage &refusal)
{
    notify([&](StationListener *l) { l->labelRefused(location, refusal); });
}

RunRecorder Station::recorder(const PortEntry &port) const
{
    RunRecorder record(m_recordStation, port);
    record.setLabel(m_boardLabels.value(port.systemLocation));
    return record;
}

void Station::endLabels()
{
    if (m_labelsEnded || !m_labelRule.isAsked())
        return;
    m_labelsEnded = true;
    const QStringList waiting = m_labels.waiting();
    for (const QString &location : waiting) {
        const RunMessage line = noLabel(location);
        notify([&](StationListener *l) { l->message(line); });
        m_labels.remove(location);
    }
    finishIfDone();
}

void Station::portGone(const PortEntry &port)
{
    m_cameBack.remove(port.systemLocation);
    m_numbers.remove(port.systemLocation);
    m_labels.remove(port.systemLocation);
    if (!m_runs.contains(port.systemLocation))
        m_boardLabels.remove(port.systemLocation);
    notify([&](StationListener *l) { l->portGone(port.systemLocation); });
    finishIfDone();
}

void Station::startRun(const PortEntry &port)
{
    const QString location = port.systemLocation;
    if (!m_settings.serialNumbers) {
        RunRecorder record = recorder(port);
        RunInputs inputs(m_inputs);
        // Without numbers a job holds no address or list field (refused at start): nothing here fails.
        RunMessage unused;
        prepareBoard(inputs, std::nullopt, ProvisioningRow(), record, &unused);
        launch(record, port, inputs, -1);
        return;
    }
    // A board that another process holds gets no number: its run would not touch it.
    if (m_launcher->heldElsewhere(location)) {
        RunRecorder record = recorder(port);
        record.start(QDateTime::currentDateTimeUtc());
        RunError error;
        error.portHeld = true;
        error.lines.append(RunMessage("An error occured when opening the serial port ", "Ошибка открытия порта ")
                               .value(port.portName)
                               .append("!", "!"));
        record.follow(RunEvent::stepFailed(RunStep::Connect, error, 0));
        recordWithoutRun(record, RunResult::PortHeld, port, RunStep::Connect, error);
        return;
    }
    // The number is asked for on the record's thread; the board starts when it comes, in its turn.
    m_numbers.add(port);
    askNumber();
    if (!m_numberNotice.isActive())
        noticeLongWaits();
}

void Station::askNumber()
{
    if (!m_numbers.canAsk())
        return;
    // The run's row is kept with its number; its time starts only when the number is given.
    const RunRecorder made = recorder(m_numbers.first());
    m_numbers.ask(made);
    RecordedRun started = made.run();
    started.startedAt = QDateTime::currentDateTimeUtc();
    m_record->takeNumber(started);
}

void Station::noticeLongWaits()
{
    for (const QString &location : m_numbers.waitedLonger(m_timing.numberNoticeMs))
        notify([&](StationListener *l) { l->numberWaiting(location); });
    const qint64 next = m_numbers.untilNextLong(m_timing.numberNoticeMs);
    if (next >= 0)
        m_numberNotice.start(int(next));
}

void Station::numberTaken(RecordStore::Take taken, quint32 number, const RunMessage &given)
{
    RunMessage error = given;
    // The row that came with this answer, if any: for this board or none.
    const ProvisioningRow row = std::exchange(m_row, ProvisioningRow());
    if (m_state != State::Running && m_state != State::Idle) {
        // Asked for before the stop: no new board starts now.
        m_numbers.clear();
        finishIfDone();
        return;
    }
    if (taken == RecordStore::Take::Waiting) {
        // The database is away: the boards wait, untouched, until a number can be taken.
        if (m_numbers.numbersAway()) {
            RunMessage line = error;
            line.append("No new board starts until a serial number can be taken; trying again every",
                        "Новые платы не начинаются, пока нельзя взять серийный номер; новая попытка каждые")
                .value(m_timing.retryMs / 1000)
                .append("s.", "с.");
            notify([&](StationListener *l) { l->message(line); });
        }
        return;
    }
    const std::optional<SerialNumberQueue::Answered> answer = m_numbers.answered();
    if (!answer)
        return;
    RunRecorder record = answer->made;
    RunInputs inputs(m_inputs);
    RunMessage refusedData;
    if (taken == RecordStore::Take::Taken
        && (!m_limit.allows(number, &refusedData) || !prepareBoard(inputs, number, row, record, &refusedData))) {
        taken = RecordStore::Take::Refused;
        error = refusedData;
    }
    if (taken == RecordStore::Take::Refused) {
        record.start(QDateTime::currentDateTimeUtc());
        record.refused(error);
        RunError refusal;
        refusal.lines.append(error);
        m_numbers.clear();
        recordWithoutRun(record, RunResult::Failed, answer->port, RunStep::Arguments, refusal);
        // Numbering is broken: no more boards until it is put right.
        notify([&](StationListener *l) { l->message(refusal.lines.first()); });
        stop();
        return;
    }
    if (m_numbers.numbersBack()) {
        const RunMessage line(QStringLiteral("The record \"%1\" answers again; serial numbers are taken.").arg(m_record->name()),
                              QStringLiteral("Журнал \"%1\" снова отвечает; серийные номера выдаются.").arg(m_record->name()));
        notify([&](StationListener *l) { l->message(line); });
    }
    SerialNumberPatch::apply(inputs.flashImage, m_settings.serialAddress, number);
    launch(record, answer->port, inputs, number);
    // What remains after this board; the record's next, read below, counts other stations' too.
    const RunMessage left = m_limit.remaining(qint64(number) + 1);
    if (!left.isEmpty())
        notify([&](StationListener *l) { l->message(left); });
    // The series as the record holds it now, other stations' numbers included.
    m_record->readNextNumber();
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
    m_runs.insert(location, Active {record, RunError()});
    m_launcher->launch(port, inputs);
}

void Station::recordWithoutRun(RunRecorder &record, RunResult result, const PortEntry &port, RunStep step,
                               const RunError &error)
{
    record.finish(result, QDateTime::currentDateTimeUtc(), 0);
    m_boardLabels.remove(port.systemLocation);
    Ending ending {port.systemLocation, result, step, error.lines, 0, QElapsedTimer()};
    writeRecord(record, ending);
    finishIfDone();
}

void Station::runEnded(const QString &location, bool passed, qint64 atMs)
{
    auto it = m_runs.find(location);
    if (it == m_runs.end())
        return;
    Active active = it.value();
    m_runs.erase(it);
    RunRecorder &record = active.record;
    RunResult result = RunResult::Passed;
    if (!passed)
        result = record.portHeld() ? RunResult::PortHeld : RunResult::Failed;
    record.finish(result, QDateTime::currentDateTimeUtc(), atMs);
    const QString label = m_boardLabels.take(location);
    if (passed && !label.isEmpty())
        m_passedLabels.insert(label);
    // Kept before the view counts the board.
    const QVector<RunMessage> error = passed ? QVector<RunMessage>() : active.error.lines;
    writeRecord(record, Ending {location, result, record.currentStep(), error, atMs, QElapsedTimer()});

    // A link left behind by a device that is gone shows as gone now.
    m_ports->rescan();
    if (m_cameBack.remove(location) && takesBoards()) {
        for (const PortEntry &port : m_ports->ports()) {
            if (port.systemLocation == location) {
                takeBoard(port);
                break;
            }
        }
    }
    finishIfDone();
}

void Station::writeRecord(const RunRecorder &record, const Ending &ending)
{
    const RecordedRun run = record.run();
    Ending handed = ending;
    handed.handed.start();
    m_storing.insert(run.runId, handed);
    m_record->store(run);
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
        recordFailed();
    }
    endRun(ending);
    if (m_state == State::Finishing) {
        if (m_storing.isEmpty() && m_record->waiting() == 0)
            complete();
        return;
    }
    finishIfDone();
}

void Station::recordFailed()
{
    if (m_recordFailed)
        return;
    m_recordFailed = true;
    stop();
}

void Station::endRun(const Ending &ending)
{
    ++m_runsEnded;
    if (ending.result == RunResult::Passed)
        ++m_runsPassed;
    notify([&](StationListener *l) { l->runEnded(ending.location, ending.result, ending.step, ending.error, ending.elapsedMs); });
}

void Station::reportWaiting()
{
    // Not recorded until the record has answered: those on their way count as waiting.
    const int waiting = m_record->waiting() + m_record->storing();
    if (waiting == m_recordsWaiting)
        return;
    m_recordsWaiting = waiting;
    notify([&](StationListener *l) { l->recordsWaiting(waiting); });
}

void Station::retryRecord()
{
    if (m_record->waiting() == 0 && !m_numbers.areNumbersAway())
        return;
    m_record->retry();
    if (!m_numbers.areNumbersAway())
        return;
    // The boards that waited ask again, in the order they came.
    m_numbers.tryAgain();
    askNumber();
}

void Station::stop()
{
    if (m_state != State::Running && m_state != State::Idle)
        return;
    m_state = State::Stopping;
    m_cameBack.clear();
    // A number asked for is not waited for: the record may be held for long.
    m_numbers.clear();
    m_numberNotice.stop();
    // Nor a label: the boards that wait for one are left as they are.
    m_labels.clear();
    for (auto it = m_boardLabels.begin(); it != m_boardLabels.end();)
        it = m_runs.contains(it.key()) ? std::next(it) : m_boardLabels.erase(it);
    notify([](StationListener *l) { l->stopping(false); });
    finishIfDone();
}

bool Station::restoreAllLines()
{
    return PortBackend::restoreAllLines();
}

void Station::interrupt()
{
    if (m_state == State::Finished || m_state == State::Interrupted)
        return;
    m_state = State::Interrupted;
    m_numbers.clear();
    m_labels.clear();
    m_numberNotice.stop();
    m_retry.stop();
    m_endWait.stop();
    notify([](StationListener *l) { l->stopping(true); });
    // Runs that have ended already, with their events still queued, get their own records; the
    // others are let go, and recorded as interrupted.
    m_launcher->deliverQueued();
    m_launcher->detachAll();
    for (auto it = m_runs.begin(); it != m_runs.end(); ++it) {
        RunRecorder &record = it->record;
        const qint64 elapsedMs = m_launcher->elapsedMs(it.key());
        record.finish(RunResult::Interrupted, QDateTime::currentDateTimeUtc(), elapsedMs);
        writeRecord(record, Ending {it.key(), RunResult::Interrupted, record.currentStep(), QVector<RunMessage>(),
                                    elapsedMs, QElapsedTimer()});
    }
    m_runs.clear();
    // On the disk before the process ends; a commit held by the database is waited for a moment only.
    if (!m_storing.isEmpty())
        m_record->waitForAnswers(EndWaitMs);
    const QList<Ending> endings = m_storing.values();
    m_storing.clear();
    for (const Ending &ending : endings)
        endRun(ending);
    notify([](StationListener *l) { l->flush(); });
    emit interruptDone();
}

void Station::finishIfDone()
{
    if (m_state != State::Running && m_state != State::Stopping)
        return;
    if (!m_runs.isEmpty() || !m_numbers.isEmpty() || !m_labels.isEmpty())
        return;
    if (m_state == State::Running && !m_settings.once)
        return;
    m_state = State::Finishing;
    m_retry.stop();
    m_numberNotice.stop();
    if (m_storing.isEmpty() && m_record->waiting() == 0) {
        complete();
        return;
    }
    // Each run handed to the record gets EndWaitMs from then; a last try to send what waits gets
    // as long. What is not in the record then stays on the disk, and is sent when a station next
    // starts on this record.
    qint64 waitMs = 0;
    for (const Ending &ending : qAsConst(m_storing))
        waitMs = qMax(waitMs, EndWaitMs - ending.handed.elapsed());
    if (m_record->waiting() > 0) {
        waitMs = EndWaitMs;
        m_record->retry();
    }
    if (!m_storing.isEmpty())
        m_record->recount();
    m_endWait.start(int(qMax<qint64>(0, waitMs)));
}

void Station::complete()
{
    if (m_state != State::Finishing)
        return;
    m_state = State::Finished;
    m_endWait.stop();
    reportWaiting();
    const int waiting = m_record->notRecorded();
    // The runs the record has not answered for are on the disk, or on their way there: their ends
    // are told, as the interrupt tells them, and they count among the waiting.
    const QList<Ending> unanswered = m_storing.values();
    m_storing.clear();
    for (const Ending &ending : unanswered)
        endRun(ending);
    // Each text given whole: a record's name may hold "%".
    if (waiting > 0) {
        const QString count = QString::number(waiting);
        const RunMessage line(QStringLiteral("Runs not in the record \"%1\" yet: %2, waiting in \"%3\"; a station started "
                                             "on this record sends them.")
                                  .arg(m_record->name(), count, m_record->waitingPlace()),
                              QStringLiteral("Запусков ещё нет в журнале \"%1\": %2, ждут в \"%3\"; их отправит станция, "
                                             "запущенная с этим журналом.")
                                  .arg(m_record->name(), count, m_record->waitingPlace()));
        notify([&](StationListener *l) { l->message(line); });
    }
    if (m_record->setAside() > 0) {
        const QString count = QString::number(m_record->setAside());
        const QString place = RecordSpool(m_record->waitingPlace()).refusedPath();
        const RunMessage line(QStringLiteral("Runs the record \"%1\" refused: %2, set aside in \"%3\".")
                                  .arg(m_record->name(), count, place),
                              QStringLiteral("Запусков, которые журнал \"%1\" не принял: %2, отложены в \"%3\".")
                                  .arg(m_record->name(), count, place));
        notify([&](StationListener *l) { l->message(line); });
    }
    notify([](StationListener *l) { l->flush(); });
    int exitCode = 0;
    if (m_recordFailed)
        exitCode = 1;
    else if (m_settings.once)
        exitCode = m_runsEnded > 0 && m_runsPassed == m_runsEnded && waiting == 0 && m_record->setAside() == 0 ? 0 : 1;
    emit finished(exitCode);
}

bool Station::prepareBoard(RunInputs &inputs, std::optional<quint32> number, const ProvisioningRow &row, RunRecorder &record,
                           RunMessage *error)
{
    if (m_settings.dataFields.isEmpty())
        return true;
    // The number first: a digest covers it.
    if (number)
        SerialNumberPatch::apply(inputs.flashImage, m_settings.serialAddress, *number);
    BoardDataPatch::Board board;
    board.number = number;
    board.firstNumber = m_settings.serialFirst;
    board.at = QDateTime::currentDateTimeUtc();
    board.row = row;
    QJsonObject values;
    if (!BoardDataPatch::apply(m_settings.dataFields, inputs.flashImage, board, &values, error))
        return false;
    record.setData(values);
    return true;
}
