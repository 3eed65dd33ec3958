#include "gui/StationWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/LogPane.h"
#include "gui/ReadyPorts.h"
#include "gui/SettingsPanel.h"
#include "gui/StationPanel.h"
#include "gui/WindowSettings.h"
#include "station/Station.h"
#include "station/StationJob.h"
#include "station/StationSetup.h"
#include "view/StationBoard.h"

StationWindow::StationWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("stationWindow"));
    setWindowIcon(QIcon(QStringLiteral(":/icon.png")));
    m_confirm = [this](const QString &question) {
        return QMessageBox::question(this, windowTitle(), question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    };
    m_notify = [this](const QString &text) { QMessageBox::critical(this, windowTitle(), text); };

    m_settings = new SettingsPanel;
    m_settingsArea = new QScrollArea(this);
    m_settingsArea->setWidget(m_settings);
    m_settingsArea->setWidgetResizable(true);
    // Its width where the window has room; in a small window (800x600) it scrolls sideways, and
    // the tiles keep most of the width.
    m_settingsArea->setMinimumWidth(qMin(m_settings->sizeHint().width() + 24, 300));
    m_settingsArea->setMaximumWidth(560);

    m_start = new QPushButton(this);
    m_start->setObjectName(QStringLiteral("start"));
    m_stop = new QPushButton(this);
    m_stop->setObjectName(QStringLiteral("stop"));
    for (QPushButton *button : {m_start, m_stop}) {
        QFont large = button->font();
        large.setPointSizeF(large.pointSizeF() * 1.5);
        large.setBold(true);
        button->setFont(large);
        button->setMinimumHeight(button->sizeHint().height() * 3 / 2);
    }
    m_startMessage = new QLabel(this);
    m_startMessage->setObjectName(QStringLiteral("startMessage"));
    m_startMessage->setWordWrap(true);
    m_startMessage->setTextFormat(Qt::PlainText);
    m_board = new StationBoard(this);
    m_panel = new StationPanel(m_board, this);
    m_log = new LogPane(m_board, this);
    m_log->hide();
    m_ready = new ReadyPorts(m_board, this);
    // The ports' patterns are watched again a moment after their last edit.
    m_portsEdited = new QTimer(this);
    m_portsEdited->setSingleShot(true);
    m_portsEdited->setInterval(300);
    connect(m_portsEdited, &QTimer::timeout, this, [this]() { watchReadyPorts(false); });
    if (auto *ports = m_settings->findChild<QLineEdit *>(QStringLiteral("ports")))
        connect(ports, &QLineEdit::textChanged, m_portsEdited, qOverload<>(&QTimer::start));

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    buttons->addWidget(m_startMessage, 1);
    // Operator mode: what is programmed, in large type, above Start.
    m_jobHeader = new QLabel(this);
    m_jobHeader->setObjectName(QStringLiteral("jobHeader"));
    m_jobHeader->setTextFormat(Qt::PlainText);
    m_jobHeader->setWordWrap(true);
    QFont headerFont = m_jobHeader->font();
    headerFont.setPointSizeF(headerFont.pointSizeF() * 1.4);
    headerFont.setBold(true);
    m_jobHeader->setFont(headerFont);
    m_jobHeader->hide();

    auto *top = new QWidget(this);
    auto *topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->addWidget(m_jobHeader);
    topLayout->addLayout(buttons);
    topLayout->addWidget(m_panel, 1);
    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(top);
    splitter->addWidget(m_log);
    splitter->setStretchFactor(0, 4);
    splitter->setStretchFactor(1, 1);
    auto *central = new QWidget(this);
    auto *layout = new QHBoxLayout(central);
    layout->addWidget(m_settingsArea);
    layout->addWidget(splitter, 1);
    setCentralWidget(central);

    m_stationMenu = menuBar()->addMenu(QString());
    m_startAction = m_stationMenu->addAction(QString(), this, &StationWindow::start);
    m_stopAction = m_stationMenu->addAction(QString(), this, &StationWindow::stop);
    // The window's keys, whichever of its widgets has the focus.
    m_startAction->setShortcut(QKeySequence(Qt::Key_F5));
    m_stopAction->setShortcuts({QKeySequence(Qt::Key_F6), QKeySequence(Qt::Key_Escape)});
    m_startAction->setShortcutContext(Qt::WindowShortcut);
    m_stopAction->setShortcutContext(Qt::WindowShortcut);
    m_stationMenu->addSeparator();
    m_openJobAction = m_stationMenu->addAction(QString(), this, &StationWindow::chooseJobToOpen);
    m_openJobAction->setObjectName(QStringLiteral("openJob"));
    m_saveJobAction = m_stationMenu->addAction(QString(), this, &StationWindow::chooseJobToSave);
    m_saveJobAction->setObjectName(QStringLiteral("saveJob"));
    m_editJobAction = m_stationMenu->addAction(QString(), this, &StationWindow::editJob);
    m_editJobAction->setObjectName(QStringLiteral("editJob"));
    m_stationMenu->addSeparator();
    m_quitAction = m_stationMenu->addAction(QString(), this, &QWidget::close);
    m_quitAction->setShortcut(QKeySequence::Quit);
    m_viewMenu = menuBar()->addMenu(QString());
    m_showSettings = m_viewMenu->addAction(QString());
    m_showSettings->setCheckable(true);
    m_showSettings->setChecked(true);
    connect(m_showSettings, &QAction::toggled, m_settingsArea, &QWidget::setVisible);
    m_showLog = m_viewMenu->addAction(QString());
    m_showLog->setObjectName(QStringLiteral("showLog"));
    m_showLog->setCheckable(true);
    connect(m_showLog, &QAction::toggled, m_log, &QWidget::setVisible);
    m_languageMenu = menuBar()->addMenu(QString());
    auto *languages = new QActionGroup(this);
    m_englishAction = m_languageMenu->addAction(QStringLiteral("English"));
    m_russianAction = m_languageMenu->addAction(QStringLiteral("Русский"));
    for (QAction *action : {m_englishAction, m_russianAction}) {
        action->setCheckable(true);
        languages->addAction(action);
    }
    connect(m_englishAction, &QAction::triggered, this, [this]() { setEnglish(true); });
    connect(m_russianAction, &QAction::triggered, this, [this]() { setEnglish(false); });

    connect(m_start, &QPushButton::clicked, this, &StationWindow::start);
    connect(m_stop, &QPushButton::clicked, this, &StationWindow::stop);
    connect(m_settings, &SettingsPanel::validityChanged, this, &StationWindow::updateButtons);

    resize(1280, 800);
    setEnglish(false);
    watchReadyPorts(false);
}

