#include "gui/StationWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QDir>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "gui/LogPane.h"
#include "gui/ScanInput.h"
#include "gui/SettingsPanel.h"
#include "gui/ShiftReportRequest.h"
#include "gui/StationController.h"
#include "gui/StationHelp.h"
#include "gui/StationPanel.h"
#include "gui/WindowSettings.h"
#include "station/StationJob.h"
#include "view/StationBoard.h"
#include "view/StationTexts.h"

namespace {

// In device-independent pixels: 1024x600 at a scale of 1.5 is 683 wide.
constexpr int NarrowScreen = 900;

} // namespace

StationWindow::StationWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("stationWindow"));
    setWindowIcon(QIcon(QStringLiteral(":/icon.png")));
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
    m_controller = new StationController(m_board, this);
    m_report = new ShiftReportRequest(this);
    connect(m_report, &ShiftReportRequest::written, this, [this](bool ok, const QString &line) {
        auto *box = new QMessageBox(ok ? QMessageBox::Information : QMessageBox::Warning, windowTitle(), line,
                                    QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("shiftReportBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        updateButtons();
        emit shiftReportWritten(ok, line);
    });
    setConfirm([this](const QString &question) {
        return QMessageBox::question(this, windowTitle(), question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    });
    setNotify([this](const QString &text) { QMessageBox::critical(this, windowTitle(), text); });
    m_controller->setAskOperator([this](const QString &last) {
        return QInputDialog::getText(this, windowTitle(), StationTexts::operatorPrompt(m_english), QLineEdit::Normal, last);
    });
    m_scan = new ScanInput(this);
    connect(m_scan, &ScanInput::scanned, m_controller, &StationController::giveLabel);
    setAskPassword([this](const QString &prompt, QString *password) {
        QInputDialog dialog(this);
        dialog.setObjectName(QStringLiteral("passwordDialog"));
        dialog.setWindowTitle(windowTitle());
        dialog.setLabelText(prompt);
        dialog.setTextEchoMode(QLineEdit::Password);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        *password = dialog.textValue();
        return true;
    });
    m_controller->setSessionFields([this](WindowSettings &kept) {
        m_settings->save(kept);
        kept.logShown = m_showLog->isChecked();
        kept.settingsShown = m_showSettings->isChecked();
        kept.bell = m_bellAction->isChecked();
        kept.geometry = saveGeometry();
    });
    // The ports' patterns are watched again a moment after their last edit.
    m_portsEdited = new QTimer(this);
    m_portsEdited->setSingleShot(true);
    m_portsEdited->setInterval(300);
    connect(m_portsEdited, &QTimer::timeout, this,
            [this]() { watchPorts(); });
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
    topLayout->addWidget(m_scan);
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
    m_startAction = m_stationMenu->addAction(QString(), this, [this]() { start(); });
    m_stopAction = m_stationMenu->addAction(QString(), this, &StationWindow::stop);
    // The window's keys, whichever of its widgets has the focus.
    m_startAction->setShortcut(QKeySequence(Qt::Key_F5));
    // F6 only: Esc, pressed to close a dialog or a menu, must never stop the line.
    m_stopAction->setShortcut(QKeySequence(Qt::Key_F6));
    m_startAction->setShortcutContext(Qt::WindowShortcut);
    m_stopAction->setShortcutContext(Qt::WindowShortcut);
    m_stationMenu->addSeparator();
    m_openJobAction = m_stationMenu->addAction(QString(), this, &StationWindow::chooseJobToOpen);
    m_openJobAction->setObjectName(QStringLiteral("openJob"));
    m_saveJobAction = m_stationMenu->addAction(QString(), this, &StationWindow::chooseJobToSave);
    m_saveJobAction->setObjectName(QStringLiteral("saveJob"));
    m_editJobAction = m_stationMenu->addAction(QString(), this, [this]() { editJob(); });
    m_editJobAction->setObjectName(QStringLiteral("editJob"));
    m_stationMenu->addSeparator();
    m_reportAction = m_stationMenu->addAction(QString(), this, &StationWindow::chooseShiftReport);
    m_reportAction->setObjectName(QStringLiteral("shiftReport"));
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
    m_bellAction = m_viewMenu->addAction(QString());
    m_bellAction->setObjectName(QStringLiteral("bell"));
    m_bellAction->setCheckable(true);
    m_bellAction->setChecked(true);
    connect(m_bellAction, &QAction::toggled, m_panel, &StationPanel::setBell);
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
    m_helpMenu = menuBar()->addMenu(QString());
    m_guideAction = m_helpMenu->addAction(QString(), this, &StationWindow::showGuide);
    m_guideAction->setObjectName(QStringLiteral("guide"));
    m_guideAction->setShortcut(QKeySequence::HelpContents);
    m_aboutAction = m_helpMenu->addAction(QString(), this, [this]() {
        QMessageBox::about(this, m_aboutAction->text().remove(QLatin1Char('&')), StationHelp::aboutText(m_english));
    });
    m_aboutAction->setObjectName(QStringLiteral("about"));

    connect(m_start, &QPushButton::clicked, this, [this]() { start(); });
    connect(m_stop, &QPushButton::clicked, this, &StationWindow::stop);
    connect(m_settings, &SettingsPanel::validityChanged, this, &StationWindow::updateButtons);
    connect(m_settings, &SettingsPanel::checked, this, &StationWindow::updateButtons);
    connect(m_controller, &StationController::changed, this, &StationWindow::updateButtons);
    connect(m_controller, &StationController::settingsChanged, this, &StationWindow::settingsOpened);
    connect(m_controller, &StationController::startAnswered, this, &StationWindow::started);
    connect(m_controller, &StationController::jobOpened, this, &StationWindow::jobOpened);
    connect(m_controller, &StationController::stationFinished, this, &StationWindow::finished);
    connect(m_controller, &StationController::numberGiven, m_settings, &SettingsPanel::refreshNextNumber);
    connect(m_controller, &StationController::interrupted, this, [this]() {
        // The tiles as the runs ended, before the process goes.
        m_panel->flush();
        emit interrupted();
    });

    resize(1280, 800);
    setEnglish(WindowSettings::desktopEnglish());
    watchPorts();
    // Nothing checked yet: Start waits for the settings' first check.
    updateButtons();
}

StationWindow::~StationWindow()
{
    // Before the widgets it would tell of its end.
    m_controller->disconnect(this);
    delete m_controller;
}

void StationWindow::loadSettings()
{
    const WindowSettings kept = WindowSettings::load(QSettings());
    m_settings->load(kept);
    setEnglish(kept.english);
    m_showLog->setChecked(kept.logShown);
    m_showSettings->setChecked(kept.settingsShown);
    m_bellAction->setChecked(kept.bell);
    if (!kept.geometry.isEmpty())
        restoreGeometry(kept.geometry);
    // A session kept on a larger screen is fitted to this one.
    if (isVisible())
        fitScreen();
    // The operator's job again, as it is on the disk now.
    if (!kept.jobPath.isEmpty())
        openJob(kept.jobPath);
}

void StationWindow::saveSettings() const
{
    m_controller->saveSession();
}

void StationWindow::setSettings(const StationSettings &settings)
{
    m_controller->setSettings(settings);
}

void StationWindow::settingsOpened(const StationSettings &settings)
{
    m_settings->setSettings(settings);
    setEnglish(settings.programmer.english);
    // The panel is out of the operator's way; View > Settings shows it, read-only. The record
    // under the tiles is the job's from now on, not the last station's.
    if (m_controller->operatorMode()) {
        m_showSettings->setChecked(false);
        m_panel->setRecordPlace(settings.recordPath);
        // The job's choice, not the operator's.
        m_bellAction->setChecked(settings.bell);
    }
    watchPorts();
    updateButtons();
}

void StationWindow::watchPorts()
{
    const QStringList patterns = m_settings->settings().portPatterns;
    m_panel->setWatchedPorts(patterns);
    m_controller->watchPorts(patterns);
}

void StationWindow::showGuide()
{
    const QString guide = StationHelp::guidePath();
    if (guide.isEmpty() || !QDesktopServices::openUrl(QUrl::fromLocalFile(guide)))
        QMessageBox::information(this, windowTitle(), StationHelp::aboutText(m_english));
}

void StationWindow::setNotify(Notify notify)
{
    m_controller->setNotify(std::move(notify));
}

void StationWindow::setAskPassword(AskPassword ask)
{
    m_controller->setAskPassword(std::move(ask));
}

bool StationWindow::openJob(const QString &path)
{
    return m_controller->openJob(path);
}

bool StationWindow::saveJob(const QString &path)
{
    return m_controller->saveJob(path, m_settings->settings());
}

bool StationWindow::editJob()
{
    if (!m_controller->editJob())
        return false;
    m_showSettings->setChecked(true);
    m_settings->check();
    return true;
}

bool StationWindow::operatorMode() const
{
    return m_controller->operatorMode();
}

QString StationWindow::jobHeader() const
{
    return m_controller->jobHeader();
}

void StationWindow::chooseJobToOpen()
{
    // The operator's job is the line engineer's to change.
    if (!m_controller->unlock(false))
        return;
    const QString filter = QStringLiteral("Velkora job (*.%1);;* (*)").arg(QString::fromLatin1(StationJob::Suffix));
    const QString path = QFileDialog::getOpenFileName(
        this, QString::fromUtf8(m_english ? "Open a job" : "Открыть задание"), m_controller->job().path, filter);
    if (!path.isEmpty())
        openJob(path);
}

void StationWindow::chooseJobToSave()
{
    const QString suffix = QString::fromLatin1(StationJob::Suffix);
    QString path = QFileDialog::getSaveFileName(
        this, QString::fromUtf8(m_english ? "Save the job" : "Сохранить задание"), m_controller->job().path,
        QStringLiteral("Velkora job (*.%1)").arg(suffix));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + suffix;
    saveJob(path);
}

void StationWindow::chooseShiftReport()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString name = QStringLiteral("shift-%1.pdf").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmm")));
    QString path = QFileDialog::getSaveFileName(this, QString::fromUtf8(m_english ? "The shift's report" : "Отчёт за смену"),
                                                QDir(folder).filePath(name), QStringLiteral("PDF (*.pdf)"));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".pdf");
    writeShiftReport(path);
}

