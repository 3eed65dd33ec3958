// The station's window, offscreen: the tiles, totals and languages drawn from the station's events,
// the grid that fills the window, the settings checked as the programmer checks them (Start stays
// disabled on a refusal, with the programmer's own line; a refusal at Start drawn again in the
// language chosen after it), the last session's settings, and Stop,
// Stop again and closing the window against virtual boards plugged in through --link. The station's
// controller alone, Start while another session holds the record's schema locked (the window draws,
// Stop lets the open go), and the settings' check on a thread of its own.

#include <QtTest>

#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QInputDialog>
#include <QScrollBar>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gui/EngineerPassword.h"
#include "gui/FittingLabel.h"
#include "gui/LogPane.h"
#include "gui/PortTile.h"
#include "gui/SettingsPanel.h"
#include "gui/StationController.h"
#include "gui/StationPanel.h"
#include "gui/StationWindow.h"
#include "gui/TileGrid.h"
#include "hex/IntelHexWriter.h"
#include "programmer/ProgrammerOptionsEnum.h"
#include "records/RecordSchema.h"
#include "records/RecordedRun.h"
#include "station/BoardDataField.h"
#include "support/BoardProcess.h"
#include "support/PostgresServer.h"
#include "support/SeriesLock.h"
#include "support/StationProcess.h"
#include "support/TestFixture.h"
#include "support/TileTexts.h"
#include "target/LineRate.h"
#include "view/LogLine.h"
#include "view/StationBoard.h"

namespace {

constexpr quint32 RamBase = 0x20000000;
constexpr quint32 FlashBase = 0x08000000;
const QString Location = QStringLiteral("/dev/serial/by-id/usb-Velkora_Board_SN1-if00-port0");

PortEntry port(const QString &location, const QString &serial)
{
    PortEntry entry;
    entry.systemLocation = location;
    entry.portName = QFileInfo(location).fileName();
    entry.serialNumber = serial;
    return entry;
}

QString labelText(const QWidget *tile, const char *name)
{
    const auto *label = tile->findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
}

QColor tileColour(const QWidget *tile)
{
    return tile->palette().color(QPalette::Window);
}

// The panel's fields that the user could change now.
QStringList editableFields(const QWidget *panel)
{
    QStringList names;
    for (const QWidget *field : panel->findChildren<QWidget *>()) {
        const bool input = qobject_cast<const QLineEdit *>(field) || qobject_cast<const QAbstractButton *>(field)
            || qobject_cast<const QAbstractSpinBox *>(field);
        if (input && field->isEnabled() && field->isVisibleTo(field->window()) && field->window()->isVisible()
            && panel->isVisible())
            names << field->objectName();
    }
    return names;
}

QString fileSha256(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
        ? QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex())
        : QString();
}

enum class JobFault { None, MissingProgram, ChangedProgram, WrongDigest, UnknownVersion, Truncated };

// WCAG's relative luminance and the contrast of two colours.
double luminance(const QColor &colour)
{
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// Answers the password dialog the window opens next with typed (accepted), from the event loop the
// dialog runs.
void answerPasswordDialog(const QString &typed)
{
    QTimer::singleShot(0, [typed]() {
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QCOMPARE(dialog->textEchoMode(), QLineEdit::Password);
        dialog->setTextValue(typed);
        dialog->accept();
    });
}

// Start, and the open's answer (bounded): whether a station runs.
bool startAndWait(StationWindow &window)
{
    QSignalSpy answered(&window, &StationWindow::startAnswered);
    return window.start() && answered.wait(120000) && answered.first().first().toBool();
}

} // namespace

Q_DECLARE_METATYPE(JobFault)

class tst_StationWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void tilesFollowEvents_data();
    void tilesFollowEvents();
    void tilesOfPortsThatLeave();
    void redrawsCoalesced();
    void textsFit_data();
    void textsFit();
    void slotMark();
    void gridFillsTheWindow_data();
    void gridFillsTheWindow();
    void portsOutsideTheSlotsApart();
    void refusedInputKeepStartDisabled_data();
    void refusedInputKeepStartDisabled();
    void startRefusalFollowsTheLanguage();
    void lastSessionSettings();
    void stopLetsRunsFinish_data();
    void stopLetsRunsFinish();
    void stopAgainAndClosing_data();
    void stopAgainAndClosing();
    void jobs_data();
    void jobs();
    void editJobAndSaveAgain();
    void respondsWhileTheSeriesIsLocked();
    void startWhileTheSchemaIsLocked_data();
    void startWhileTheSchemaIsLocked();
    void controllerAlone_data();
    void controllerAlone();
    void checkOffTheDrawingThread();
    void tileColoursContrast_data();
    void tileColoursContrast();
    void failedTileFlashes();
    void editJobAsksThePassword_data();
    void editJobAsksThePassword();
    void firstRun();
    void logFollowsTheNewestLine();
    void shiftReport();

private:
    std::unique_ptr<BoardProcess> plugIn(const QString &folder, const QString &serial, const QStringList &more = {});
    StationSettings settingsFor(const QString &ports, const QString &record, int speed) const;

    QTemporaryDir dir;
    QString loaderPath;
    QString programPath;
    QByteArray program;
};

