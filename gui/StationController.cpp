#include "gui/StationController.h"

#include <QSettings>

#include "base/OffThreadJob.h"
#include "gui/EngineerPassword.h"
#include "gui/ReadyPorts.h"
#include "gui/WindowSettings.h"
#include "station/Station.h"
#include "station/StationJob.h"
#include "view/StationBoard.h"

StationController::StationController(StationBoard *board, QObject *parent)
    : QObject(parent),
      m_board(board),
      m_ready(new ReadyPorts(board, this)),
      // Without a front end to ask, nothing running is ended and no job unlocked.
      m_confirm([](const QString &) { return false; }),
      m_notify([](const QString &) {}),
      m_askPassword([](const QString &, QString *) { return false; })
{
}

StationController::~StationController()
{
    if (m_jobCheck)
        m_jobCheck->cancel();
    // An open under way is let go, unanswered.
    m_setup.reset();
    delete m_station;
}

void StationController::setConfirm(Confirm confirm)
{
    m_confirm = std::move(confirm);
}

void StationController::setNotify(Notify notify)
{
    m_notify = std::move(notify);
}

void StationController::setSessionFields(SessionFields fields)
{
    m_sessionFields = std::move(fields);
}

void StationController::setAskPassword(AskPassword ask)
{
    m_askPassword = std::move(ask);
}

void StationController::setEnglish(bool english)
{
    m_english = english;
}

void StationController::setAskOperator(AskOperator ask)
{
    m_askOperator = std::move(ask);
}

bool StationController::asksLabels() const
{
    return m_station && m_state == State::Running && m_station->asksLabels();
}

void StationController::giveLabel(const QString &scanned)
{
    if (asksLabels())
        m_station->giveLabel(scanned);
}

QString StationController::operatorName() const
{
    return m_operatorName;
}

void StationController::setSettings(const StationSettings &settings)
{
    m_once = settings.once;
    m_english = settings.programmer.english;
    m_job = settings.job;
    m_operator = settings.job.isSet();
    m_capture = settings;
    if (!settings.operatorName.isEmpty())
        m_operatorName = settings.operatorName;
    m_jigSlots = settings.jigSlots;
    m_onlySlots = settings.onlySlots;
    // The jig's tiles from now on, each in its place before Start too.
    if (!m_station) {
        m_board->setSlots(m_jigSlots);
        watchPorts(settings.portPatterns);
    }
    emit settingsChanged(settings);
    emit changed();
}

bool StationController::openJob(const QString &path)
{
    if (m_state != State::Idle)
        return false;
    StationSettings settings;
    settings.programmer.english = m_english;
    settings.once = m_once;
    RunMessage refusal;
    if (!StationJob::read(path, &settings, &refusal)) {
        setStartLines({refusal}, true);
        m_notify(refusal.text(m_english));
        return false;
    }
    // The files are read and hashed on a thread of their own; Start waits for their answer.
    m_linesBefore = m_startLines;
    m_errorBefore = m_startError;
    m_startLines = {RunMessage(QStringLiteral("Checking the job's files..."), QStringLiteral("Проверяются файлы задания..."))};
    m_startError = false;
    m_jobCheck = OffThreadJob::start(this, QStringLiteral("job-check"), [this, settings]() -> std::function<void()> {
        const RunMessage refusal = StationJob::checkFiles(settings);
        return [this, settings, refusal]() { jobChecked(settings, refusal); };
    });
    setState(State::CheckingJob);
    return true;
}

void StationController::jobChecked(const StationSettings &settings, const RunMessage &refusal)
{
    m_jobCheck.reset();
    if (m_state != State::CheckingJob)
        return;
    m_state = State::Idle;
    if (!refusal.isEmpty()) {
        // Refused now, not at Start: the operator is told what to do, and the job is not taken.
        RunMessage told = refusal;
        told.append("The files differ from the job's: call the line engineer (the job is saved again with "
                    "these files, or the job's files are put back).",
                    "Файлы отличаются от файлов задания: позовите инженера линии (задание сохраняют заново с "
                    "этими файлами или возвращают файлы задания).");
        m_startLines = {told};
        m_startError = true;
        emit changed();
        m_notify(told.text(m_english));
        emit jobOpened(false);
        return;
    }
    m_startLines.clear();
    m_startError = false;
    takeJob(settings);
    emit jobOpened(true);
}

StationSettings StationController::withTheJobsOwn(const StationSettings &edited) const
{
    // What the panel has no field for is the job's (or the command line's): its label and operator,
    // its boards' data fields, the line's last number, its bell. Lost here, a job saved again or
    // started from the window would drop them without a word.
    StationSettings settings = edited;
    if (!settings.labelAsked) {
        settings.labelAsked = m_capture.labelAsked;
        settings.labelPattern = m_capture.labelPattern;
        settings.reworkAllowed = m_capture.reworkAllowed;
    }
    settings.operatorRequired = settings.operatorRequired || m_capture.operatorRequired;
    if (settings.dataFields.isEmpty()) {
        settings.dataFields = m_capture.dataFields;
        settings.dataOverwrite = m_capture.dataOverwrite;
    }
    if (!settings.serialLast)
        settings.serialLast = m_capture.serialLast;
    settings.bell = settings.bell && m_capture.bell;
    return settings;
}

