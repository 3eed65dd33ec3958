#include "gui/StationWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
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
    auto *top = new QWidget(this);
    auto *topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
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
}

void StationWindow::saveSettings() const
{
    WindowSettings kept;
    m_settings->save(kept);
    kept.english = m_english;
    kept.logShown = m_showLog->isChecked();
    kept.settingsShown = m_showSettings->isChecked();
    kept.geometry = saveGeometry();
    QSettings store;
    kept.save(store);
    store.sync();
}

void StationWindow::setSettings(const StationSettings &settings)
{
    m_settings->setSettings(settings);
    m_once = settings.once;
    setEnglish(settings.programmer.english);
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

void StationWindow::showStartMessage(const QString &text, bool error)
{
    m_startText = text;
    m_startError = error;
    m_startMessage->setStyleSheet(error ? QStringLiteral("color: #b00000; font-weight: bold;") : QString());
    m_startMessage->setText(text);
}

bool StationWindow::start()
{
    if (m_station)
        return false;
    m_settings->check();
    if (!m_settings->valid())
        return false;
    StationSettings settings = m_settings->settings();
    settings.programmer.english = m_english;
    settings.once = m_once;

    m_setup.reset(new StationSetup);
    const StationSetup::Outcome outcome = m_setup->open(settings);
    QStringList lines = m_setup->notices();
    if (outcome == StationSetup::Outcome::InputsRefused) {
        // Changed on the disk since the last check: the panel shows the programmer's lines.
        m_settings->check();
        for (const RunMessage &line : m_setup->inputErrors())
            lines << line.text(m_english);
    } else if (outcome == StationSetup::Outcome::Refused) {
        lines << m_setup->refusal();
    }
    if (outcome != StationSetup::Outcome::Ready) {
        showStartMessage(lines.join(QLatin1Char('\n')), true);
        m_setup.reset();
        updateButtons();
        return false;
    }
    showStartMessage(lines.join(QLatin1Char('\n')), false);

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
    m_settings->setLocked(false);
    m_settings->check();
    updateButtons();
    emit stationFinished(exitCode);
}

void StationWindow::runStarted(const QString &, qint64 boardNumber)
{
    if (boardNumber >= 0)
        m_settings->refreshNextNumber(boardNumber);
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
    m_viewMenu->setTitle(text("&View", "&Вид"));
    m_showSettings->setText(text("Settings", "Настройки"));
    m_showLog->setText(text("Log", "Журнал событий"));
    m_languageMenu->setTitle(text("&Language", "&Язык"));
}