void tst_StationWindow::initTestCase()
{
    QVERIFY(dir.isValid());
    // Never the user's own settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath(QStringLiteral("settings")));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath(QStringLiteral("settings")));
    QCoreApplication::setOrganizationName(QStringLiteral("Velkora"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_stationwindow"));
    // Never the machine's own password: none, unless a test writes one here.
    qputenv(EngineerPassword::EnvironmentVariable, dir.filePath(QStringLiteral("machine/station-gui.conf")).toLocal8Bit());
    loaderPath = dir.filePath(QStringLiteral("loader.hex"));
    programPath = dir.filePath(QStringLiteral("program.hex"));
    program = TestFixture::pattern(8 * 1024, 7);
    QVERIFY(IntelHexWriter::writeImage(loaderPath, RamBase, TestFixture::pattern(256, 1)));
    QVERIFY(IntelHexWriter::writeImage(programPath, FlashBase, program));
}

void tst_StationWindow::tilesFollowEvents_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<int>("result"); // -1: still running
    QTest::addColumn<QString>("state");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("progress");
    QTest::addColumn<QString>("totals");

    const QColor grey = PortTile::colour(PortRow::Phase::Waiting);
    const QColor blue = PortTile::colour(PortRow::Phase::Running);
    const QColor green = PortTile::colour(RunResult::Passed);
    const QColor red = PortTile::colour(RunResult::Failed);
    const QColor amber = PortTile::colour(RunResult::PortHeld);
    QVERIFY(grey != blue && blue != green && green != red && red != amber && amber != grey);

    QTest::newRow("waiting") << true << -2 << "ready" << grey << "" << "" << false
                             << "Passed: 0   Failed: 0   Yield: -   Boards per hour: -";
    QTest::newRow("running") << true << -1 << "running" << blue << "Started loading the main program." << "" << true
                             << "Passed: 0   Failed: 0   Yield: -   Boards per hour: -";
    QTest::newRow("running, Russian") << false << -1 << "идёт" << blue << "Начал загрузку основной программы." << ""
                                      << true << "Успешно: 0   С ошибкой: 0   Выход годных: -   Плат в час: -";
    QTest::newRow("passed") << true << int(RunResult::Passed) << "passed" << green << "" << "" << false
                            << "Passed: 1   Failed: 0   Yield: 100.0 %   Boards per hour: -";
    QTest::newRow("failed") << true << int(RunResult::Failed) << "FAILED" << red << "load"
                            << "Error loading the main program!" << false
                            << "Passed: 0   Failed: 1   Yield: 0.0 %   Boards per hour: -";
    QTest::newRow("failed, Russian") << false << int(RunResult::Failed) << "ОШИБКА" << red << "загрузка"
                                     << "Ошибка загрузки основной программы!" << false
                                     << "Успешно: 0   С ошибкой: 1   Выход годных: 0,0 %   Плат в час: -";
    QTest::newRow("held") << true << int(RunResult::PortHeld) << "held by another process" << amber << ""
                          << "An error occured when opening the serial port  \"usb-Velkora_Board_SN1-if00-port0\" !"
                          << false << "Passed: 0   Failed: 1   Yield: 0.0 %   Boards per hour: -";
    QTest::newRow("interrupted") << true << int(RunResult::Interrupted) << "INTERRUPTED" << red << "load"
                                 << "" << false << "Passed: 0   Failed: 1   Yield: 0.0 %   Boards per hour: -";
}

void tst_StationWindow::tilesFollowEvents()
{
    QFETCH(bool, english);
    QFETCH(int, result);
    QFETCH(QString, state);
    QFETCH(QColor, colour);
    QFETCH(QString, step);
    QFETCH(QString, error);
    QFETCH(bool, progress);
    QFETCH(QString, totals);

    // Played in the other language, then switched: the tile is drawn again from the events' texts.
    StationBoard board;
    StationPanel panel(&board);
    panel.resize(800, 600);
    panel.setEnglish(!english);
    board.stationStarted();
    panel.setRecordPlace(QStringLiteral("/tmp/record.jsonl"));
    board.portAppeared(port(Location, QStringLiteral("SN1")));
    if (result >= -1) {
        board.runStarted(Location, 1005);
        board.runEvent(Location, RunEvent::stepStarted(RunStep::Synchronize,
                                                       RunMessage("Started synchronization.", "Начал синхронизацию.")));
        board.runEvent(Location, RunEvent::stepFinished(RunStep::Synchronize, RunMessage("Finished synchronization.",
                                                                                         "Завершил синхронизацию.")));
        board.runEvent(Location, RunEvent::stepStarted(RunStep::LoadProgram,
                                                       RunMessage("Started loading the main program.",
                                                                  "Начал загрузку основной программы.")));
        board.runEvent(Location,
                       RunEvent::stepProgress(RunStep::LoadProgram, 45, RunMessage("Progress: ", "Прогресс: ")));
    }
    if (result >= 0) {
        const auto ended = RunResult(result);
        QVector<RunMessage> lines;
        RunStep at = RunStep::LoadProgram;
        if (ended == RunResult::Failed) {
            lines << RunMessage("Error loading the main program!", "Ошибка загрузки основной программы!");
        } else if (ended == RunResult::PortHeld) {
            at = RunStep::Connect;
            lines << RunMessage("An error occured when opening the serial port ", "Ошибка открытия порта ")
                         .value(QStringLiteral("usb-Velkora_Board_SN1-if00-port0"))
                         .append("!", "!");
        }
        board.runEnded(Location, ended, at, lines, 14100);
    }
    panel.setEnglish(english);

    QCOMPARE(panel.grid()->tiles().size(), 1);
    const PortTile *tile = panel.tile(Location);
    QVERIFY(tile);
    QCOMPARE(tile->findChild<QLabel *>(QStringLiteral("name"))->toolTip(), QStringLiteral("usb-Velkora_Board_SN1-if00-port0"));
    QCOMPARE(labelText(tile, "adapter"), QStringLiteral("SN1"));
    QCOMPARE(labelText(tile, "board"), result >= -1 ? QStringLiteral("#1005") : QString());
    QCOMPARE(labelText(tile, "state"), state);
    QCOMPARE(labelText(tile, "step"), step);
    QCOMPARE(labelText(tile, "error"), error);
    QCOMPARE(tileColour(tile), colour);
    const auto *bar = tile->findChild<QProgressBar *>(QStringLiteral("progress"));
    QVERIFY(bar);
    QCOMPARE(!bar->isHidden(), progress);
    if (progress)
        QCOMPARE(bar->value(), 45);
    if (result >= 0 && result != int(RunResult::PortHeld))
        QCOMPARE(labelText(tile, "elapsed"), english ? QStringLiteral("14.1 s") : QStringLiteral("14,1 с"));
    QCOMPARE(panel.totalsText(), totals);
    QCOMPARE(panel.recordText(), (english ? QStringLiteral("Record: ") : QStringLiteral("Журнал: "))
                                     + QStringLiteral("/tmp/record.jsonl"));

    // The records waiting and the station's own lines below the totals.
    board.recordsWaiting(3);
    board.stopping(false);
    panel.flush();
    QVERIFY2(panel.recordText().endsWith(english ? QStringLiteral("Waiting to be recorded: 3")
                                                 : QStringLiteral("Ждут записи в журнал: 3")),
             qPrintable(panel.recordText()));
    QCOMPARE(panel.messageText(), english ? QStringLiteral("Stopping: no new boards; the running ones finish.")
                                          : QStringLiteral("Остановка: новые платы не берутся; текущие завершаются."));
}

void tst_StationWindow::tilesOfPortsThatLeave()
{
    // A port that leaves takes its tile along, as the terminal drops its line, unless its run goes
    // on: that tile stays, marked unplugged, until the run has ended.
    StationBoard board;
    StationPanel panel(&board);
    panel.setEnglish(true);
    const QString waiting = QStringLiteral("/dev/ttyUSB0");
    const QString passed = QStringLiteral("/dev/ttyUSB1");
    const QString failed = QStringLiteral("/dev/ttyUSB2");
    const QString running = QStringLiteral("/dev/ttyUSB3");
    for (const QString &location : {waiting, passed, failed, running})
        board.portAppeared(port(location, QString()));
    for (const QString &location : {passed, failed, running})
        board.runStarted(location, -1);
    board.runEnded(passed, RunResult::Passed, RunStep::RunProgram, {}, 1000);
    const RunMessage gone("Serial error: ", "Serial error: ");
    board.runEvent(failed, RunEvent::portMessage(gone));
    board.runEnded(failed, RunResult::Failed, RunStep::LoadProgram, {}, 1000);
    board.runEvent(running, RunEvent::portMessage(gone));
    for (const QString &location : {waiting, passed, failed, running})
        board.portGone(location);
    panel.flush();
    QVERIFY(!panel.tile(waiting));
    QVERIFY(!panel.tile(passed));
    QVERIFY(!panel.tile(failed));
    QVERIFY(panel.tile(running));
    QCOMPARE(labelText(panel.tile(running), "state"), QStringLiteral("running"));
    QCOMPARE(labelText(panel.tile(running), "adapter"), QStringLiteral("-  unplugged"));
    QCOMPARE(labelText(panel.tile(running), "error"), QStringLiteral("Serial error: "));

    // The running one passes while away: gone; the failed one comes back: waiting again.
    board.runEnded(running, RunResult::Passed, RunStep::RunProgram, {}, 1000);
    board.portAppeared(port(failed, QString()));
    panel.flush();
    QVERIFY(!panel.tile(running));
    QCOMPARE(labelText(panel.tile(failed), "state"), QStringLiteral("waiting for Start"));
    QCOMPARE(labelText(panel.tile(failed), "adapter"), QStringLiteral("-"));
    QCOMPARE(labelText(panel.tile(failed), "error"), QString());
    QCOMPARE(panel.grid()->tiles().size(), 1);
}

void tst_StationWindow::redrawsCoalesced()
{
    // A burst of events costs one drawing of the tile, at the next tick.
    StationBoard board;
    StationPanel panel(&board);
    board.stationStarted();
    board.portAppeared(port(Location, QString()));
    board.runStarted(Location, -1);
    panel.flush();
    PortTile *tile = panel.tile(Location);
    const int before = tile->renders();
    for (int i = 0; i < 1000; ++i)
        board.runEvent(Location, RunEvent::stepProgress(RunStep::LoadProgram, i % 100, RunMessage("Progress: ", "Прогресс: ")));
    QCOMPARE(tile->renders(), before);
    QTRY_VERIFY_WITH_TIMEOUT(tile->renders() > before, 5000);
    QVERIFY2(tile->renders() <= before + 2, qPrintable(QString::number(tile->renders() - before)));
}

void tst_StationWindow::textsFit_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("english");
    for (const QSize &size : {QSize(800, 600), QSize(1280, 800), QSize(1920, 1080)}) {
        for (int count : {1, 2, 4, 9, 32}) {
            for (bool english : {true, false})
                QTest::addRow("%dx%d, %d tiles, %s", size.width(), size.height(), count, english ? "English" : "Russian")
                    << size << count << english;
        }
    }
}

void tst_StationWindow::textsFit()
{
    QFETCH(QSize, size);
    QFETCH(int, count);
    QFETCH(bool, english);
    StationWindow window;
    window.setEnglish(english);
    window.resize(size);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.board()->stationStarted();
    TileTexts::playShift(*window.board(), count);
    window.stationPanel()->flush();
    QCoreApplication::processEvents();
    QCOMPARE(window.stationPanel()->grid()->tiles().size(), count);
    for (PortTile *tile : window.stationPanel()->grid()->tiles()) {
        const QStringList problems = TileTexts::unfitted(tile);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        // The name keeps its end, which tells the slots apart.
        const auto *name = tile->findChild<FittingLabel *>(QStringLiteral("name"));
        QVERIFY(name);
        QVERIFY2(name->fullText().endsWith(QString(name->text()).remove(QChar(0x2026))), qPrintable(name->text()));
        if (size.width() >= 1280 || count <= 9)
            QVERIFY2(name->text().endsWith(QStringLiteral("-if00-port0")), qPrintable(name->text()));
    }
}