void StationController::takeJob(const StationSettings &settings)
{
    setStartLines({}, false);
    setSettings(settings);
}

bool StationController::saveJob(const QString &path, const StationSettings &edited)
{
    StationSettings settings = withTheJobsOwn(edited);
    if (m_state != State::Idle)
        return false;
    RunMessage refusal;
    if (settings.job.name.isEmpty()) {
        refusal = RunMessage("A job needs a name: fill in Job > Name.", "Заданию нужно название: заполните Задание > Название.");
    } else if (StationJob::write(path, settings, &refusal)) {
        saveSession();
        // Its pins were just taken from the files as they are: read back, it is the operator's.
        StationSettings saved;
        saved.programmer.english = m_english;
        saved.once = m_once;
        if (StationJob::read(path, &saved, &refusal)) {
            takeJob(saved);
            return true;
        }
    }
    setStartLines({refusal}, true);
    m_notify(refusal.text(m_english));
    return false;
}

bool StationController::unlock(bool forEdit)
{
    if (!m_operator)
        return true;
    const auto text = [this](const char *en, const char *ru) { return QString::fromUtf8(m_english ? en : ru); };
    const EngineerPassword password = EngineerPassword::read();
    const QString what = forEdit ? text("Unlock the job's settings? The job is not used until it is saved again (Station > Save job).",
                                        "Разблокировать настройки задания? Задание не используется, пока его не сохранят снова "
                                        "(Станция > Сохранить задание).")
                                 : text("Open another job in place of this one?", "Открыть другое задание вместо этого?");
    if (!password.isSet()) {
        // No password on this machine: the question alone, and a word of how to set one.
        return m_confirm(what + QLatin1Char('\n')
                         + text("No line engineer's password is set on this machine: anyone may do this. An administrator "
                                "sets one with velkora-station-gui --set-engineer-password.",
                                "Пароль инженера линии на этой машине не задан: это может сделать любой. Администратор "
                                "задаёт его командой velkora-station-gui --set-engineer-password."));
    }
    QString typed;
    if (!m_askPassword(what + QLatin1Char('\n') + text("The line engineer's password:", "Пароль инженера линии:"), &typed))
        return false;
    if (!password.matches(typed)) {
        m_notify(text("The password is wrong: the job stays locked.", "Пароль неверен: задание остаётся заблокированным."));
        return false;
    }
    return true;
}

bool StationController::editJob()
{
    if (!m_operator || m_state != State::Idle)
        return false;
    if (!unlock(true))
        return false;
    m_operator = false;
    emit changed();
    return true;
}

bool StationController::operatorMode() const
{
    return m_operator;
}

const StationSettings::Job &StationController::job() const
{
    return m_job;
}

QString StationController::jobHeader() const
{
    if (!m_operator)
        return QString();
    const QString name = QString::fromUtf8(m_english ? "Job: " : "Задание: ") + m_job.name;
    return m_job.product.isEmpty() ? name : name + QLatin1Char('\n') + m_job.product;
}

void StationController::watchPorts(const QStringList &patterns, bool afterStation)
{
    if (m_station)
        return;
    const QStringList watched = StationSlot::watchedPatterns(patterns, m_jigSlots, m_onlySlots);
    if (!afterStation && m_ready->isWatching() && m_ready->patterns() == watched)
        return;
    m_ready->watch(watched, afterStation);
}

StationController::State StationController::state() const
{
    return m_state;
}

bool StationController::isOpening() const
{
    return m_state == State::Opening;
}

bool StationController::isRunning() const
{
    return m_station != nullptr;
}

bool StationController::isStopping() const
{
    return m_station && m_stopPresses > 0;
}

QString StationController::recordPlace() const
{
    return m_station && m_setup ? m_setup->recordPlace() : QString();
}

bool StationController::start(const StationSettings &settings, bool refused)
{
    if (m_state != State::Idle)
        return false;
    // The operator sees no panel: the open says what is wrong with the job beside Start.
    if (refused && !m_operator)
        return false;
    StationSettings opening = settings;
    opening.programmer.english = m_english;
    opening.once = m_once;
    // Only the job in use pins its files and names the runs.
    opening.job = m_operator ? m_job : StationSettings::Job();
    opening = withTheJobsOwn(opening);
    if (opening.operatorRequired) {
        const QString name = m_askOperator ? m_askOperator(m_operatorName).trimmed() : m_operatorName;
        if (name.isEmpty()) {
            setStartLines({RunMessage("The job asks who runs the station: give your name or badge at Start.",
                                      "Задание спрашивает, кто работает на станции: укажите имя или пропуск при Старте.")},
                          true);
            return false;
        }
        m_operatorName = name;
    }
    opening.operatorName = m_operatorName;

    m_setup.reset(new StationSetup);
    connect(m_setup.data(), &StationSetup::opened, this, &StationController::opened);
    m_linesBefore = m_startLines;
    m_errorBefore = m_startError;
    const QString place = opening.recordPath;
    m_startLines = {RunMessage(QStringLiteral("Opening the record \"%1\"...").arg(place),
                               QStringLiteral("Открывается журнал \"%1\"...").arg(place))};
    m_startError = false;
    m_setup->open(opening);
    setState(State::Opening);
    return true;
}