StationWindow::~StationWindow()
{
    delete m_station;
}

void StationWindow::loadSettings()
{
    const WindowSettings kept = WindowSettings::load(QSettings());
    m_settings->load(kept);
    setEnglish(kept.english);
    m_showLog->setChecked(kept.logShown);
    m_showSettings->setChecked(kept.settingsShown);
    if (!kept.geometry.isEmpty())
        restoreGeometry(kept.geometry);
    // The operator's job again, as it is on the disk now.
    if (!kept.jobPath.isEmpty())
        openJob(kept.jobPath);
}

void StationWindow::saveSettings() const
{
    WindowSettings kept;
    m_settings->save(kept);
    kept.english = m_english;
    kept.logShown = m_showLog->isChecked();
    kept.settingsShown = m_showSettings->isChecked();
    kept.geometry = saveGeometry();
    if (m_operator)
        kept.jobPath = m_job.path;
    QSettings store;
    kept.save(store);
    store.sync();
}

void StationWindow::setSettings(const StationSettings &settings)
{
    m_settings->setSettings(settings);
    m_once = settings.once;
    setEnglish(settings.programmer.english);
    m_job = settings.job;
    setOperatorMode(settings.job.isSet());
}

void StationWindow::setNotify(Notify notify)
{
    m_notify = std::move(notify);
}

bool StationWindow::openJob(const QString &path)
{
    if (m_station)
        return false;
    StationSettings settings;
    settings.programmer.english = m_english;
    settings.once = m_once;
    RunMessage refusal;
    if (!StationJob::read(path, &settings, &refusal)) {
        showStartMessage({refusal}, true);
        m_notify(refusal.text(m_english));
        return false;
    }
    showStartMessage({}, false);
    setSettings(settings);
    return true;
}

bool StationWindow::saveJob(const QString &path)
{
    if (m_station)
        return false;
    StationSettings settings = m_settings->settings();
    RunMessage refusal;
    if (settings.job.name.isEmpty()) {
        refusal = RunMessage("A job needs a name: fill in Job > Name.", "Заданию нужно название: заполните Задание > Название.");
    } else if (StationJob::write(path, settings, &refusal)) {
        saveSettings();
        return openJob(path);
    }
    showStartMessage({refusal}, true);
    m_notify(refusal.text(m_english));
    return false;
}

bool StationWindow::editJob()
{
    if (!m_operator || m_station)
        return false;
    const QString question = QString::fromUtf8(
        m_english ? "Unlock the job's settings? The job is not used until it is saved again (Station > Save job)."
                  : "Разблокировать настройки задания? Задание не используется, пока его не сохранят снова "
                    "(Станция > Сохранить задание).");
    if (!m_confirm(question))
        return false;
    setOperatorMode(false);
    m_showSettings->setChecked(true);
    m_settings->check();
    return true;
}