void tst_StationWindow::slotMark()
{
    // Four slots, four boards each; the third fails three of them: its tile is marked, and says why.
    StationBoard board;
    StationPanel panel(&board);
    panel.setEnglish(true);
    panel.resize(1200, 700);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    board.stationStarted();
    const QStringList locations {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB3"};
    for (int b = 0; b < 4; ++b) {
        for (const QString &location : locations) {
            board.portAppeared(port(location, QString()));
            board.runStarted(location, -1);
            const bool fails = location == locations.at(2) && b > 0;
            board.runEnded(location, fails ? RunResult::Failed : RunResult::Passed,
                           RunStep::LoadProgram, {}, 1000);
            if (b < 3)
                board.portGone(location);
        }
    }
    panel.flush();
    for (const QString &location : locations) {
        const PortTile *tile = panel.tile(location);
        QVERIFY(tile);
        const bool bad = location == locations.at(2);
        QCOMPARE(tile->marked(), bad);
        const auto *counts = tile->findChild<QLabel *>(QStringLiteral("counts"));
        QVERIFY(counts);
        QCOMPARE(counts->text(), bad ? QStringLiteral("\u26A0 1 passed, 3 failed") : QStringLiteral("4 passed, 0 failed"));
        if (bad)
            QVERIFY2(counts->toolTip().startsWith(QStringLiteral("This slot failed 3 of 4 boards since Start (75 %), the station 3 of 16")),
                     qPrintable(counts->toolTip()));
        else
            QVERIFY(counts->toolTip().isEmpty());
    }
    // The station's totals stay the station's.
    QVERIFY(panel.totalsText().startsWith(QStringLiteral("Passed: 13   Failed: 3")));
    // The next board on the bad slot: waiting, the last result in the corner, the mark kept.
    board.portGone(locations.at(2));
    board.portAppeared(port(locations.at(2), QString()));
    panel.flush();
    QCOMPARE(labelText(panel.tile(locations.at(2)), "state"), QStringLiteral("ready"));
    QCOMPARE(labelText(panel.tile(locations.at(2)), "previous"), QStringLiteral("last: FAILED"));
    QVERIFY(panel.tile(locations.at(2))->marked());
    board.runStarted(locations.at(2), -1);
    panel.flush();
    QCOMPARE(labelText(panel.tile(locations.at(2)), "previous"), QString());
}

void tst_StationWindow::gridFillsTheWindow_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QSize>("area");
    QTest::addColumn<QSize>("grid"); // columns, rows
    QTest::newRow("1") << 1 << QSize(1000, 600) << QSize(1, 1);
    QTest::newRow("2 side by side") << 2 << QSize(1600, 500) << QSize(2, 1);
    QTest::newRow("2 stacked") << 2 << QSize(600, 800) << QSize(1, 2);
    QTest::newRow("4") << 4 << QSize(1200, 600) << QSize(2, 2);
    QTest::newRow("9") << 9 << QSize(1200, 600) << QSize(3, 3);
    QTest::newRow("16") << 16 << QSize(1600, 900) << QSize(4, 4);
    QTest::newRow("32") << 32 << QSize(1600, 900) << QSize(6, 6);
}

void tst_StationWindow::gridFillsTheWindow()
{
    QFETCH(int, count);
    QFETCH(QSize, area);
    QFETCH(QSize, grid);
    QCOMPARE(TileGrid::gridFor(count, area.width(), area.height()), grid);

    TileGrid tiles;
    tiles.resize(area);
    tiles.show();
    for (int i = 0; i < count; ++i)
        tiles.add(QStringLiteral("/dev/ttyUSB%1").arg(i));
    const QVector<PortTile *> &all = tiles.tiles();
    QRect covered;
    for (int i = 0; i < all.size(); ++i) {
        const QRect cell = all.at(i)->geometry();
        QVERIFY(tiles.rect().contains(cell));
        for (int j = 0; j < i; ++j)
            QVERIFY(!cell.intersects(all.at(j)->geometry()));
        covered |= cell;
    }
    // The cells fill the width, and the rows the height.
    QVERIFY2(covered.width() >= area.width() - grid.width() * 2 && covered.height() >= area.height() - grid.height() * 2,
             qPrintable(QStringLiteral("%1x%2").arg(covered.width()).arg(covered.height())));
    // The text follows the cell: twice the window, larger text.
    const int small = all.first()->findChild<QLabel *>(QStringLiteral("step"))->font().pixelSize();
    tiles.resize(area * 2);
    const int large = all.first()->findChild<QLabel *>(QStringLiteral("step"))->font().pixelSize();
    QVERIFY2(large > small, qPrintable(QStringLiteral("%1 -> %2").arg(small).arg(large)));
}

void tst_StationWindow::portsOutsideTheSlotsApart()
{
    // The ports outside the slots sit in a strip below the jig's four tiles: the jig's cells make
    // room for the strip once, then stay however many come and go in it, and are back as they
    // were when the strip empties.
    TileGrid tiles;
    tiles.resize(1200, 700);
    tiles.show();
    tiles.setSlotCount(4);
    for (int i = 0; i < 4; ++i)
        tiles.add(QStringLiteral("/dev/serial/by-path/slot%1").arg(i));
    QVector<QRect> jig;
    for (const PortTile *tile : tiles.tiles())
        jig << tile->geometry();
    tiles.add(QStringLiteral("/dev/ttyUSB7"));
    QVector<QRect> withOne;
    for (int i = 0; i < 4; ++i)
        withOne << tiles.tiles().at(i)->geometry();
    tiles.add(QStringLiteral("/dev/ttyUSB8"));
    QVector<QRect> withTwo;
    for (int i = 0; i < 4; ++i)
        withTwo << tiles.tiles().at(i)->geometry();
    QCOMPARE(withTwo, withOne);
    int jigBottom = 0;
    for (const QRect &cell : withOne)
        jigBottom = qMax(jigBottom, cell.bottom());
    for (int i = 4; i < 6; ++i) {
        const QRect apart = tiles.tiles().at(i)->geometry();
        QVERIFY(apart.top() > jigBottom);
        QVERIFY(tiles.rect().contains(apart));
    }
    // Gone again: the jig as it was before.
    tiles.remove(QStringLiteral("/dev/ttyUSB7"));
    tiles.remove(QStringLiteral("/dev/ttyUSB8"));
    QVector<QRect> alone;
    for (const PortTile *tile : tiles.tiles())
        alone << tile->geometry();
    QCOMPARE(alone, jig);
}

void tst_StationWindow::refusedInputKeepStartDisabled_data()
{
    QTest::addColumn<QString>("field");  // the info label that shows the refusal
    QTest::addColumn<QString>("what");   // what is wrong
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("russian"); // the same refusal once the window is switched to Russian
    QTest::newRow("no loader") << "loaderInfo" << "loader" << "An error occured while reading the bootloader:  \"%1\""
                               << "Ошибка чтения файла загрузчика:  \"%1\"";
    QTest::newRow("bad program") << "programInfo" << "program" << "An error occured while reading the user-program:  \"%1\""
                                 << "Ошибка чтения файла программы:  \"%1\"";
    QTest::newRow("speed") << "speedInfo" << "speed" << "Wrong speed multiplier value:  3"
                           << "Некорректное значение умножителя частоты обмена:  3";
    QTest::newRow("serial address") << "serialInfo" << "serial"
                                    << "not a multiple of 4." << "не кратен 4.";
    QTest::newRow("record URL") << "recordInfo" << "record" << "a password does not belong in the URL"
                                << "пароль не пишут в URL";
    QTest::newRow("configuration") << "configurationInfo" << "configuration"
                                   << "Wrong value in the configuration file \"%1\""
                                   << "Некорректное значение в файле настроек \"%1\"";
}