bool StationWindow::writeShiftReport(const QString &path)
{
    // The record the settings (or the job) name: the one a station keeps.
    const QString record = m_settings->settings().recordPath;
    if (!m_report->write(record, path, m_english))
        return false;
    updateButtons();
    return true;
}

void StationWindow::setEnglish(bool english)
{
    m_english = english;
    m_controller->setEnglish(english);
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
    m_controller->setConfirm(std::move(confirm));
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
    return m_controller->isRunning();
}

bool StationWindow::isOpening() const
{
    return m_controller->isOpening();
}

bool StationWindow::start()
{
    // A check still to come is not waited for: the open makes the same checks.
    const bool refused = !m_settings->isChecking() && !m_settings->valid();
    if (!m_controller->start(m_settings->settings(), refused))
        return false;
    m_portsEdited->stop();
    return true;
}

void StationWindow::started(bool started)
{
    if (started) {
        m_report->shiftStarted(QDateTime::currentDateTimeUtc());
        m_panel->setRecordPlace(m_controller->recordPlace());
    } else {
        // Changed on the disk since the last check: the panel shows the programmer's lines.
        m_settings->check();
    }
    emit startAnswered(started);
}

void StationWindow::stop()
{
    m_controller->stop();
}

void StationWindow::interrupt()
{
    m_controller->interrupt();
}

