// velkora-station-gui on a real X server: an Xvfb of the test's own, on a display number the server
// picks (-displayfd). The window programs four virtual boards plugged in through --link (two good,
// one with a bad checksum, one pulled in the middle of the load); the test checks the record, each
// passed board's flash and the tiles as the window draws them, and keeps a picture of the window.
// Then the executable itself, with the station's command line and --once, programs one board, and
// opens in the desktop's language with no settings of its own. Esc leaves a running station alone.

#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>

#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gui/FittingLabel.h"
#include "gui/PortTile.h"
#include "gui/StationPanel.h"
#include "gui/StationWindow.h"
#include "gui/TileGrid.h"
#include "hex/IntelHexWriter.h"
#include "programmer/ProgrammerOptionsEnum.h"
#include "support/BoardProcess.h"
#include "support/StationProcess.h"
#include "support/TestFixture.h"
#include "support/TileTexts.h"
#include "support/XServer.h"
#include "view/PortRow.h"
#include "view/StationBoard.h"

namespace {

constexpr quint32 RamBase = 0x20000000;
constexpr quint32 FlashBase = 0x08000000;
// 0x20000 is 128 KiB, so the last four bytes of flash start at 0x0801FFFC, where settingsFor()
// puts the serial number.
constexpr int FlashSize = 0x20000;

// The link's file name, which is also how fourBoards() finds a board's line in the record. The
// tile shows the bare serial and keeps this full name for its tooltip.
QString boardName(const QString &serial)
{
    return QStringLiteral("usb-Velkora_Board_%1-if00-port0").arg(serial);
}

// Labels are found by object name. A missing one gives an empty string, so a comparison with the
// expected text fails instead of crashing.
QString labelText(const QWidget *tile, const char *name)
{
    const auto *label = tile->findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QString();
}

// The tile of the board with that adapter serial number, by its name's tool tip; nullptr: none.
PortTile *tileOf(const StationWindow &window, const QString &serial)
{
    for (PortTile *tile : window.stationPanel()->grid()->tiles()) {
        if (tile->findChild<QLabel *>(QStringLiteral("name"))->toolTip() == boardName(serial))
            return tile;
    }
    return nullptr;
}

QString unfitted(const StationWindow &window)
{
    QStringList problems;
    for (const PortTile *tile : window.stationPanel()->grid()->tiles())
        problems << TileTexts::unfitted(tile);
    return problems.join(QLatin1Char('\n'));
}

// The colour most of a region of the picture has: a tile's background around its texts.
QColor dominantColour(const QImage &picture, const QRect &region)
{
    QHash<QRgb, int> counts;
    for (int y = region.top(); y <= region.bottom(); y += 2) {
        for (int x = region.left(); x <= region.right(); x += 2)
            ++counts[picture.pixel(x, y) | 0xFF000000u];
    }
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor(best);
}

} // namespace

class tst_StationGui : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fourBoards();
    void readyTilesAndKeys();
    void slotsKeepTheirPlaces();
    void oneBoardAt800x600();
    void thirtyTwoAtFullHd();
    void executableOnce();
    void executableInterrupted();
    void executableStoppedWhileOpening();
    void languageOfTheDesktop_data();
    void languageOfTheDesktop();

private:
    // once: the board ends when the station closes its port (its link goes, as an unplugged board's);
    // otherwise it stays plugged in until the test stops it.
    std::unique_ptr<BoardProcess> plugIn(const QString &folder, const QString &serial, const QStringList &faults,
                                         bool once);
    StationSettings settingsFor(const QString &ports, const QString &record) const;
    QByteArray image() const;

    QTemporaryDir dir;
    QString loaderPath;
    QString programPath;
    QByteArray program;
};

void tst_StationGui::initTestCase()
{
    QVERIFY(dir.isValid());
    // The path applies to QSettings objects created afterwards, so it is set before any window
    // exists. It keeps the user's own settings out of the test, but only inside this process.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath(QStringLiteral("settings")));
    loaderPath = dir.filePath(QStringLiteral("loader.hex"));
    programPath = dir.filePath(QStringLiteral("program.hex"));
    // The bytes are kept in memory because image() builds the expected flash contents from them.
    program = TestFixture::pattern(16 * 1024, 11);
    QVERIFY(IntelHexWriter::writeImage(loaderPath, RamBase, TestFixture::pattern(512, 3)));
    QVERIFY(IntelHexWriter::writeImage(programPath, FlashBase, program));
}