void tst_StationWindow::refusedInputKeepStartDisabled()
{
    QFETCH(QString, field);
    QFETCH(QString, what);
    QFETCH(QString, message);
    QFETCH(QString, russian);

    QTemporaryDir work;
    StationWindow window;
    window.setSettings(settingsFor(work.path(), work.filePath(QStringLiteral("record.jsonl")), 8));
    SettingsPanel *settings = window.settingsPanel();
    // The check answers from its own thread.
    QTRY_VERIFY_WITH_TIMEOUT(window.startButton()->isEnabled(), 20000);
    QVERIFY(settings->loaderInfo().contains(QStringLiteral("256 bytes used, SHA-256 ")));
    QVERIFY(settings->programInfo().contains(QStringLiteral("8192 bytes used, SHA-256 ")));

    StationSettings wrong = settings->settings();
    QString path;
    // The machine's configuration, from a folder of the row's own while the window checks.
    const QByteArray home = qgetenv("XDG_CONFIG_HOME");
    const QByteArray dirs = qgetenv("XDG_CONFIG_DIRS");
    const auto restoreConfiguration = [&home, &dirs]() {
        qputenv("XDG_CONFIG_HOME", home);
        qputenv("XDG_CONFIG_DIRS", dirs);
    };
    if (what == QLatin1String("loader")) {
        path = work.filePath(QStringLiteral("missing.hex"));
        wrong.programmer.bootloaderPath = path;
    } else if (what == QLatin1String("program")) {
        path = work.filePath(QStringLiteral("bad.hex"));
        QVERIFY(TestFixture::writeFile(path, ":020000040800F2\n:0400000001020304F0\n:00000001FF\n"));
        wrong.programmer.programPath = path;
    } else if (what == QLatin1String("speed")) {
        wrong.programmer.speedMultiplier = 3;
    } else if (what == QLatin1String("record")) {
        wrong.recordPath = QStringLiteral("postgresql://line:secret@localhost/records");
    } else if (what == QLatin1String("configuration")) {
        path = work.filePath(QStringLiteral("config/velkora/velkora-programmer.conf"));
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(TestFixture::writeFile(path, "[link]\nread_ahead=0\n"));
        qputenv("XDG_CONFIG_HOME", work.filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_CONFIG_DIRS", work.filePath(QStringLiteral("config")).toLocal8Bit());
    } else {
        wrong.serialNumbers = true;
        wrong.serialAddress = 0x08000002;
        wrong.serialFirst = 1;
    }
    window.setSettings(wrong);
    const auto *label = settings->findChild<QLabel *>(field);
    QVERIFY(label);
    if (message.contains(QLatin1String("%1"))) {
        message = message.arg(path);
        russian = russian.arg(path);
    }
    QTRY_VERIFY2_WITH_TIMEOUT(label->text().contains(message), qPrintable(label->text()), 20000);
    QVERIFY(label->styleSheet().contains(QLatin1String("#b00000")));
    QVERIFY(!window.startButton()->isEnabled());
    QVERIFY(!window.start());
    QVERIFY(!window.isStationRunning());
    restoreConfiguration();

    // The language switched: the refusal is drawn again in it.
    window.setEnglish(false);
    QVERIFY2(label->text().contains(russian), qPrintable(label->text()));
    QVERIFY(label->styleSheet().contains(QLatin1String("#b00000")));
    QVERIFY(!window.startButton()->isEnabled());

    // Put right: Start comes back.
    window.setSettings(settingsFor(work.path(), work.filePath(QStringLiteral("record.jsonl")), 8));
    QTRY_VERIFY_WITH_TIMEOUT(window.startButton()->isEnabled(), 20000);
    QVERIFY(label->styleSheet().isEmpty());
}

void tst_StationWindow::startRefusalFollowsTheLanguage()
{
    // A record that cannot be opened is found at Start: the line is drawn again in the language
    // chosen afterwards.
    QTemporaryDir work;
    StationWindow window;
    window.setSettings(settingsFor(work.path(), work.path(), 8));
    QTRY_VERIFY_WITH_TIMEOUT(window.startButton()->isEnabled(), 20000);
    QVERIFY(!startAndWait(window));
    QCOMPARE(window.startMessage(),
             QStringLiteral("Cannot open the record file \"%1\" for appending: Is a directory.").arg(work.path()));
    window.setEnglish(false);
    QCOMPARE(window.startMessage(),
             QStringLiteral("Не удаётся открыть файл журнала \"%1\" для дописывания: Is a directory.").arg(work.path()));
    window.setEnglish(true);
    QVERIFY(window.startMessage().startsWith(QStringLiteral("Cannot open the record file")));
}

void tst_StationWindow::lastSessionSettings()
{
    QTemporaryDir work;
    StationSettings settings = settingsFor(work.filePath(QStringLiteral("ports")), work.filePath(QStringLiteral("r.jsonl")), 4);
    settings.portPatterns << QStringLiteral("/dev/ttyUSB*");
    settings.serialNumbers = true;
    settings.serialAddress = 0x0801FFFC;
    settings.serialFirst = 1000;
    settings.serialSeries = QStringLiteral("line-1");
    settings.programmer.options |= ProgrammerOptionsEnum::VerifyBootloader;
    {
        StationWindow first;
        first.setSettings(settings);
        first.saveSettings();
    }
    StationWindow next;
    next.loadSettings();
    const StationSettings loaded = next.settingsPanel()->settings();
    QCOMPARE(loaded.programmer.bootloaderPath, settings.programmer.bootloaderPath);
    QCOMPARE(loaded.programmer.programPath, settings.programmer.programPath);
    QCOMPARE(loaded.programmer.options, settings.programmer.options);
    QCOMPARE(loaded.programmer.speedMultiplier, 4);
    QCOMPARE(loaded.portPatterns, settings.portPatterns);
    QCOMPARE(loaded.recordPath, settings.recordPath);
    QCOMPARE(loaded.serialAddress, 0x0801FFFCu);
    QCOMPARE(loaded.serialFirst, 1000u);
    QCOMPARE(loaded.serialSeries, QStringLiteral("line-1"));
    QVERIFY(next.english());
    const auto *serialInfo = next.settingsPanel()->findChild<QLabel *>(QStringLiteral("serialInfo"));
    QTRY_COMPARE_WITH_TIMEOUT(serialInfo->text(), QStringLiteral("Next number: 1000"), 20000);
}

// A job saved from the window, then spoilt as a job can be on the disk: refused when it is opened
// (with a dialog) or at Start (its files), never a board touched.
void tst_StationWindow::jobs_data()
{
    QTest::addColumn<JobFault>("fault");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("refusal"); // @job, @dir; empty: a board is programmed
    QTest::newRow("good") << JobFault::None << true << QString();
    QTest::newRow("missing program") << JobFault::MissingProgram << true
                                     << QStringLiteral("The program @dir/program.hex of the job @job cannot be read.");
    QTest::newRow("changed program") << JobFault::ChangedProgram << true
                                     << QStringLiteral("The program @dir/program.hex has SHA-256 @now, the job @job expects @then.");
    QTest::newRow("wrong digest") << JobFault::WrongDigest << true
                                  << QStringLiteral("The program @dir/program.hex has SHA-256 @then, the job @job expects 000000000000.");
    QTest::newRow("unknown version") << JobFault::UnknownVersion << false
                                     << QStringLiteral("The job file @job is refused: version 7 is unknown (this station reads version 1).");
    QTest::newRow("truncated") << JobFault::Truncated << false
                               << QStringLiteral("The job file @job is refused: not JSON (unterminated object at byte @end).");
}

void tst_StationWindow::jobs()
{
    QFETCH(JobFault, fault);
    QFETCH(bool, opens);
    QFETCH(QString, refusal);
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QString record = work.filePath(QStringLiteral("record.jsonl"));
    const QString folder = work.filePath(QStringLiteral("product"));
    QVERIFY(QDir().mkpath(folder));
    const QString loader = QDir(folder).filePath(QStringLiteral("loader.hex"));
    const QString programFile = QDir(folder).filePath(QStringLiteral("program.hex"));
    QVERIFY(QFile::copy(loaderPath, loader) && QFile::copy(programPath, programFile));
    const QString job = QDir(folder).filePath(QStringLiteral("thermostat.velkora-job"));
    const QString then = fileSha256(programFile).left(12);

    // The engineer's window saves the job.
    {
        StationWindow engineer;
        StationSettings settings = settingsFor(ports, record, 8);
        settings.programmer.bootloaderPath = loader;
        settings.programmer.programPath = programFile;
        settings.skipErasedBlocks = true;
        settings.job.name = QStringLiteral("Thermostat rev C");
        settings.job.product = QStringLiteral("controller board, 4 per jig");
        settings.bell = false;
        // Keys the panel has no field for: kept through the window's save and its Start.
        BoardDataField made;
        RunMessage what;
        QVERIFY(BoardDataField::fromJson(QJsonObject {{QStringLiteral("name"), QStringLiteral("made")},
                                                      {QStringLiteral("kind"), QStringLiteral("time")},
                                                      {QStringLiteral("address"), QStringLiteral("0x0801F000")},
                                                      {QStringLiteral("size"), 4}},
                                         &made, &what));
        settings.dataFields = {made};
        engineer.setSettings(settings);
        QVERIFY(engineer.saveJob(job));
        QVERIFY(engineer.operatorMode());
    }
    QFile file(job);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    // Beside the job: paths relative to it.
    QCOMPARE(json.value(QStringLiteral("program")).toObject().value(QStringLiteral("path")).toString(),
             QStringLiteral("program.hex"));
    QCOMPARE(json.value(QStringLiteral("skip_erased_blocks")).toBool(), true);
    QCOMPARE(json.value(QStringLiteral("bell")), QJsonValue(false));
    QCOMPARE(json.value(QStringLiteral("data")).toArray().size(), 1);
    QByteArray bytes = QJsonDocument(json).toJson();
    switch (fault) {
    case JobFault::MissingProgram:
        QVERIFY(QFile::remove(programFile));
        break;
    case JobFault::ChangedProgram:
        QVERIFY(IntelHexWriter::writeImage(programFile, FlashBase, TestFixture::pattern(1024, 3)));
        break;
    case JobFault::WrongDigest: {
        QJsonObject program = json.value(QStringLiteral("program")).toObject();
        program.insert(QStringLiteral("sha256"), QString(64, QLatin1Char('0')));
        json.insert(QStringLiteral("program"), program);
        bytes = QJsonDocument(json).toJson();
        break;
    }
    case JobFault::UnknownVersion:
        json.insert(QStringLiteral("velkora_job"), 7);
        bytes = QJsonDocument(json).toJson();
        break;
    case JobFault::Truncated:
        bytes.truncate(bytes.indexOf("\"name\""));
        break;
    case JobFault::None:
        break;
    }
    if (fault != JobFault::None && fault != JobFault::MissingProgram && fault != JobFault::ChangedProgram)
        QVERIFY(TestFixture::writeFile(job, bytes));
    const QString expected = QString(refusal)
                                 .replace(QStringLiteral("@job"), job)
                                 .replace(QStringLiteral("@dir"), folder)
                                 .replace(QStringLiteral("@now"), fileSha256(programFile).left(12))
                                 .replace(QStringLiteral("@then"), then)
                                 .replace(QStringLiteral("@end"), QString::number(bytes.size()));

    std::unique_ptr<BoardProcess> board = plugIn(ports, QStringLiteral("J1"));
    QVERIFY(board);
    StationWindow window;
    window.setEnglish(true);
    QStringList dialogs;
    window.setNotify([&dialogs](const QString &text) { dialogs << text; });
    window.show();
    QSignalSpy opened(&window, &StationWindow::jobOpened);
    QCOMPARE(window.openJob(job), opens);
    if (!opens) {
        QCOMPARE(dialogs, QStringList {expected});
        QCOMPARE(window.startMessage(), expected);
        QVERIFY(!window.operatorMode());
        QVERIFY(board->stop());
        QCOMPARE(board->commandLog(), QStringList());
        return;
    }
    // The files are compared with the pins off this thread; Start waits for it.
    QVERIFY(!window.startButton()->isEnabled());
    QVERIFY(opened.wait(60000));
    if (!expected.isEmpty()) {
        // Refused on opening, with both digests and what to do; the job is not taken.
        const QString told = expected
            + QStringLiteral(" The files differ from the job's: call the line engineer (the job is saved again with these "
                             "files, or the job's files are put back).");
        QCOMPARE(opened.first().first().toBool(), false);
        QCOMPARE(dialogs, QStringList {told});
        QCOMPARE(window.startMessage(), told);
        QVERIFY(!window.operatorMode());
        QVERIFY(!window.start());
        QVERIFY(board->stop());
        QCOMPARE(board->commandLog(), QStringList());
        QVERIFY(!QFile::exists(record));
        return;
    }
    QCOMPARE(opened.first().first().toBool(), true);
    // The record under the tiles is the job's before Start, not the last session's.
    QCOMPARE(window.stationPanel()->recordText(), QStringLiteral("Record: %1").arg(record));
    // The operator sees what is programmed and can change none of it, not even from View > Settings.
    QVERIFY(window.operatorMode());
    QCOMPARE(window.jobHeader(), QStringLiteral("Job: Thermostat rev C\ncontroller board, 4 per jig"));
    QVERIFY(!window.settingsPanel()->isVisibleTo(&window));
    QCOMPARE(editableFields(window.settingsPanel()), QStringList());
    QAction *showSettings = nullptr;
    for (QAction *action : window.findChildren<QAction *>()) {
        if (action->text() == QLatin1String("Settings"))
            showSettings = action;
    }
    QVERIFY(showSettings);
    showSettings->setChecked(true);
    QVERIFY(window.settingsPanel()->isVisibleTo(&window));
    QCOMPARE(editableFields(window.settingsPanel()), QStringList());
    QVERIFY(window.settingsPanel()->findChild<QCheckBox *>(QStringLiteral("skipErasedBlocks"))->isChecked());
    // The job keeps the bell quiet, and the operator cannot ring it.
    auto *bell = window.findChild<QAction *>(QStringLiteral("bell"));
    QVERIFY(bell && !bell->isChecked() && !bell->isEnabled());

    QSignalSpy finished(&window, &StationWindow::stationFinished);
    QVERIFY2(window.start(), qPrintable(window.startMessage()));
    // The station runs on this thread's events.
    QTRY_COMPARE_WITH_TIMEOUT(StationProcess::recordLines(record).size(), 1, 120000);
    window.stop();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 120000);
    const QList<QJsonObject> records = StationProcess::recordLines(record);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().value(QStringLiteral("result")).toString(), QStringLiteral("passed"));
    QVERIFY(records.first().value(QStringLiteral("data")).toObject().contains(QStringLiteral("made")));
    const QJsonObject recorded = records.first().value(QStringLiteral("job")).toObject();
    QCOMPARE(recorded.value(QStringLiteral("name")).toString(), QStringLiteral("Thermostat rev C"));
    QCOMPARE(recorded.value(QStringLiteral("sha256")).toString(), fileSha256(job));
    // Still the operator's after the shift.
    QCOMPARE(editableFields(window.settingsPanel()), QStringList());
}