void StationWindow::finished(int exitCode)
{
    m_settings->check();
    m_panel->setWatchedPorts(m_settings->settings().portPatterns);
    updateButtons();
    emit stationFinished(exitCode);
}

void StationWindow::closeEvent(QCloseEvent *event)
{
    if (!m_controller->close()) {
        event->ignore();
        return;
    }
    event->accept();
    emit closed();
}

void StationWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_fitted) {
        m_fitted = true;
        fitScreen();
    }
}

void StationWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // In a narrow window the settings give way to the tiles: a third of the width, scrolled.
    m_settingsArea->setMaximumWidth(qBound(160, width() / 3, 560));
    m_settingsArea->setMinimumWidth(qMin(m_settingsArea->maximumWidth(), qMin(m_settings->sizeHint().width() + 24, 300)));
}

void StationWindow::fitScreen()
{
    const QScreen *screen = this->screen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    // A screen this narrow (a small one, or one at a large scale) has no room for the settings
    // beside the tiles: they give way; View > Settings brings them back.
    if (room.width() < NarrowScreen)
        m_showSettings->setChecked(false);
    // The frame the window manager adds, where there is one.
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize fits = size().boundedTo(room.size() - frame);
    if (fits != size())
        resize(fits);
    QRect placed = frameGeometry();
    placed.moveLeft(qBound(room.left(), placed.left(), room.right() - placed.width() + 1));
    placed.moveTop(qBound(room.top(), placed.top(), room.bottom() - placed.height() + 1));
    if (placed.topLeft() != frameGeometry().topLeft())
        move(placed.topLeft());
}

