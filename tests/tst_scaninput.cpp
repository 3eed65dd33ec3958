#include <QtTest>

#include <QApplication>
#include <QCryptographicHash>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include <memory>

#include "gui/FittingLabel.h"
#include "gui/PortTile.h"
#include "gui/StationPanel.h"
#include "gui/StationWindow.h"
#include "gui/TileGrid.h"
#include "hex/IntelHexWriter.h"
#include "support/BoardProcess.h"
#include "support/StationProcess.h"
#include "support/TestFixture.h"
#include "support/XServer.h"
#include "system/StationSystem.h"
#include "view/PortRow.h"

namespace {

QString boardName(const QString &serial)
{
    return QStringLiteral("usb-Velkora_Board_%1-if00-port0").arg(serial);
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

QString errorText(const StationWindow &window, const QString &serial)
{
    const PortTile *tile = tileOf(window, serial);
    const auto *label = tile ? tile->findChild<FittingLabel *>(QStringLiteral("error")) : nullptr;
    // The whole text, whatever lines the tile broke it into and whatever it left to its tool tip.
    return label ? label->fullText().simplified() : QString();
}

bool waitsForLabel(const StationWindow &window, const QString &serial)
{
    const PortTile *tile = tileOf(window, serial);
    return tile && tile->phase() == PortRow::Phase::LabelWaiting;
}

} // namespace

// The window's scan line, fed as a barcode reader feeds it: keys typed into the X server's focused
// window by xdotool, each label ended with Enter; the boards are virtual ones, the record a
// JSON Lines file, the operator asked in a dialog before Start.
class tst_ScanInput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void labelsScannedIntoTheWindow();

private:
    // Types text, then Enter, as a keyboard wedge does, into whatever window has the focus; the
    // event loop turns meanwhile.
    bool scan(const QString &text);
    std::unique_ptr<BoardProcess> plugIn(const QString &serial);

    QTemporaryDir dir;
    QString ports;
};

void tst_ScanInput::initTestCase()
{
    QVERIFY(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath(QStringLiteral("settings")));
    ports = dir.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed (scripts/install-deps.sh installs it)");
}

bool tst_ScanInput::scan(const QString &text)
{
    for (const QStringList &arguments : {QStringList {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text},
                                         QStringList {QStringLiteral("key"), QStringLiteral("Return")}}) {
        QProcess xdotool;
        xdotool.setProcessChannelMode(QProcess::ForwardedChannels);
        xdotool.start(QStringLiteral("xdotool"), arguments);
        if (!xdotool.waitForStarted(10000))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (xdotool.state() != QProcess::NotRunning && waited.elapsed() < 30000)
            QTest::qWait(20);
        if (xdotool.state() != QProcess::NotRunning || xdotool.exitCode() != 0)
            return false;
    }
    // The keys' events reach the window.
    QTest::qWait(100);
    return true;
}

std::unique_ptr<BoardProcess> tst_ScanInput::plugIn(const QString &serial)
{
    std::unique_ptr<BoardProcess> board(new BoardProcess(
        QStringLiteral(VELKORA_BOARD_EXE), {QStringLiteral("--link"), QDir(ports).filePath(boardName(serial))}));
    if (!board->start())
        return nullptr;
    return board;
}