// Edit job asks first (no password is set here: the confirmation); once unlocked, the job is not used until it is saved again, with the
// digests of the files as they are then.
void tst_StationWindow::editJobAndSaveAgain()
{
    QTemporaryDir work;
    const QString loader = work.filePath(QStringLiteral("loader.hex"));
    const QString programFile = work.filePath(QStringLiteral("program.hex"));
    QVERIFY(QFile::copy(loaderPath, loader) && QFile::copy(programPath, programFile));
    const QString job = work.filePath(QStringLiteral("a.velkora-job"));
    StationWindow window;
    StationSettings settings = settingsFor(work.filePath(QStringLiteral("ports")), work.filePath(QStringLiteral("r.jsonl")), 8);
    settings.programmer.bootloaderPath = loader;
    settings.programmer.programPath = programFile;
    settings.job.name = QStringLiteral("A");
    window.setSettings(settings);
    QVERIFY(window.saveJob(job));
    window.show();
    QVERIFY(window.operatorMode());

    QStringList questions;
    bool answer = false;
    window.setConfirm([&](const QString &question) {
        questions << question;
        return answer;
    });
    QVERIFY(!window.editJob());
    QCOMPARE(questions.size(), 1);
    QVERIFY(window.operatorMode());
    QCOMPARE(editableFields(window.settingsPanel()), QStringList());
    answer = true;
    QVERIFY(window.editJob());
    QVERIFY(!window.operatorMode());
    QVERIFY(editableFields(window.settingsPanel()).contains(QStringLiteral("program")));
    QCOMPARE(window.jobHeader(), QString());

    // A new program, saved: the job holds its digest and is the operator's again.
    QVERIFY(IntelHexWriter::writeImage(programFile, FlashBase, TestFixture::pattern(2048, 9)));
    QVERIFY(window.saveJob(job));
    QVERIFY(window.operatorMode());
    QFile file(job);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(json.value(QStringLiteral("program")).toObject().value(QStringLiteral("sha256")).toString(),
             fileSha256(programFile));
    QVERIFY(!QFile::exists(job + QStringLiteral(".tmp")));
}

void tst_StationWindow::tileColoursContrast_data()
{
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("text");
    const QVector<QPair<const char *, QColor>> tiles {
        {"waiting", PortTile::colour(PortRow::Phase::Waiting)},
        {"running", PortTile::colour(PortRow::Phase::Running)},
        {"number waiting", PortTile::colour(PortRow::Phase::NumberWaiting)},
        {"passed", PortTile::colour(RunResult::Passed)},
        {"failed", PortTile::colour(RunResult::Failed)},
        {"held", PortTile::colour(RunResult::PortHeld)},
        {"interrupted", PortTile::colour(RunResult::Interrupted)},
        {"flashing", PortTile::flashColour()}};
    for (const auto &tile : tiles) {
        QTest::addRow("%s, text", tile.first) << tile.second << PortTile::textColour();
        QTest::addRow("%s, mark", tile.first) << tile.second << PortTile::markColour();
    }
}

void tst_StationWindow::tileColoursContrast()
{
    QFETCH(QColor, background);
    QFETCH(QColor, text);
    const double ratio = contrast(background, text);
    QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3:1").arg(text.name(), background.name()).arg(ratio, 0, 'f', 2)));
}

void tst_StationWindow::failedTileFlashes()
{
    // A run seen going that fails: the tile flashes a few seconds, then keeps the failed colour. A
    // slot already failed when the window first draws it does not flash.
    StationBoard board;
    StationPanel panel(&board);
    panel.setBell(false);
    panel.resize(800, 500);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    board.stationStarted();
    board.portAppeared(port(QStringLiteral("/dev/ttyUSB0"), QString()));
    board.runStarted(QStringLiteral("/dev/ttyUSB0"), -1);
    panel.flush();
    PortTile *tile = panel.tile(QStringLiteral("/dev/ttyUSB0"));
    QVERIFY(tile && !tile->flashing());
    board.runEnded(QStringLiteral("/dev/ttyUSB0"), RunResult::Failed, RunStep::LoadProgram, {}, 1000);
    panel.flush();
    QVERIFY(tile->flashing());
    QSet<QRgb> seen;
    QTRY_VERIFY_WITH_TIMEOUT((seen.insert(tileColour(tile).rgb()), seen.size() >= 2), 2000);
    QVERIFY(seen.contains(PortTile::flashColour().rgb()));
    QTRY_VERIFY_WITH_TIMEOUT(!tile->flashing(), PortTile::FlashMs + 5000);
    QCOMPARE(tileColour(tile), PortTile::colour(RunResult::Failed));

    StationBoard later;
    later.stationStarted();
    later.portAppeared(port(QStringLiteral("/dev/ttyUSB1"), QString()));
    later.runStarted(QStringLiteral("/dev/ttyUSB1"), -1);
    later.runEnded(QStringLiteral("/dev/ttyUSB1"), RunResult::Failed, RunStep::LoadProgram, {}, 1000);
    StationPanel opened(&later);
    opened.flush();
    QVERIFY(!opened.tile(QStringLiteral("/dev/ttyUSB1"))->flashing());
}