// The caller owns the board, and a null pointer means that it didn't start. The link is made
// inside the folder the station watches, so starting the process is what plugs the board in.
std::unique_ptr<BoardProcess> tst_StationGui::plugIn(const QString &folder, const QString &serial,
                                                    const QStringList &faults, bool once)
{
    QStringList arguments {QStringLiteral("--pace"), QStringLiteral("--link"), QDir(folder).filePath(boardName(serial))};
    if (once)
        arguments << QStringLiteral("--once");
    // Each fault gets a --fault of its own, so one board can have several.
    for (const QString &fault : faults)
        arguments << QStringLiteral("--fault") << fault;
    std::unique_ptr<BoardProcess> board(new BoardProcess(QStringLiteral(VELKORA_BOARD_EXE), arguments));
    if (!board->start())
        return nullptr;
    return board;
}

// The numbers start at 1000 and go to the last word of the flash, 0x08000000 + 0x20000 - 4, well
// clear of the 16 KiB program.
StationSettings tst_StationGui::settingsFor(const QString &ports, const QString &record) const
{
    StationSettings settings;
    settings.programmer.english = true;
    settings.programmer.bootloaderPath = loaderPath;
    settings.programmer.programPath = programPath;
    settings.programmer.speedMultiplier = 8;
    settings.programmer.options = ProgrammerOptionsEnum::Erase | ProgrammerOptionsEnum::Load
        | ProgrammerOptionsEnum::VerifyProgram | ProgrammerOptionsEnum::Run;
    settings.portPatterns = QStringList {ports};
    settings.recordPath = record;
    settings.serialNumbers = true;
    settings.serialAddress = 0x0801FFFC;
    settings.serialFirst = 1000;
    return settings;
}

// The whole flash as expected after programming: 16384 program bytes, then 114688 bytes of 0xFF,
// 131072 in all. The serial number isn't included; fourBoards() writes it over the last four bytes
// itself.
QByteArray tst_StationGui::image() const
{
    return program + QByteArray(FlashSize - program.size(), char(0xFF));
}