void tst_ScanInput::labelsScannedIntoTheWindow()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString loader = dir.filePath(QStringLiteral("loader.hex"));
    const QString program = dir.filePath(QStringLiteral("program.hex"));
    QVERIFY(IntelHexWriter::writeImage(loader, 0x20000000, TestFixture::pattern(512, 3)));
    QVERIFY(IntelHexWriter::writeImage(program, 0x08000000, TestFixture::pattern(4096, 5)));
    const QString record = dir.filePath(QStringLiteral("record.jsonl"));
    const auto entry = [](const QString &path) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return QJsonObject {{QStringLiteral("path"), path},
                            {QStringLiteral("sha256"),
                             QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex())}};
    };
    const QJsonObject json {{QStringLiteral("velkora_job"), 1}, {QStringLiteral("name"), QStringLiteral("Valve rev A")},
                            {QStringLiteral("loader"), entry(loader)}, {QStringLiteral("program"), entry(program)},
                            {QStringLiteral("steps"), QJsonArray {QStringLiteral("load")}}, {QStringLiteral("speed"), 8},
                            {QStringLiteral("ports"), QJsonArray {ports}}, {QStringLiteral("record"), record},
                            {QStringLiteral("label"), QJsonObject {{QStringLiteral("pattern"), QStringLiteral("VK-[0-9]{4}")}}},
                            {QStringLiteral("operator_required"), true}};
    const QString job = dir.filePath(QStringLiteral("valve.velkora-job"));
    QVERIFY(TestFixture::writeFile(job, QJsonDocument(json).toJson()));

    StationWindow window;
    window.setNotify([](const QString &text) { QFAIL(qPrintable(text)); });
    window.setEnglish(true);
    QVERIFY(window.openJob(job));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 10000));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window, 10000));
    QTRY_VERIFY_WITH_TIMEOUT(window.startButton()->isEnabled(), 20000);

    // Start asks who runs the station: the badge is scanned into the dialog.
    bool badgeScanned = false;
    QElapsedTimer sinceStart;
    sinceStart.start();
    QTimer dialogShown;
    dialogShown.setInterval(100);
    connect(&dialogShown, &QTimer::timeout, this, [&]() {
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        if (!dialog || badgeScanned)
            return;
        // A dialog that never takes the keys ends the wait (the test then fails), never hangs it.
        if (!dialog->isActiveWindow()) {
            if (sinceStart.elapsed() > 30000)
                dialog->reject();
            return;
        }
        badgeScanned = true;
        dialogShown.stop();
        QVERIFY(scan(QStringLiteral("Anna K")));
    });
    dialogShown.start();
    QTest::mouseClick(window.startButton(), Qt::LeftButton);
    QVERIFY(badgeScanned);
    QTRY_VERIFY_WITH_TIMEOUT(window.isStationRunning(), 60000);
    auto *scanLine = window.findChild<QLineEdit *>(QStringLiteral("scanLine"));
    QVERIFY(scanLine);
    QTRY_VERIFY(scanLine->isVisible());

    // Plug, then scan: the tile asks; a label against the pattern is refused on it, in words.
    std::unique_ptr<BoardProcess> first = plugIn(QStringLiteral("W1"));
    QVERIFY(first);
    QTRY_VERIFY_WITH_TIMEOUT(waitsForLabel(window, QStringLiteral("W1")), 30000);
    // The focus is on a button: the reader's keys still reach the scan line.
    window.startButton()->setFocus();
    QVERIFY(scan(QStringLiteral("VK-12")));
    QTRY_COMPARE_WITH_TIMEOUT(errorText(window, QStringLiteral("W1")),
                              QStringLiteral("The label \"VK-12\" does not match the job's pattern VK-[0-9]{4}."), 10000);
    QVERIFY(StationProcess::recordLines(record).isEmpty());
    QVERIFY(scan(QStringLiteral("VK-0001")));
    QTRY_COMPARE_WITH_TIMEOUT(StationProcess::recordLines(record).size(), 1, 120000);
    // The tile shows the label its board took.
    QTRY_COMPARE_WITH_TIMEOUT(tileOf(window, QStringLiteral("W1"))->findChild<QLabel *>(QStringLiteral("board"))->text(),
                              QStringLiteral("VK-0001"), 10000);

    // A second board with the label of the board that passed: refused on its tile; then its own.
    std::unique_ptr<BoardProcess> second = plugIn(QStringLiteral("W2"));
    QVERIFY(second);
    QTRY_VERIFY_WITH_TIMEOUT(waitsForLabel(window, QStringLiteral("W2")), 30000);
    QVERIFY(scan(QStringLiteral("VK-0001")));
    QTRY_COMPARE_WITH_TIMEOUT(
        errorText(window, QStringLiteral("W2")),
        QStringLiteral("The label \"VK-0001\" belongs to a board that passed under this job; the job allows no re-work."), 10000);
    QVERIFY(scan(QStringLiteral("VK-0002")));
    QTRY_COMPARE_WITH_TIMEOUT(StationProcess::recordLines(record).size(), 2, 120000);

    // Scan, then plug: with no board waiting, the label waits for the next one plugged.
    QVERIFY(scan(QStringLiteral("VK-0003")));
    std::unique_ptr<BoardProcess> third = plugIn(QStringLiteral("W3"));
    QVERIFY(third);
    QTRY_COMPARE_WITH_TIMEOUT(StationProcess::recordLines(record).size(), 3, 120000);

    const QString user = StationSystem::userName();
    const QStringList expected {QStringLiteral("W1:VK-0001"), QStringLiteral("W2:VK-0002"), QStringLiteral("W3:VK-0003")};
    QStringList recorded;
    for (const QJsonObject &run : StationProcess::recordLines(record)) {
        QCOMPARE(run.value(QStringLiteral("result")).toString(), QStringLiteral("passed"));
        QCOMPARE(run.value(QStringLiteral("operator")).toString(), QStringLiteral("Anna K"));
        QCOMPARE(run.value(QStringLiteral("user")).toString(), user);
        recorded << run.value(QStringLiteral("port")).toObject().value(QStringLiteral("serialNumber")).toString()
                + QLatin1Char(':') + run.value(QStringLiteral("label")).toString();
    }
    QCOMPARE(recorded, expected);

    QSignalSpy finished(&window, &StationWindow::stationFinished);
    window.stop();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    QTRY_VERIFY(!scanLine->isVisible());
}

int main(int argc, char *argv[])
{
    XServer server;
    if (!server.start(QStringLiteral("1280x800x24"))) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", server.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    int status = 0;
    {
        QApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("Velkora"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_scaninput"));
        tst_ScanInput test;
        QTEST_SET_MAIN_SOURCE_PATH
        status = QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "tst_scaninput.moc"