void tst_StationWindow::editJobAsksThePassword_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("unlocks");
    QTest::newRow("wrong") << "line-6" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("right") << "line-7" << true;
}

void tst_StationWindow::editJobAsksThePassword()
{
    QFETCH(QString, typed);
    QFETCH(bool, unlocks);
    QTemporaryDir work;
    const QString machine = work.filePath(QStringLiteral("etc/velkora/station-gui.conf"));
    QString error;
    QVERIFY2(EngineerPassword::make(QStringLiteral("line-7")).write(machine, &error), qPrintable(error));
    // The file holds the salted key, never the password.
    QFile file(machine);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray kept = file.readAll();
    QVERIFY2(kept.contains("pbkdf2-sha256$120000$") && !kept.contains("line-7"), kept.constData());
    const QByteArray before = qgetenv(EngineerPassword::EnvironmentVariable);
    qputenv(EngineerPassword::EnvironmentVariable, machine.toLocal8Bit());

    StationWindow window;
    window.setEnglish(true);
    StationSettings settings = settingsFor(work.filePath(QStringLiteral("ports")), work.filePath(QStringLiteral("r.jsonl")), 8);
    settings.job.name = QStringLiteral("A");
    window.setSettings(settings);
    QVERIFY(window.saveJob(work.filePath(QStringLiteral("a.velkora-job"))));
    window.show();
    QVERIFY(window.operatorMode());
    int confirmations = 0;
    window.setConfirm([&confirmations](const QString &) { return ++confirmations, true; });
    QStringList told;
    window.setNotify([&told](const QString &text) { told << text; });
    answerPasswordDialog(typed);
    QCOMPARE(window.editJob(), unlocks);
    qputenv(EngineerPassword::EnvironmentVariable, before);
    // With a password set, a Yes is no way around it.
    QCOMPARE(confirmations, 0);
    QCOMPARE(window.operatorMode(), !unlocks);
    QCOMPARE(told, unlocks ? QStringList() : QStringList {QStringLiteral("The password is wrong: the job stays locked.")});
    QCOMPARE(editableFields(window.settingsPanel()).contains(QStringLiteral("program")), unlocks);
    if (unlocks)
        return;
    // Station > Open job asks the same before any file is chosen.
    qputenv(EngineerPassword::EnvironmentVariable, machine.toLocal8Bit());
    told.clear();
    answerPasswordDialog(typed);
    window.findChild<QAction *>(QStringLiteral("openJob"))->trigger();
    qputenv(EngineerPassword::EnvironmentVariable, before);
    QCOMPARE(told, QStringList {QStringLiteral("The password is wrong: the job stays locked.")});
    QVERIFY(window.operatorMode());
    QCOMPARE(confirmations, 0);
}