void tst_StationGui::fourBoards()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QString record = work.filePath(QStringLiteral("record.jsonl"));

    StationWindow window;
    window.setSettings(settingsFor(ports, record));
    window.resize(1280, 760);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 10000));
    // The settings' check answers from its own thread; the record opens on one of its own.
    QTRY_VERIFY_WITH_TIMEOUT(window.startButton()->isEnabled(), 20000);
    QTest::mouseClick(window.startButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window.isStationRunning(), 60000);

    struct Plan {
        QString serial;
        QStringList faults;
        RunResult ended;
        QString result;
    };
    const QList<Plan> plans {
        {QStringLiteral("G1"), {}, RunResult::Passed, QStringLiteral("passed")},
        {QStringLiteral("G2"), {QStringLiteral("bad-checksum:3")}, RunResult::Failed, QStringLiteral("failed")},
        {QStringLiteral("G3"), {QStringLiteral("port-gone:6000")}, RunResult::Failed, QStringLiteral("failed")},
        {QStringLiteral("G4"), {}, RunResult::Passed, QStringLiteral("passed")},
    };
    std::vector<std::unique_ptr<BoardProcess>> boards;
    for (const Plan &plan : plans) {
        // The boards stay plugged in (the pulled one's tile stays, empty).
        boards.push_back(plugIn(ports, plan.serial, plan.faults, false));
        QVERIFY(boards.back());
    }
    // A picture while they run, then the record's four lines.
    QTRY_VERIFY_WITH_TIMEOUT(window.stationPanel()->grid()->tiles().size() == 4, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(StationProcess::recordLines(record).size() == plans.size(), 180000);
    window.stationPanel()->flush();

    // The window as the X server has it, kept beside the test's build for the documentation.
    QTest::qWait(300);
    const QString picture = QStringLiteral(VELKORA_BUILD_DIR "/tests/station-gui.png");
    QVERIFY(window.grab().save(picture));
    QVERIFY(QImage(picture).width() >= 1000);
    const QList<QJsonObject> records = StationProcess::recordLines(record);
    for (int i = 0; i < plans.size(); ++i) {
        const Plan &plan = plans.at(i);
        QJsonObject entry;
        for (const QJsonObject &line : records) {
            if (line.value(QStringLiteral("port")).toObject().value(QStringLiteral("name")).toString() == boardName(plan.serial))
                entry = line;
        }
        QVERIFY2(!entry.isEmpty(), qPrintable(plan.serial));
        QCOMPARE(entry.value(QStringLiteral("result")).toString(), plan.result);
        const qint64 number = entry.value(QStringLiteral("board")).toObject().value(QStringLiteral("serialNumber")).toVariant().toLongLong();
        QVERIFY(number >= 1000 && number < 1004);

        const QString location = entry.value(QStringLiteral("port")).toObject().value(QStringLiteral("location")).toString();
        PortTile *tile = window.stationPanel()->tile(location);
        if (plan.result == QLatin1String("passed")) {
            QVERIFY2(tile, qPrintable(location));
            QCOMPARE(tile->phase(), PortRow::Phase::Ended);
            QCOMPARE(tile->result(), plan.ended);
            QCOMPARE(labelText(tile, "state"), QStringLiteral("passed"));
            QCOMPARE(labelText(tile, "board"), QStringLiteral("#%1").arg(number));
            QCOMPARE(labelText(tile, "adapter"), plan.serial);
            QCOMPARE(tile->findChild<QLabel *>(QStringLiteral("name"))->toolTip(), boardName(plan.serial));
            QVERIFY(boards.at(size_t(i))->stop());
            QByteArray expected = image();
            for (int b = 0; b < 4; ++b)
                expected[0x1FFFC + b] = char((number >> (8 * b)) & 0xFF);
            QVERIFY2(boards.at(size_t(i))->dump() == expected, qPrintable(plan.serial));
        } else if (plan.faults.first().startsWith(QLatin1String("port-gone"))) {
            // Pulled out during its run: its tile keeps its place for the shift, empty, with the
            // failure's lines until the next board's run starts there (as the terminal's line).
            QVERIFY2(tile, qPrintable(location));
            QCOMPARE(labelText(tile, "state"), QStringLiteral("empty"));
            QVERIFY(!labelText(tile, "error").isEmpty());
            QCOMPARE(window.stationPanel()->grid()->tiles().indexOf(tile), i);
        } else {
            // A failed board still plugged in keeps its tile, with the programmer's lines.
            QVERIFY2(tile, qPrintable(location));
            QCOMPARE(tile->phase(), PortRow::Phase::Ended);
            QCOMPARE(tile->result(), plan.ended);
            QCOMPARE(labelText(tile, "state"), QStringLiteral("FAILED"));
            QCOMPARE(labelText(tile, "step"), QStringLiteral("load"));
            QVERIFY(!labelText(tile, "error").isEmpty());
            QCOMPARE(tile->palette().color(QPalette::Window), PortTile::colour(RunResult::Failed));
        }
    }
    QVERIFY2(window.stationPanel()->totalsText().startsWith(QStringLiteral("Passed: 2   Failed: 2   Yield: 50.0 %")),
             qPrintable(window.stationPanel()->totalsText()));
    QCOMPARE(window.stationPanel()->recordText(), QStringLiteral("Record: ") + record);

    window.stop();
    QSignalSpy finished(&window, &StationWindow::stationFinished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
}

void tst_StationGui::slotsKeepTheirPlaces()
{
    // Four slots, three boards plugged in; slot 2's board pulled and plugged in again.
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QString record = work.filePath(QStringLiteral("record.jsonl"));
    const QStringList serials {"P1", "P2", "P3"};
    StationSettings settings = settingsFor(ports, record);
    for (int i = 0; i < 4; ++i) {
        StationSlot slot;
        RunMessage refusal;
        QVERIFY(StationSlot::parse(QStringLiteral("%1=%2").arg(i + 1).arg(QDir(ports).filePath(boardName(QStringLiteral("P%1").arg(i + 1)))),
                                   &slot, &refusal));
        settings.jigSlots << slot;
    }
    std::vector<std::unique_ptr<BoardProcess>> boards;
    for (const QString &serial : serials) {
        boards.push_back(plugIn(ports, serial, {}, false));
        QVERIFY(boards.back());
    }
    StationWindow window;
    window.setSettings(settings);
    window.resize(1280, 760);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 10000));
    // Before Start: the jig as it is, a tile per slot, the empty one said to be.
    const TileGrid *grid = window.stationPanel()->grid();
    QTRY_COMPARE_WITH_TIMEOUT(grid->tiles().size(), 4, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(labelText(grid->tiles().at(2), "state"), QStringLiteral("waiting for Start"), 20000);
    QCOMPARE(labelText(grid->tiles().at(3), "state"), QStringLiteral("empty"));
    QTRY_VERIFY_WITH_TIMEOUT(window.startButton()->isEnabled(), 20000);
    QTest::mouseClick(window.startButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window.isStationRunning(), 60000);
    QCOMPARE(grid->tiles().size(), 4);

    // Each slot's tile: its place on the window and the colour it shows there.
    const auto regions = [&window, grid]() {
        QVector<QRect> places;
        for (const PortTile *tile : grid->tiles())
            places << QRect(tile->mapTo(&window, QPoint(0, 0)), tile->size());
        return places;
    };
    const auto colours = [&window, &regions]() {
        window.stationPanel()->flush();
        QTest::qWait(200);
        const QImage picture = window.grab().toImage();
        QVector<QColor> shown;
        for (const QRect &place : regions())
            shown << dominantColour(picture, place);
        return shown;
    };
    const auto named = [grid](int index) { return labelText(grid->tiles().at(index), "name"); };
    const QColor green = PortTile::colour(RunResult::Passed);
    const QColor grey = PortTile::colour(PortRow::Phase::Waiting);

    QTRY_VERIFY_WITH_TIMEOUT(StationProcess::recordLines(record).size() == 3, 180000);
    QTRY_VERIFY_WITH_TIMEOUT(grid->tiles().at(2)->endedWith(RunResult::Passed), 30000);
    const QVector<QRect> before = regions();
    for (int i = 0; i < 4; ++i)
        QCOMPARE(named(i), QString::number(i + 1));
    QCOMPARE(colours(), (QVector<QColor> {green, green, green, grey}));
    QCOMPARE(labelText(grid->tiles().at(3), "state"), QStringLiteral("empty"));

    // Pulled: slot 2 stays where it is, empty, the last result kept small; nothing moves.
    QVERIFY(boards.at(1)->stop());
    QTRY_COMPARE_WITH_TIMEOUT(labelText(grid->tiles().at(1), "state"), QStringLiteral("empty"), 20000);
    QCOMPARE(regions(), before);
    QCOMPARE(colours(), (QVector<QColor> {green, grey, green, grey}));
    QCOMPARE(labelText(grid->tiles().at(1), "previous"), QStringLiteral("last: passed"));

    // Plugged in again: programmed in the same place, the other tiles where they were.
    boards[1] = plugIn(ports, serials.at(1), {}, false);
    QVERIFY(boards.at(1));
    QTRY_VERIFY_WITH_TIMEOUT(StationProcess::recordLines(record).size() == 4, 180000);
    QTRY_VERIFY_WITH_TIMEOUT(grid->tiles().at(1)->endedWith(RunResult::Passed), 30000);
    QCOMPARE(regions(), before);
    QCOMPARE(named(1), QStringLiteral("2"));
    QCOMPARE(colours(), (QVector<QColor> {green, green, green, grey}));

    window.stop();
    QSignalSpy finished(&window, &StationWindow::stationFinished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
}

void tst_StationGui::readyTilesAndKeys()
{
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QString record = work.filePath(QStringLiteral("record.jsonl"));
    const QStringList serials {"R1", "R2", "R3"};
    std::vector<std::unique_ptr<BoardProcess>> boards;
    // Two plugged in before the window opens, one while it waits.
    for (int i = 0; i < 2; ++i) {
        boards.push_back(plugIn(ports, serials.at(i), {}, false));
        QVERIFY(boards.back());
    }
    StationWindow window;
    QSignalSpy finished(&window, &StationWindow::stationFinished);
    window.setSettings(settingsFor(ports, record));
    window.resize(1280, 760);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 10000));
    boards.push_back(plugIn(ports, serials.at(2), {}, false));
    QVERIFY(boards.back());

    // Before Start: a grey tile per board, waiting for Start.
    QTRY_COMPARE_WITH_TIMEOUT(window.stationPanel()->grid()->tiles().size(), 3, 20000);
    window.stationPanel()->flush();
    QVERIFY(!window.isStationRunning());
    for (const QString &serial : serials) {
        PortTile *tile = tileOf(window, serial);
        QVERIFY2(tile, qPrintable(serial));
        QCOMPARE(tile->phase(), PortRow::Phase::Waiting);
        // Whole once the tile is laid out.
        QTRY_COMPARE_WITH_TIMEOUT(labelText(tile, "state"), QStringLiteral("waiting for Start"), 5000);
        QCOMPARE(labelText(tile, "adapter"), serial);
        QCOMPARE(tile->palette().color(QPalette::Window), PortTile::colour(PortRow::Phase::Waiting));
    }

    // The menu shows the keys; they work on the window itself, no child focused first.
    bool keysShown = false;
    for (const QAction *action : window.findChildren<QAction *>()) {
        if (action->text() == QLatin1String("Start"))
            keysShown = action->shortcut() == QKeySequence(Qt::Key_F5);
    }
    QVERIFY(keysShown);
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window, 10000));
    QTest::keyClick(&window, Qt::Key_F5);
    QTRY_VERIFY_WITH_TIMEOUT(window.isStationRunning(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(StationProcess::recordLines(record).size() == serials.size(), 180000);
    // The view is told once the record's thread has answered, just after the line is on the disk.
    const auto allPassed = [&] {
        window.stationPanel()->flush();
        for (const QString &serial : serials) {
            const PortTile *tile = tileOf(window, serial);
            if (!tile || !tile->endedWith(RunResult::Passed))
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allPassed(), 20000);
    for (const QString &serial : serials) {
        QVERIFY(tileOf(window, serial)->endedWith(RunResult::Passed));
        QCOMPARE(labelText(tileOf(window, serial), "counts"), QStringLiteral("1 passed, 0 failed"));
    }
    QTest::keyClick(&window, Qt::Key_F6);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    QVERIFY(!window.isStationRunning());

    // Between shifts a passed board keeps its tile while it stays plugged in; unplugged, its tile
    // goes (as the terminal's line); the next board in that slot is waiting, the last result small.
    window.stationPanel()->flush();
    QCOMPARE(window.stationPanel()->grid()->tiles().size(), 3);
    QVERIFY(tileOf(window, serials.at(1))->endedWith(RunResult::Passed));
    QVERIFY(boards.at(1)->stop());
    QTRY_COMPARE_WITH_TIMEOUT(window.stationPanel()->grid()->tiles().size(), 2, 20000);
    QVERIFY(!tileOf(window, serials.at(1)));
    boards.at(1) = plugIn(ports, serials.at(1), {}, false);
    QVERIFY(boards.at(1));
    QTRY_COMPARE_WITH_TIMEOUT(window.stationPanel()->grid()->tiles().size(), 3, 20000);
    window.stationPanel()->flush();
    PortTile *again = tileOf(window, serials.at(1));
    QTRY_COMPARE_WITH_TIMEOUT(labelText(again, "state"), QStringLiteral("waiting for Start"), 5000);
    QCOMPARE(labelText(again, "previous"), QStringLiteral("last: passed"));
    QCOMPARE(labelText(again, "counts"), QStringLiteral("1 passed, 0 failed"));
    // Stopped, and said so: across the tiles, and on the tile of the board plugged in meanwhile.
    QCOMPARE(window.stationPanel()->bannerText(), QStringLiteral("Stopped \u2014 F5 starts"));
    QCOMPARE(tileOf(window, serials.at(1))->findChild<FittingLabel *>(QStringLiteral("step"))->fullText(),
             QStringLiteral("plugged in, the station is stopped: F5 starts"));

    // Esc, as pressed to close a dialog, leaves the station running; F6 stops it.
    QTest::keyClick(&window, Qt::Key_F5);
    QTRY_VERIFY_WITH_TIMEOUT(window.isStationRunning(), 60000);
    QCOMPARE(window.stationPanel()->bannerText(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(StationProcess::recordLines(record).size() == serials.size() + 3, 180000);
    QTest::keyClick(&window, Qt::Key_Escape);
    QTest::qWait(1000);
    QVERIFY(window.isStationRunning());
    QCOMPARE(finished.size(), 1);
    QTest::keyClick(&window, Qt::Key_F6);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 30000);
    window.stationPanel()->flush();
    QCOMPARE(window.stationPanel()->bannerText(), QStringLiteral("Stopped \u2014 F5 starts"));
    QVERIFY(window.grab().save(QStringLiteral(VELKORA_BUILD_DIR "/tests/station-gui-stopped.png")));
}

void tst_StationGui::languageOfTheDesktop_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("english");
    QTest::newRow("LANG Russian") << "LANG" << "ru_RU.UTF-8" << false;
    QTest::newRow("LANG English") << "LANG" << "en_US.UTF-8" << true;
    QTest::newRow("LC_ALL Russian") << "LC_ALL" << "ru_RU.UTF-8" << false;
    QTest::newRow("LC_ALL German") << "LC_ALL" << "de_DE.UTF-8" << true;
}

void tst_StationGui::languageOfTheDesktop()
{
    // The executable with a settings file of its own that does not exist yet: its title is in the
    // desktop's language, read from the X server's list of windows.
    QFETCH(QString, variable);
    QFETCH(QString, locale);
    QFETCH(bool, english);
    QTemporaryDir home;
    QProcess gui;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(variable, locale);
    // Fresh in both places the window's settings are looked for: its own and the machine's, where
    // the tests' shared folder may hold another window's.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), home.path());
    gui.setProcessEnvironment(environment);
    gui.setProcessChannelMode(QProcess::ForwardedChannels);
    gui.start(QStringLiteral(VELKORA_STATION_GUI_EXE), QStringList());
    QVERIFY(gui.waitForStarted(10000));
    const auto titles = []() {
        QProcess list;
        list.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
        list.waitForFinished(10000);
        return QString::fromUtf8(list.readAllStandardOutput());
    };
    const QString title = english ? QStringLiteral("\"Velkora station\"") : QStringLiteral("\"\u0421\u0442\u0430\u043d\u0446\u0438\u044f Velkora\"");
    QTRY_VERIFY2_WITH_TIMEOUT(titles().contains(title), qPrintable(titles()), 30000);
    // Ctrl+C, as in the terminal the window was started from: nothing runs, it ends at once.
    QVERIFY(::kill(pid_t(gui.processId()), SIGINT) == 0);
    QVERIFY(gui.waitForFinished(30000));
}

void tst_StationGui::oneBoardAt800x600()
{
    // The smallest window with one board: the largest text, and every line of it fits, while the
    // board runs and once it has failed its verification (the longest lines a run gives).
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QString record = work.filePath(QStringLiteral("record.jsonl"));
    StationWindow window;
    window.setSettings(settingsFor(ports, record));
    window.resize(800, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 10000));
    QCOMPARE(window.size(), QSize(800, 600));
    std::unique_ptr<BoardProcess> board = plugIn(ports, QStringLiteral("S1"), {QStringLiteral("bad-flash-byte:0x100")}, false);
    QVERIFY(board);
    QVERIFY(window.start());
    QTRY_COMPARE_WITH_TIMEOUT(window.stationPanel()->grid()->tiles().size(), 1, 20000);
    window.stationPanel()->flush();
    PortTile *tile = tileOf(window, QStringLiteral("S1"));
    QVERIFY(tile);
    // While it runs (when the run is not over before the first look): its step line fits.
    QTRY_VERIFY_WITH_TIMEOUT((tile->phase() == PortRow::Phase::Running && !labelText(tile, "step").isEmpty())
                                 || tile->endedWith(RunResult::Failed),
                             60000);
    QVERIFY2(unfitted(window).isEmpty(), qPrintable(unfitted(window)));
    QTRY_VERIFY_WITH_TIMEOUT(StationProcess::recordLines(record).size() == 1, 180000);
    // The view is told once the record's thread has answered, just after the line is on the disk.
    QTRY_VERIFY_WITH_TIMEOUT((window.stationPanel()->flush(), tile->endedWith(RunResult::Failed)), 20000);
    QVERIFY(tile->endedWith(RunResult::Failed));
    QVERIFY(!labelText(tile, "error").isEmpty());
    QVERIFY2(unfitted(window).isEmpty(), qPrintable(unfitted(window)));
    const QString picture = QStringLiteral(VELKORA_BUILD_DIR "/tests/station-gui-800x600.png");
    QVERIFY(window.grab().save(picture));
    QSignalSpy finished(&window, &StationWindow::stationFinished);
    window.stop();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
}

void tst_StationGui::thirtyTwoAtFullHd()
{
    // A jig of 32 slots on a full HD screen, in every state a tile shows, from the station's events.
    StationWindow window;
    window.setEnglish(true);
    window.resize(1920, 1080);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 10000));
    QCOMPARE(window.size(), QSize(1920, 1080));
    window.board()->stationStarted();
    TileTexts::playShift(*window.board(), 32);
    window.stationPanel()->flush();
    QCOMPARE(window.stationPanel()->grid()->tiles().size(), 32);
    QTest::qWait(200); // the X server draws what the window has laid out; the check below needs no wait
    QVERIFY2(unfitted(window).isEmpty(), qPrintable(unfitted(window)));
    int marked = 0;
    for (const PortTile *tile : window.stationPanel()->grid()->tiles())
        marked += tile->marked() ? 1 : 0;
    QCOMPARE(marked, 8);
    const QString picture = QStringLiteral(VELKORA_BUILD_DIR "/tests/station-gui-32.png");
    QVERIFY(window.grab().save(picture));
    window.board()->stationEnded();
}