void StationWindow::updateButtons()
{
    const StationController::State state = m_controller->state();
    const bool idle = state == StationController::State::Idle;
    m_settings->setLocked(!idle || m_controller->operatorMode());
    m_jobHeader->setVisible(m_controller->operatorMode());
    m_start->setEnabled(idle && m_settings->valid());
    m_startAction->setEnabled(m_start->isEnabled());
    m_stop->setEnabled(state == StationController::State::Opening || state == StationController::State::Running);
    m_stopAction->setEnabled(m_stop->isEnabled());
    m_openJobAction->setEnabled(idle);
    m_saveJobAction->setEnabled(idle && !m_controller->operatorMode());
    m_editJobAction->setEnabled(idle && m_controller->operatorMode());
    m_reportAction->setEnabled(!m_report->isWriting());
    m_bellAction->setEnabled(!m_controller->operatorMode());
    m_scan->setTaking(m_controller->asksLabels());
    m_startMessage->setStyleSheet(m_controller->startError() ? QStringLiteral("color: #b00000; font-weight: bold;")
                                                             : QString());
    retranslate();
}

void StationWindow::retranslate()
{
    const auto text = [this](const char *en, const char *ru) { return QString::fromUtf8(m_english ? en : ru); };
    setWindowTitle(text("Velkora station", "Станция Velkora"));
    m_start->setText(text("Start", "Старт"));
    m_stop->setText(m_controller->isStopping() ? text("End the runs now", "Прервать сейчас") : text("Stop", "Стоп"));
    m_stationMenu->setTitle(text("&Station", "&Станция"));
    m_startAction->setText(m_start->text());
    m_stopAction->setText(m_stop->text());
    m_quitAction->setText(text("&Quit", "&Выход"));
    m_openJobAction->setText(text("&Open job...", "&Открыть задание..."));
    m_saveJobAction->setText(text("Save &job...", "Сохранить &задание..."));
    m_editJobAction->setText(text("&Edit job", "&Изменить задание"));
    m_reportAction->setText(text("Shift &report...", "&Отчёт за смену..."));
    m_jobHeader->setText(m_controller->jobHeader());
    m_scan->setEnglish(m_english);
    m_viewMenu->setTitle(text("&View", "&Вид"));
    m_showSettings->setText(text("Settings", "Настройки"));
    m_showLog->setText(text("Log", "Журнал событий"));
    m_languageMenu->setTitle(text("&Language", "&Язык"));
    m_bellAction->setText(text("Bell when a board fails", "Звонок при ошибке платы"));
    m_helpMenu->setTitle(text("&Help", "&Справка"));
    m_guideAction->setText(text("&Guide", "&Руководство"));
    m_aboutAction->setText(text("&About", "&О программе"));
    QStringList start;
    for (const RunMessage &line : m_controller->startLines())
        start << line.text(m_english);
    // Nothing said yet and Start refused by the settings as they are: what is missing.
    const bool idle = m_controller->state() == StationController::State::Idle;
    if (start.isEmpty() && idle && !m_controller->operatorMode() && !m_settings->valid() && !m_settings->isChecking()) {
        const QStringList missing = m_settings->missing();
        if (!missing.isEmpty())
            start << text("Start needs: %1.", "Для Старта нужно: %1.").arg(missing.join(QStringLiteral("; ")));
    }
    m_startMessage->setText(start.join(QLatin1Char('\n')));
    // Across the tiles, large: a station that takes no boards says so.
    QString banner;
    if (idle)
        banner = text("Stopped \u2014 F5 starts", "Остановлена \u2014 F5: старт");
    else if (m_controller->isStopping())
        banner = text("Stopping \u2014 no new boards; F5 starts again once the running ones finish",
                      "Останавливается \u2014 новые платы не берутся; F5 после завершения текущих");
    m_panel->setBanner(banner, !idle);
}