bool StationWindow::operatorMode() const
{
    return m_operator;
}

QString StationWindow::jobHeader() const
{
    return m_operator ? m_jobHeader->text() : QString();
}

void StationWindow::setOperatorMode(bool on)
{
    m_operator = on;
    m_settings->setLocked(on || m_station != nullptr);
    // The panel is out of the operator's way; View > Settings shows it, read-only.
    if (on)
        m_showSettings->setChecked(false);
    m_jobHeader->setVisible(on);
    updateButtons();
}

void StationWindow::chooseJobToOpen()
{
    const QString filter = QStringLiteral("Velkora job (*.%1);;* (*)").arg(QString::fromLatin1(StationJob::Suffix));
    const QString path = QFileDialog::getOpenFileName(
        this, QString::fromUtf8(m_english ? "Open a job" : "Открыть задание"), m_job.path, filter);
    if (!path.isEmpty())
        openJob(path);
}

void StationWindow::chooseJobToSave()
{
    const QString suffix = QString::fromLatin1(StationJob::Suffix);
    QString path = QFileDialog::getSaveFileName(
        this, QString::fromUtf8(m_english ? "Save the job" : "Сохранить задание"), m_job.path,
        QStringLiteral("Velkora job (*.%1)").arg(suffix));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + suffix;
    saveJob(path);
}

void StationWindow::setEnglish(bool english)
{
    m_english = english;
    (english ? m_englishAction : m_russianAction)->setChecked(true);
    m_settings->setEnglish(english);
    m_panel->setEnglish(english);
    m_log->setEnglish(english);
    retranslate();
}

bool StationWindow::english() const
{
    return m_english;
}

void StationWindow::setConfirm(Confirm confirm)
{
    m_confirm = std::move(confirm);
}

SettingsPanel *StationWindow::settingsPanel() const
{
    return m_settings;
}

StationBoard *StationWindow::board() const
{
    return m_board;
}

StationPanel *StationWindow::stationPanel() const
{
    return m_panel;
}

LogPane *StationWindow::logPane() const
{
    return m_log;
}

QPushButton *StationWindow::startButton() const
{
    return m_start;
}

QPushButton *StationWindow::stopButton() const
{
    return m_stop;
}

QString StationWindow::startMessage() const
{
    return m_startMessage->text();
}

bool StationWindow::isStationRunning() const
{
    return m_station != nullptr;
}

void StationWindow::showStartMessage(const QVector<RunMessage> &lines, bool error)
{
    m_startLines = lines;
    m_startError = error;
    m_startMessage->setStyleSheet(error ? QStringLiteral("color: #b00000; font-weight: bold;") : QString());
    retranslate();
}

bool StationWindow::start()
{
    if (m_station)
        return false;
    // The operator does not see the panel: a job's file missing or changed is said beside Start.
    if (m_operator) {
        StationSettings pinned = m_settings->settings();
        pinned.job = m_job;
        const RunMessage refusal = StationJob::checkFiles(pinned);
        if (!refusal.isEmpty()) {
            showStartMessage({refusal}, true);
            return false;
        }
    }
    m_settings->check();
    if (!m_settings->valid())
        return false;
    StationSettings settings = m_settings->settings();
    settings.programmer.english = m_english;
    settings.once = m_once;
    // Only the job in use pins its files and names the runs.
    settings.job = m_operator ? m_job : StationSettings::Job();

    m_setup.reset(new StationSetup);
    // Opened off this thread; the window keeps drawing meanwhile.
    QEventLoop opening;
    connect(m_setup.data(), &StationSetup::opened, &opening, &QEventLoop::quit);
    m_setup->open(settings);
    opening.exec();
    const StationSetup::Outcome outcome = m_setup->outcome();
    QVector<RunMessage> lines = m_setup->notices();
    if (outcome == StationSetup::Outcome::InputsRefused) {
        // Changed on the disk since the last check: the panel shows the programmer's lines.
        m_settings->check();
        lines += m_setup->inputErrors();
    } else if (outcome == StationSetup::Outcome::Refused) {
        lines << m_setup->refusal();
    }
    if (outcome != StationSetup::Outcome::Ready) {
        showStartMessage(lines, true);
        m_setup.reset();
        updateButtons();
        return false;
    }
    showStartMessage(lines, false);

    m_ready->pause();
    m_portsEdited->stop();
    m_station = m_setup->createStation(this);
    m_station->addListener(m_board);
    m_station->addListener(this);
    connect(m_station, &Station::finished, this, &StationWindow::finished, Qt::QueuedConnection);
    m_stopPresses = 0;
    m_interrupted = false;
    m_panel->setRecordPlace(m_setup->recordPlace());
    m_board->stationStarted();
    m_settings->setLocked(true);
    saveSettings();
    updateButtons();
    m_station->start();
    return true;
}