void tst_StationGui::executableOnce()
{
    // The executable with the station's command line: --once starts at once and ends with the
    // station's exit code; the window shows on the X server meanwhile.
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QString record = work.filePath(QStringLiteral("record.jsonl"));
    // This board ends by itself when the station closes the port, which the wait before the dump
    // relies on.
    std::unique_ptr<BoardProcess> board = plugIn(ports, QStringLiteral("E1"), {}, true);
    QVERIFY(board);
    QProcess gui;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QSettings::setPath() doesn't reach a child process, so its settings are redirected through
    // the environment.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("config")));
    gui.setProcessEnvironment(environment);
    // The child's output goes straight to the test's own, where it helps to explain a failure.
    gui.setProcessChannelMode(QProcess::ForwardedChannels);
    gui.start(QStringLiteral(VELKORA_STATION_GUI_EXE),
              {QStringLiteral("--english"), QStringLiteral("--load"), QStringLiteral("--verify_program"),
               QStringLiteral("--speed"), QStringLiteral("8"), QStringLiteral("--once"), QStringLiteral("--ports"), ports,
               QStringLiteral("--record"), record, loaderPath, programPath});
    // This also fails if the executable couldn't be started.
    QVERIFY(gui.waitForFinished(180000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(gui.exitStatus(), QProcess::NormalExit);
    QCOMPARE(gui.exitCode(), 0);
    const QList<QJsonObject> records = StationProcess::recordLines(record);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().value(QStringLiteral("result")).toString(), QStringLiteral("passed"));
    QVERIFY(board->waitForExit(60000));
    // No --serial was given, so the flash must equal the plain image with its last four bytes
    // still 0xFF.
    QCOMPARE(board->dump(), image());
}

void tst_StationGui::executableInterrupted()
{
    // Ctrl+C, then the terminal the window was started from closed, while a board runs (two SIGINTs
    // sent at once would be one for the kernel): the run is recorded as interrupted and the program
    // ends as the signal ends a process.
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QString record = work.filePath(QStringLiteral("record.jsonl"));
    // At the first rate, so that the run is still going when the signals come.
    std::unique_ptr<BoardProcess> board = plugIn(ports, QStringLiteral("I1"), {}, true);
    QVERIFY(board);
    QProcess gui;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("config")));
    gui.setProcessEnvironment(environment);
    gui.setProcessChannelMode(QProcess::ForwardedChannels);
    gui.start(QStringLiteral(VELKORA_STATION_GUI_EXE),
              {QStringLiteral("--english"), QStringLiteral("--load"), QStringLiteral("--verify_program"), QStringLiteral("--once"),
               QStringLiteral("--ports"), ports, QStringLiteral("--record"), record, QStringLiteral("--serial"),
               QStringLiteral("0x0801FFFC:1"), loaderPath, programPath});
    QVERIFY(gui.waitForStarted(30000));
    // The serial number is taken (its state written) just before the run begins.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record + QStringLiteral(".serial")), 60000);
    QVERIFY(::kill(pid_t(gui.processId()), SIGINT) == 0);
    QVERIFY(::kill(pid_t(gui.processId()), SIGHUP) == 0);
    QVERIFY(gui.waitForFinished(60000));
    QCOMPARE(gui.exitStatus(), QProcess::CrashExit);
    const QList<QJsonObject> records = StationProcess::recordLines(record);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().value(QStringLiteral("result")).toString(), QStringLiteral("interrupted"));
}

