// The station's window on a small screen of its own (Xvfb at 1024x600; run once more with
// QT_SCALE_FACTOR=1.5): every tile on the screen at once, settings shown or not, and each tile's
// state word measured in the tile as drawn: its ink, the rows whose pixels differ from the tile's
// colour, takes at least a quarter of the tile's height. With VELKORA_SHOTS set, the screen is kept
// there as a picture per row.

#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QScreen>

#include "gui/PortTile.h"
#include "gui/StationPanel.h"
#include "gui/StationWindow.h"
#include "gui/TileGrid.h"
#include "support/TileTexts.h"
#include "support/XServer.h"
#include "view/StationBoard.h"

namespace {

XServer *server = nullptr;

// The height in device pixels of the ink inside the label's place in the grabbed tile.
int inkRows(PortTile *tile, const QLabel *label)
{
    const QPixmap grabbed = tile->grab();
    const QImage image = grabbed.toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = grabbed.devicePixelRatio();
    const QRect place = label->geometry();
    const QRect pixels(qRound(place.x() * ratio), qRound(place.y() * ratio), qRound(place.width() * ratio),
                       qRound(place.height() * ratio));
    const QColor background = tile->palette().color(QPalette::Window);
    int first = -1;
    int last = -1;
    for (int y = qMax(0, pixels.top()); y <= qMin(image.height() - 1, pixels.bottom()); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = qMax(0, pixels.left()); x <= qMin(image.width() - 1, pixels.right()); ++x) {
            const int distance = qAbs(qRed(line[x]) - background.red()) + qAbs(qGreen(line[x]) - background.green())
                + qAbs(qBlue(line[x]) - background.blue());
            if (distance > 200) {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

} // namespace

class tst_StationScreen : public QObject
{
    Q_OBJECT
private slots:
    void everyTileReadable_data();
    void everyTileReadable();
};

void tst_StationScreen::everyTileReadable_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("settingsShown");
    for (int count : {1, 8, 24}) {
        for (bool shown : {true, false})
            QTest::addRow("%d tiles, settings %s", count, shown ? "shown" : "hidden") << count << shown;
    }
}

void tst_StationScreen::everyTileReadable()
{
    QFETCH(int, count);
    QFETCH(bool, settingsShown);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    StationWindow window;
    window.setEnglish(true);
    for (QAction *action : window.findChildren<QAction *>()) {
        if (action->text() == QLatin1String("Settings"))
            action->setChecked(settingsShown);
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 10000));
    window.board()->stationStarted();
    TileTexts::playShift(*window.board(), count);
    window.stationPanel()->flush();
    QTest::qWait(300);
    // Everything found is told together, after the measures and the picture.
    QStringList problems;
    if (!screen.contains(window.frameGeometry()))
        problems << QStringLiteral("the window %1,%2 %3x%4 on a screen of %5x%6")
                        .arg(window.frameGeometry().x())
                        .arg(window.frameGeometry().y())
                        .arg(window.frameGeometry().width())
                        .arg(window.frameGeometry().height())
                        .arg(screen.width())
                        .arg(screen.height());
    const QVector<PortTile *> &tiles = window.stationPanel()->grid()->tiles();
    QCOMPARE(tiles.size(), count);
    int smallest = INT_MAX;
    int tileHeight = 0;
    int offScreen = 0;
    for (PortTile *tile : tiles) {
        const QRect global(tile->mapToGlobal(QPoint(0, 0)), tile->size());
        // On the screen, and not cut by the window either: the whole tile is drawn.
        if (!screen.contains(global) || tile->visibleRegion().boundingRect() != tile->rect())
            ++offScreen;
        const auto *state = tile->findChild<QLabel *>(QStringLiteral("state"));
        QVERIFY(state && state->isVisible());
        const int ink = inkRows(tile, state);
        const int height = qRound(tile->height() * ratio);
        if (ink * 4 < height)
            problems << QStringLiteral("%1: the state word '%2' is %3 px high in a tile %4 px high")
                            .arg(tile->location(), state->text())
                            .arg(ink)
                            .arg(height);
        if (ink < smallest) {
            smallest = ink;
            tileHeight = height;
        }
    }
    if (offScreen > 0)
        problems << QStringLiteral("%1 of %2 tiles not whole on the screen").arg(offScreen).arg(count);
    qInfo("%d tiles at scale %.2f: the smallest state word %d px in a tile %d px high; %d of them not whole on the screen",
          count, ratio, smallest, tileHeight, offScreen);
    const QString shots = qEnvironmentVariable("VELKORA_SHOTS");
    if (!shots.isEmpty()) {
        const QString name = QStringLiteral("%1/1024x600-scale%2-%3tiles-%4.png")
                                 .arg(shots)
                                 .arg(ratio)
                                 .arg(count)
                                 .arg(settingsShown ? QStringLiteral("settings") : QStringLiteral("nosettings"));
        server->screenshot(name);
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    window.board()->stationEnded();
}

int main(int argc, char *argv[])
{
    XServer xserver;
    if (!xserver.start(QStringLiteral("1024x600x24"))) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    server = &xserver;
    qputenv("DISPLAY", xserver.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    int status = 0;
    {
        QApplication app(argc, argv);
        QTemporaryDir settings;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
        QCoreApplication::setOrganizationName(QStringLiteral("Velkora"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_stationscreen"));
        tst_StationScreen test;
        QTEST_SET_MAIN_SOURCE_PATH
        status = QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "tst_stationscreen.moc"