void tst_StationWindow::firstRun()
{
    // No settings at all: the window asks for the files, says what Start needs and what it watches.
    {
        QSettings store;
        store.clear();
        store.sync();
    }
    StationWindow window;
    window.loadSettings();
    window.setEnglish(true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    SettingsPanel *settings = window.settingsPanel();
    QTRY_VERIFY_WITH_TIMEOUT(!settings->isChecking(), 20000);
    QCOMPARE(settings->loaderInfo(), QStringLiteral("Choose the loader's HEX file (the RAM loader the boards start with)."));
    QCOMPARE(settings->programInfo(), QStringLiteral("Choose the program's HEX file (what the boards are programmed with)."));
    QVERIFY(!window.startButton()->isEnabled());
    QCOMPARE(window.startMessage(),
             QStringLiteral("Start needs: the loader file (Files > Loader); the program file (Files > Program)."));
    QCOMPARE(window.stationPanel()->emptyText(),
             QStringLiteral("Watching every port with USB product identifier 0xEA60: no board is seen. Plug a board in, "
                            "or check Ports in the settings."));
    QCOMPARE(window.stationPanel()->bannerText(), QStringLiteral("Stopped \u2014 F5 starts"));
    // The speed is one the programmer takes.
    auto *speed = settings->findChild<QComboBox *>(QStringLiteral("speed"));
    QVERIFY(speed);
    for (int i = 0; i < speed->count(); ++i)
        QVERIFY2(LineRate::isValidSpeedMultiplier(speed->itemData(i).toInt()), qPrintable(speed->itemText(i)));
    QVERIFY(speed->count() > 2);
    window.setEnglish(false);
    QCOMPARE(window.startMessage(),
             QStringLiteral("Для Старта нужно: файл загрузчика (Файлы > Загрузчик); файл программы (Файлы > Программа)."));
}

void tst_StationWindow::logFollowsTheNewestLine()
{
    StationBoard board;
    LogPane pane(&board);
    pane.setEnglish(true);
    pane.resize(600, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    const auto write = [&board](int from, int count) {
        for (int i = from; i < from + count; ++i)
            emit board.logged(LogLine::ofStation(RunMessage(QStringLiteral("line %1").arg(i), QStringLiteral("строка %1").arg(i))));
    };
    QScrollBar *bar = pane.verticalScrollBar();
    write(0, 100);
    pane.flushLines();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    write(100, 50);
    pane.flushLines();
    QCOMPARE(bar->value(), bar->maximum());
    // Scrolled up to read: it stays there while lines come.
    bar->setValue(10);
    write(150, 50);
    pane.flushLines();
    QCOMPARE(bar->value(), 10);
    // Back at the end: it follows again.
    bar->setValue(bar->maximum());
    write(200, 10);
    pane.flushLines();
    QCOMPARE(bar->value(), bar->maximum());
}

std::unique_ptr<BoardProcess> tst_StationWindow::plugIn(const QString &folder, const QString &serial,
                                                       const QStringList &more)
{
    const QStringList arguments = QStringList {QStringLiteral("--pace"), QStringLiteral("--once"), QStringLiteral("--link"),
                                               QDir(folder).filePath(QStringLiteral("usb-Velkora_Board_%1-if00-port0").arg(serial))}
        + more;
    std::unique_ptr<BoardProcess> board(new BoardProcess(QStringLiteral(VELKORA_BOARD_EXE), arguments));
    if (!board->start())
        return nullptr;
    return board;
}

StationSettings tst_StationWindow::settingsFor(const QString &ports, const QString &record, int speed) const
{
    StationSettings settings;
    settings.programmer.english = true;
    settings.programmer.bootloaderPath = loaderPath;
    settings.programmer.programPath = programPath;
    settings.programmer.speedMultiplier = speed;
    settings.programmer.options = ProgrammerOptionsEnum::Erase | ProgrammerOptionsEnum::Load
        | ProgrammerOptionsEnum::VerifyProgram | ProgrammerOptionsEnum::Run;
    settings.portPatterns = QStringList {ports};
    settings.recordPath = record;
    return settings;
}

void tst_StationWindow::stopLetsRunsFinish_data()
{
    QTest::addColumn<QString>("recordName"); // in the work folder; "sqlite:" names a database
    QTest::newRow("JSON Lines") << "record.jsonl";
    QTest::newRow("SQLite") << "sqlite:runs.db";
}

void tst_StationWindow::stopLetsRunsFinish()
{
    QFETCH(QString, recordName);
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const bool database = recordName.startsWith(QLatin1String("sqlite:"));
    const QString record = database ? QStringLiteral("sqlite:") + work.filePath(recordName.mid(7)) : work.filePath(recordName);
    StationWindow window;
    window.setSettings(settingsFor(ports, record, 8));
    QSignalSpy finished(&window, &StationWindow::stationFinished);
    QVERIFY(window.start());
    QVERIFY(!window.startButton()->isEnabled());
    QVERIFY(!window.settingsPanel()->findChild<QWidget *>(QStringLiteral("loader"))->isEnabled());
    std::vector<std::unique_ptr<BoardProcess>> boards;
    for (const char *serial : {"A1", "A2"}) {
        boards.push_back(plugIn(ports, QString::fromLatin1(serial)));
        QVERIFY(boards.back());
    }
    QTRY_COMPARE_WITH_TIMEOUT(window.stationPanel()->grid()->tiles().size(), 2, 20000);
    for (PortTile *tile : window.stationPanel()->grid()->tiles())
        QTRY_COMPARE_WITH_TIMEOUT(tile->phase(), PortRow::Phase::Running, 20000);

    window.stop();
    QCOMPARE(window.stopButton()->text(), QStringLiteral("End the runs now"));
    window.stationPanel()->flush();
    QVERIFY(window.stationPanel()->messageText().startsWith(QStringLiteral("Stopping")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 120000);
    QCOMPARE(finished.first().first().toInt(), 0);
    for (PortTile *tile : window.stationPanel()->grid()->tiles())
        QVERIFY(tile->endedWith(RunResult::Passed));
    QCOMPARE(window.stationPanel()->totalsText().left(29), QStringLiteral("Passed: 2   Failed: 0   Yield"));
    QVERIFY2(window.stationPanel()->recordText().startsWith(QStringLiteral("Record: ")), qPrintable(window.stationPanel()->recordText()));
    if (database) {
        QVERIFY(QFileInfo(work.filePath(recordName.mid(7))).size() > 0);
    } else {
        const QList<QJsonObject> records = StationProcess::recordLines(record);
        QCOMPARE(records.size(), 2);
        for (const QJsonObject &entry : records)
            QCOMPARE(entry.value(QStringLiteral("result")).toString(), QStringLiteral("passed"));
    }
    // Settings free again, and the log holds the station's lines.
    QVERIFY(window.startButton()->isEnabled());
    QVERIFY(window.settingsPanel()->findChild<QWidget *>(QStringLiteral("loader"))->isEnabled());
    QVERIFY(window.logPane()->isHidden());
    window.logPane()->flushLines();
    QVERIFY(window.logPane()->toPlainText().contains(QStringLiteral("passed in")));
}

void tst_StationWindow::stopAgainAndClosing_data()
{
    QTest::addColumn<bool>("closing");
    QTest::newRow("Stop, Stop again") << false;
    QTest::newRow("closing while boards run") << true;
}

void tst_StationWindow::stopAgainAndClosing()
{
    QFETCH(bool, closing);
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QString record = work.filePath(QStringLiteral("record.jsonl"));
    // At the first rate, so that the runs are still going when the window ends them.
    StationWindow window;
    window.setSettings(settingsFor(ports, record, 0));
    window.show();
    QSignalSpy interrupted(&window, &StationWindow::interrupted);
    QVERIFY(window.start());
    std::vector<std::unique_ptr<BoardProcess>> boards;
    for (const char *serial : {"B1", "B2"}) {
        boards.push_back(plugIn(ports, QString::fromLatin1(serial)));
        QVERIFY(boards.back());
    }
    QTRY_COMPARE_WITH_TIMEOUT(window.stationPanel()->grid()->tiles().size(), 2, 20000);
    for (PortTile *tile : window.stationPanel()->grid()->tiles())
        QTRY_COMPARE_WITH_TIMEOUT(tile->phase(), PortRow::Phase::Running, 20000);

    if (closing) {
        QStringList asked;
        bool answer = false;
        window.setConfirm([&](const QString &question) {
            asked << question;
            return answer;
        });
        // "No": the window stays and the runs go on.
        QVERIFY(!window.close());
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked.first().contains(QStringLiteral("End their runs now")));
        QVERIFY(window.isVisible());
        QCOMPARE(interrupted.size(), 0);
        answer = true;
        QVERIFY(window.close());
    } else {
        // The second Stop asks first, as closing does: "No" lets the runs go on.
        QStringList asked;
        bool answer = false;
        window.setConfirm([&](const QString &question) {
            asked << question;
            return answer;
        });
        window.stop();
        QCOMPARE(interrupted.size(), 0);
        window.stop();
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked.first().contains(QStringLiteral("End their runs now")));
        QCOMPARE(interrupted.size(), 0);
        answer = true;
        window.stop();
    }
    QCOMPARE(interrupted.size(), 1);
    window.stationPanel()->flush();
    for (PortTile *tile : window.stationPanel()->grid()->tiles()) {
        QVERIFY(tile->endedWith(RunResult::Interrupted));
        QCOMPARE(labelText(tile, "state"), QStringLiteral("INTERRUPTED"));
    }
    QVERIFY(!window.stopButton()->isEnabled());
    const QList<QJsonObject> records = StationProcess::recordLines(record);
    QCOMPARE(records.size(), 2);
    for (const QJsonObject &entry : records)
        QCOMPARE(entry.value(QStringLiteral("result")).toString(), QStringLiteral("interrupted"));
}

void tst_StationWindow::respondsWhileTheSeriesIsLocked()
{
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    PostgresServer server;
    QString error;
    QVERIFY2(server.create(&error), qPrintable(error));
    QTemporaryDir work;
    qputenv("XDG_STATE_HOME", QFile::encodeName(work.filePath(QStringLiteral("state"))));
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    // A bound that ends the wait in the end even where the window would wait for the lock.
    StationSettings settings = settingsFor(ports, server.socketUrl() + QStringLiteral("?lock_timeout=30s"), 8);
    settings.serialNumbers = true;
    settings.serialAddress = FlashBase + 8 * 1024;
    settings.serialFirst = 1;
    StationWindow window;
    window.setSettings(settings);
    window.show();
    QSignalSpy finished(&window, &StationWindow::stationFinished);
    // The schema is made by the open, before the series can be locked.
    QVERIFY(startAndWait(window));
    SeriesLock lock(server, server.database());
    QVERIFY(lock.hold(QStringLiteral("default"), 300));
    std::unique_ptr<BoardProcess> board = plugIn(ports, QStringLiteral("W1"));
    QVERIFY(board);

    // The window's event loop turns while the station's number waits for the lock.
    int turnsWhileWaiting = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&] { turnsWhileWaiting += lock.someoneWaits() ? 1 : 0; });
    tick.start(20);
    QTRY_VERIFY_WITH_TIMEOUT(turnsWhileWaiting >= 10, 60000);
    QVERIFY(lock.someoneWaits());
    // And Stop is taken: the station ends while the lock is still held.
    window.stop();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    QVERIFY(lock.isHeld());
    lock.release();
    QVERIFY(board->stop());
    QCOMPARE(board->commandLog(), QStringList());
    qunsetenv("XDG_STATE_HOME");
}

void tst_StationWindow::startWhileTheSchemaIsLocked_data()
{
    QTest::addColumn<bool>("closing"); // the window closed instead of Stop
    QTest::newRow("Stop") << false;
    QTest::newRow("closing the window") << true;
}

// Another session holds the schema's lock (a station migrating the record): the window draws and
// takes Stop while the record opens, and Stop starts nothing, then or once the lock goes.
void tst_StationWindow::startWhileTheSchemaIsLocked()
{
    QFETCH(bool, closing);
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    PostgresServer server;
    QString error;
    QVERIFY2(server.create(&error), qPrintable(error));
    const QString holderName = QStringLiteral("schema-lock-holder");
    const auto closeHolder = qScopeGuard([&holderName] {
        QSqlDatabase::database(holderName, false).close();
        QSqlDatabase::removeDatabase(holderName);
    });
    {
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), holderName);
        holder.setHostName(server.socketFolder());
        holder.setPort(server.port());
        holder.setUserName(server.user());
        holder.setDatabaseName(server.database());
        QVERIFY2(holder.open(), qPrintable(holder.lastError().text()));
        QSqlQuery lock(holder);
        QVERIFY(holder.transaction());
        QVERIFY2(lock.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(RecordSchema::SchemaLockKey)),
                 qPrintable(lock.lastError().text()));
    }
    // Watches for a session waiting on a lock (the series' own lock is not taken).
    SeriesLock watcher(server, server.database());
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    // A bound that ends the open let go in the end, should the lock never go.
    const QString record = server.socketUrl() + QStringLiteral("?lock_timeout=60s");
    StationWindow window;
    window.setSettings(settingsFor(ports, record, 8));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(window.startButton()->isEnabled(), 20000);
    const QString before = window.startMessage();
    QSignalSpy answered(&window, &StationWindow::startAnswered);
    QSignalSpy closed(&window, &StationWindow::closed);
    QVERIFY(window.start());

    // The open waits for the lock; the window's event loop turns and draws meanwhile.
    QVERIFY(window.isOpening());
    QCOMPARE(window.startMessage(), QStringLiteral("Opening the record \"%1\"...").arg(record));
    QVERIFY(!window.startButton()->isEnabled());
    QVERIFY(window.stopButton()->isEnabled());
    QVERIFY(!window.settingsPanel()->findChild<QWidget *>(QStringLiteral("loader"))->isEnabled());
    int turnsWhileWaiting = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&] { turnsWhileWaiting += watcher.someoneWaits() ? 1 : 0; });
    tick.start(20);
    QTRY_VERIFY_WITH_TIMEOUT(turnsWhileWaiting >= 10, 60000);
    QVERIFY(!window.grab().isNull());
    window.setEnglish(false);
    QCOMPARE(window.startMessage(), QStringLiteral("Открывается журнал \"%1\"...").arg(record));
    window.setEnglish(true);
    QVERIFY(watcher.someoneWaits());
    QCOMPARE(answered.size(), 0);

    // Stop, or closing, lets the open go at once: the window is as it was before Start.
    if (closing) {
        QVERIFY(window.close());
        QCOMPARE(closed.size(), 1);
    } else {
        QTest::mouseClick(window.stopButton(), Qt::LeftButton);
    }
    QVERIFY(!window.isOpening());
    QVERIFY(!window.isStationRunning());
    QCOMPARE(window.startMessage(), before);
    QVERIFY(window.startButton()->isEnabled());
    QVERIFY(!window.stopButton()->isEnabled());
    QVERIFY(window.settingsPanel()->findChild<QWidget *>(QStringLiteral("loader"))->isEnabled());

    // The lock goes: the open let go ends by itself, and nothing starts.
    QSqlDatabase::database(holderName, false).rollback();
    QTRY_VERIFY_WITH_TIMEOUT(!watcher.someoneWaits(), 60000);
    QTest::qWait(1000);
    QCOMPARE(answered.size(), 0);
    QVERIFY(!window.isStationRunning());
    QCOMPARE(window.startMessage(), before);
}