void StationWindow::stop()
{
    if (!m_station || m_interrupted)
        return;
    if (++m_stopPresses == 1) {
        m_station->stop();
        updateButtons();
        return;
    }
    if (m_station->runningCount() > 0 && !m_confirm(endRunsQuestion()))
        return;
    interrupt();
}

QString StationWindow::endRunsQuestion() const
{
    return QString::fromUtf8(m_english
                                 ? "Boards are being programmed. End their runs now? Each is recorded as interrupted."
                                 : "Идёт программирование плат. Прервать их сейчас? Каждый запуск будет записан как прерванный.");
}

void StationWindow::watchReadyPorts(bool afterStation)
{
    if (m_station)
        return;
    const QStringList patterns = m_settings->settings().portPatterns;
    if (!afterStation && m_ready->isWatching() && m_ready->patterns() == patterns)
        return;
    m_ready->watch(patterns, afterStation);
}

void StationWindow::interrupt()
{
    if (!m_station || m_interrupted)
        return;
    m_interrupted = true;
    // As the second Ctrl+C: every open port's line back first, then the runs recorded.
    Station::restoreAllLines();
    m_station->interrupt();
    m_panel->flush();
    updateButtons();
    saveSettings();
    emit interrupted();
}

void StationWindow::finished(int exitCode)
{
    if (!m_station || m_interrupted)
        return;
    m_station->deleteLater();
    m_station = nullptr;
    m_setup.reset();
    m_board->stationEnded();
    watchReadyPorts(true);
    m_settings->setLocked(m_operator);
    m_settings->check();
    updateButtons();
    emit stationFinished(exitCode);
}

void StationWindow::runStarted(const QString &, qint64 boardNumber)
{
    if (boardNumber >= 0)
        m_settings->refreshNextNumber(boardNumber);
}

void StationWindow::nextSerialNumber(qint64 next)
{
    // The series as the record holds it: other stations sharing it move it on too.
    if (next > 0)
        m_settings->refreshNextNumber(next - 1);
}

void StationWindow::closeEvent(QCloseEvent *event)
{
    if (m_station && !m_interrupted && m_station->runningCount() > 0) {
        if (!m_confirm(endRunsQuestion())) {
            event->ignore();
            return;
        }
        interrupt();
    }
    saveSettings();
    event->accept();
}

void StationWindow::updateButtons()
{
    const bool running = m_station != nullptr;
    m_start->setEnabled(!running && m_settings->valid());
    m_startAction->setEnabled(m_start->isEnabled());
    m_stop->setEnabled(running && !m_interrupted);
    m_stopAction->setEnabled(m_stop->isEnabled());
    m_openJobAction->setEnabled(!running);
    m_saveJobAction->setEnabled(!running && !m_operator);
    m_editJobAction->setEnabled(!running && m_operator);
    retranslate();
}

void StationWindow::retranslate()
{
    const auto text = [this](const char *en, const char *ru) { return QString::fromUtf8(m_english ? en : ru); };
    setWindowTitle(text("Velkora station", "Станция Velkora"));
    m_start->setText(text("Start", "Старт"));
    m_stop->setText(m_stopPresses == 0 ? text("Stop", "Стоп") : text("End the runs now", "Прервать сейчас"));
    m_stationMenu->setTitle(text("&Station", "&Станция"));
    m_startAction->setText(m_start->text());
    m_stopAction->setText(m_stop->text());
    m_quitAction->setText(text("&Quit", "&Выход"));
    m_openJobAction->setText(text("&Open job...", "&Открыть задание..."));
    m_saveJobAction->setText(text("Save &job...", "Сохранить &задание..."));
    m_editJobAction->setText(text("&Edit job", "&Изменить задание"));
    if (m_operator) {
        const QString name = text("Job: ", "Задание: ") + m_job.name;
        m_jobHeader->setText(m_job.product.isEmpty() ? name : name + QLatin1Char('\n') + m_job.product);
    }
    m_viewMenu->setTitle(text("&View", "&Вид"));
    m_showSettings->setText(text("Settings", "Настройки"));
    m_showLog->setText(text("Log", "Журнал событий"));
    m_languageMenu->setTitle(text("&Language", "&Язык"));
    QStringList start;
    for (const RunMessage &line : qAsConst(m_startLines))
        start << line.text(m_english);
    m_startMessage->setText(start.join(QLatin1Char('\n')));
}