void tst_StationGui::executableStoppedWhileOpening()
{
    // A record database that takes the connection and never answers: Ctrl+C lets the open go and
    // the program ends at once, as velkora-station does with --once (no station ran: 1).
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    // Listening, never accepting: the kernel takes the connection, nobody answers it.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(silent >= 0);
    const auto closeSilent = qScopeGuard([silent] { ::close(silent); });
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(::bind(silent, reinterpret_cast<sockaddr *>(&address), length) == 0);
    QVERIFY(::listen(silent, 4) == 0);
    QVERIFY(::getsockname(silent, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    QProcess gui;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("config")));
    gui.setProcessEnvironment(environment);
    gui.setProcessChannelMode(QProcess::ForwardedChannels);
    gui.start(QStringLiteral(VELKORA_STATION_GUI_EXE),
              {QStringLiteral("--english"), QStringLiteral("--load"), QStringLiteral("--once"), QStringLiteral("--ports"), ports,
               QStringLiteral("--record"), QStringLiteral("postgresql://line@127.0.0.1:%1/records").arg(ntohs(address.sin_port)),
               loaderPath, programPath});
    QVERIFY(gui.waitForStarted(30000));
    // The open has connected, and waits.
    pollfd pending {silent, POLLIN, 0};
    QVERIFY(::poll(&pending, 1, 60000) == 1);
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(::kill(pid_t(gui.processId()), SIGINT) == 0);
    QVERIFY(gui.waitForFinished(60000));
    QVERIFY2(elapsed.elapsed() < 1500, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(gui.exitStatus(), QProcess::NormalExit);
    QCOMPARE(gui.exitCode(), 1);
}

int main(int argc, char *argv[])
{
    XServer server;
    if (!server.start(QStringLiteral("1920x1080x24"))) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", server.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The window draws without OpenGL; the X server's GL driver, loaded and unloaded under Qt's
    // xcb plugin, leaves an allocation the leak checker cannot name at the end of the process (this
    // one and the window's executable, which inherits the setting).
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    int status = 0;
    {
        QApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("Velkora"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_stationgui"));
        tst_StationGui test;
        QTEST_SET_MAIN_SOURCE_PATH
        status = QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "tst_stationgui.moc"