void tst_StationWindow::controllerAlone_data()
{
    QTest::addColumn<QString>("path"); // the outcome the row drives
    QTest::newRow("refused") << "refused";
    QTest::newRow("cancelled") << "cancelled";
    QTest::newRow("ready, then stopped") << "ready";
}

// The station's life without a window: Start's answer, the open let go, Stop.
void tst_StationWindow::controllerAlone()
{
    QFETCH(QString, path);
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const bool refused = path == QLatin1String("refused");
    // A folder in the record's place is found by the open.
    const QString record = refused ? work.path() : work.filePath(QStringLiteral("record.jsonl"));
    StationBoard board;
    StationController controller(&board);
    controller.setEnglish(true);
    QSignalSpy answered(&controller, &StationController::startAnswered);
    QSignalSpy finished(&controller, &StationController::stationFinished);
    QVERIFY(controller.start(settingsFor(ports, record, 8)));
    QCOMPARE(controller.state(), StationController::State::Opening);
    QVERIFY(!controller.start(settingsFor(ports, record, 8)));
    QCOMPARE(controller.startLines().size(), 1);
    QCOMPARE(controller.startLines().first().text(true), QStringLiteral("Opening the record \"%1\"...").arg(record));

    if (refused) {
        QVERIFY(answered.wait(60000));
        QCOMPARE(answered.first().first().toBool(), false);
        QCOMPARE(controller.state(), StationController::State::Idle);
        QVERIFY(controller.startError());
        QCOMPARE(controller.startLines().size(), 1);
        QCOMPARE(controller.startLines().first().text(true),
                 QStringLiteral("Cannot open the record file \"%1\" for appending: Is a directory.").arg(record));
        return;
    }
    if (path == QLatin1String("cancelled")) {
        // Let go before its answer: none comes, though the open itself takes a moment only.
        controller.stop();
        QCOMPARE(controller.state(), StationController::State::Idle);
        QVERIFY(controller.startLines().isEmpty());
        QVERIFY(!answered.wait(1500));
        QCOMPARE(controller.state(), StationController::State::Idle);
        QVERIFY(!controller.isRunning());
        QVERIFY(!board.isStationActive());
        return;
    }
    QVERIFY(answered.wait(60000));
    QCOMPARE(answered.first().first().toBool(), true);
    QCOMPARE(controller.state(), StationController::State::Running);
    QVERIFY(controller.isRunning());
    QVERIFY(!controller.startError());
    QCOMPARE(controller.recordPlace(), record);
    QVERIFY(board.isStationActive());
    controller.stop();
    QVERIFY(controller.isStopping());
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toInt(), 0);
    QCOMPARE(controller.state(), StationController::State::Idle);
    QVERIFY(!controller.isRunning());
    QVERIFY(!board.isStationActive());
}

// The record's serial state on a pipe whose writer comes only when the test says so: a check on
// the drawing thread would hold the window until then.
void tst_StationWindow::checkOffTheDrawingThread()
{
    QTemporaryDir work;
    const QString record = work.filePath(QStringLiteral("record.jsonl"));
    const QByteArray state = QFile::encodeName(record + QStringLiteral(".serial"));
    QVERIFY(::mkfifo(state.constData(), 0600) == 0);
    std::promise<void> go;
    std::future<void> goSaid = go.get_future();
    bool goSent = false;
    std::thread writer([&state, &goSaid] {
        goSaid.wait_for(std::chrono::seconds(10));
        // The pipe opens for writing once a reader has it open (bounded: the reader may be gone).
        for (int i = 0; i < 200; ++i) {
            const int fd = ::open(state.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                const QByteArray content("{\"next\": 4242}\n");
                const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
                ::close(fd);
                if (written)
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // The writer let go and waited for however the test ends.
    const auto joinWriter = qScopeGuard([&] {
        if (!goSent)
            go.set_value();
        writer.join();
    });
    StationSettings settings = settingsFor(work.path(), record, 8);
    settings.serialNumbers = true;
    settings.serialAddress = FlashBase + 8 * 1024;
    settings.serialFirst = 1;
    StationWindow window;
    QElapsedTimer elapsed;
    elapsed.start();
    window.setSettings(settings);
    int turns = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&turns] { ++turns; });
    tick.start(10);
    QTRY_VERIFY_WITH_TIMEOUT(turns >= 10, 5000);
    // The window was never held for the state, which the check still waits for.
    QVERIFY2(elapsed.elapsed() < 1500, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY(window.settingsPanel()->isChecking());
    goSent = true;
    go.set_value();
    const auto *serialInfo = window.settingsPanel()->findChild<QLabel *>(QStringLiteral("serialInfo"));
    QTRY_COMPARE_WITH_TIMEOUT(serialInfo->text(), QStringLiteral("Next number: 4242"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(window.startButton()->isEnabled(), 20000);
}

void tst_StationWindow::shiftReport()
{
    // Station > Shift report: the record's runs of the last twelve hours (no Start yet) as a PDF,
    // written off the drawing thread, its figures those of the record; a record that cannot be read
    // gives its line and no file.
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty())
        QSKIP("pdftotext (poppler-utils) is not installed");
    QTemporaryDir work;
    const QString record = work.filePath(QStringLiteral("record.jsonl"));
    QByteArray lines;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const struct {
        int minutesAgo;
        const char *result;
    } runs[] = {{50, "passed"}, {40, "failed"}, {30, "passed"}, {60 * 30, "failed"}};
    for (const auto &made : runs) {
        RecordedRun run;
        run.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        run.host = QStringLiteral("line-1");
        run.version = QStringLiteral("1");
        run.portName = QStringLiteral("ttyUSB0");
        run.startedAt = now.addSecs(-60 * made.minutesAgo);
        run.endedAt = run.startedAt.addSecs(5);
        run.result = QLatin1String(made.result);
        if (run.result == QLatin1String("failed")) {
            run.failureStep = QStringLiteral("load");
            run.failureMessage = QStringLiteral("Error loading the main program!");
        }
        lines += run.toLine() + '\n';
    }
    QVERIFY(TestFixture::writeFile(record, lines));
    StationWindow window;
    window.setEnglish(true);
    window.setSettings(settingsFor(work.path(), record, 8));
    QSignalSpy written(&window, &StationWindow::shiftReportWritten);
    const QString pdf = work.filePath(QStringLiteral("shift.pdf"));
    QVERIFY(window.writeShiftReport(pdf));
    QTRY_COMPARE_WITH_TIMEOUT(written.size(), 1, 60000);
    QVERIFY2(written.at(0).at(0).toBool(), qPrintable(written.at(0).at(1).toString()));
    QProcess text;
    text.start(pdftotext, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QVERIFY(text.waitForFinished(30000));
    const QString page = QString::fromUtf8(text.readAllStandardOutput()).simplified();
    // Three runs of the shift, the one of yesterday left out: 2 passed, 1 failed.
    QVERIFY2(page.contains(QStringLiteral("3 2 1 0 66.7%")), qPrintable(page));

    const QString unreadable = work.filePath(QStringLiteral("folder.jsonl"));
    QVERIFY(QDir().mkpath(unreadable));
    window.setSettings(settingsFor(work.path(), unreadable, 8));
    const QString none = work.filePath(QStringLiteral("none.pdf"));
    QVERIFY(window.writeShiftReport(none));
    QTRY_COMPARE_WITH_TIMEOUT(written.size(), 2, 60000);
    QVERIFY(!written.at(1).at(0).toBool());
    QVERIFY(!written.at(1).at(1).toString().isEmpty());
    QVERIFY(!QFileInfo::exists(none));
}

QTEST_MAIN(tst_StationWindow)
#include "tst_stationwindow.moc"
