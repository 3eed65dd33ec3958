// Following the ports of a watched folder: a link that appears or goes is signalled once, at once
// (the folder's notification, no poll), and a link made again between two looks counts as unplugged
// and plugged in again.

#include <QtTest>

#include "station/PortWatcher.h"

namespace {

QStringList locations(const QSignalSpy &spy)
{
    QStringList result;
    for (const QList<QVariant> &call : spy)
        result << call.first().value<PortEntry>().systemLocation;
    return result;
}

} // namespace

Q_DECLARE_METATYPE(PortEntry)

class tst_PortWatcher : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void followsTheFolder();
    void linkMadeAgainCountsAsGoneAndBack();
};

void tst_PortWatcher::initTestCase()
{
    qRegisterMetaType<PortEntry>();
}

void tst_PortWatcher::followsTheFolder()
{
    QTemporaryDir dir;
    const QString present = dir.filePath(QStringLiteral("usb-Velkora_Board_P-if00-port0"));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), present));
    PortWatcher watcher({dir.path()});
    QSignalSpy appeared(&watcher, &PortWatcher::portAppeared);
    QSignalSpy gone(&watcher, &PortWatcher::portGone);
    watcher.start();
    QCOMPARE(locations(appeared), QStringList {present});
    QCOMPARE(appeared.first().first().value<PortEntry>().serialNumber, QStringLiteral("P"));

    const QString plugged = dir.filePath(QStringLiteral("usb-Velkora_Board_Q-if00-port0"));
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), plugged));
    QVERIFY(appeared.wait(30000));
    QCOMPARE(locations(appeared), QStringList({present, plugged}));
    QVERIFY(watcher.isPresent(plugged));

    QVERIFY(QFile::remove(present));
    QVERIFY(gone.wait(30000));
    QCOMPARE(locations(gone), QStringList {present});
    QVERIFY(!watcher.isPresent(present));
    QCOMPARE(appeared.size(), 2);
}

void tst_PortWatcher::linkMadeAgainCountsAsGoneAndBack()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("usb-Velkora_Board_R-if00-port0"));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), link));
    PortWatcher watcher({dir.path()});
    QSignalSpy appeared(&watcher, &PortWatcher::portAppeared);
    QSignalSpy gone(&watcher, &PortWatcher::portGone);
    watcher.start();
    QCOMPARE(appeared.size(), 1);

    // Unplugged and plugged in again before the watcher looks: the link is not the one it saw.
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), link));
    watcher.rescan();
    QCOMPARE(locations(gone), QStringList {link});
    QCOMPARE(locations(appeared), QStringList({link, link}));
    // Looking again without a change signals nothing.
    watcher.rescan();
    QCOMPARE(gone.size(), 1);
    QCOMPARE(appeared.size(), 2);
}

QTEST_GUILESS_MAIN(tst_PortWatcher)
#include "tst_portwatcher.moc"