void StationController::opened(StationSetup::Outcome outcome)
{
    QVector<RunMessage> lines = m_setup->notices();
    if (outcome == StationSetup::Outcome::InputsRefused)
        lines += m_setup->inputErrors();
    else if (outcome == StationSetup::Outcome::Refused)
        lines << m_setup->refusal();
    m_startLines = lines;
    if (outcome != StationSetup::Outcome::Ready) {
        m_startError = true;
        // This runs inside the setup's own signal.
        m_setup.take()->deleteLater();
        setState(State::Idle);
        emit startAnswered(false);
        return;
    }
    m_startError = false;
    const StationSettings &settings = m_setup->settings();
    m_stationPorts = StationSlot::watchedPatterns(settings.portPatterns, settings.jigSlots, settings.onlySlots);
    m_ready->pause();
    m_station = m_setup->createStation(this);
    m_station->addListener(m_board);
    m_station->addListener(this);
    connect(m_station, &Station::finished, this, &StationController::finished, Qt::QueuedConnection);
    m_stopPresses = 0;
    m_board->setSlots(settings.jigSlots);
    m_board->setNotice(m_setup->eraseHint());
    m_board->stationStarted();
    setState(State::Running);
    saveSession();
    m_station->start();
    emit startAnswered(true);
}

void StationController::cancelOpen()
{
    if (m_state != State::Opening)
        return;
    // The open goes on by itself until its disk or database answers, then closes what it opened.
    m_setup.reset();
    m_startLines = m_linesBefore;
    m_startError = m_errorBefore;
    setState(State::Idle);
}

void StationController::stop()
{
    if (m_state == State::Opening) {
        cancelOpen();
        return;
    }
    if (m_state != State::Running)
        return;
    if (++m_stopPresses == 1) {
        m_station->stop();
        emit changed();
        return;
    }
    if (m_station->runningCount() > 0 && !m_confirm(endRunsQuestion()))
        return;
    interrupt();
}

void StationController::interrupt()
{
    if (m_state == State::Opening) {
        cancelOpen();
        return;
    }
    if (m_state != State::Running)
        return;
    // As the second Ctrl+C: every open port's line back first, then the runs recorded.
    Station::restoreAllLines();
    m_station->interrupt();
    setState(State::Interrupted);
    saveSession();
    emit interrupted();
}

bool StationController::close()
{
    if (m_state == State::Opening) {
        cancelOpen();
    } else if (m_state == State::Running) {
        if (m_station->runningCount() > 0) {
            if (!m_confirm(endRunsQuestion()))
                return false;
            interrupt();
            return true;
        }
        // Nothing on a board: the station ends as after Stop, without waiting for the record here.
        if (m_stopPresses == 0) {
            ++m_stopPresses;
            m_station->stop();
            emit changed();
        }
    }
    saveSession();
    return true;
}

void StationController::finished(int exitCode)
{
    if (!m_station || m_state == State::Interrupted)
        return;
    m_station->deleteLater();
    m_station = nullptr;
    m_setup.reset();
    m_board->stationEnded();
    m_ready->watch(m_stationPorts, true);
    setState(State::Idle);
    emit stationFinished(exitCode);
}

void StationController::runStarted(const QString &, qint64 boardNumber)
{
    if (boardNumber >= 0)
        emit numberGiven(boardNumber);
}

void StationController::nextSerialNumber(qint64 next)
{
    // The series as the record holds it: other stations sharing it move it on too.
    if (next > 0)
        emit numberGiven(next - 1);
}

QVector<RunMessage> StationController::startLines() const
{
    return m_startLines;
}

bool StationController::startError() const
{
    return m_startError;
}

void StationController::setStartLines(const QVector<RunMessage> &lines, bool error)
{
    m_startLines = lines;
    m_startError = error;
    emit changed();
}

void StationController::saveSession() const
{
    WindowSettings kept;
    if (m_sessionFields)
        m_sessionFields(kept);
    kept.english = m_english;
    if (m_operator)
        kept.jobPath = m_job.path;
    QSettings store;
    kept.save(store);
    store.sync();
}

void StationController::setState(State state)
{
    m_state = state;
    emit changed();
}

QString StationController::endRunsQuestion() const
{
    return QString::fromUtf8(m_english
                                 ? "Boards are being programmed. End their runs now? Each is recorded as interrupted."
                                 : "Идёт программирование плат. Прервать их сейчас? Каждый запуск будет записан как прерванный.");
}
