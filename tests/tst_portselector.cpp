/*
 * Checks how a requested name, a path or no request at all is turned into one port entry, and that
 * the listing of real ports agrees with QSerialPortInfo. Setup opens a pseudo-terminal and makes a
 * link to it; the rows of the choice test read both paths from the members, so setup has to come
 * first. The master side stays open until cleanup, because the terminal's path goes away once it
 * is closed. An entry with an empty name and location means that no port was chosen.
 */
#include <QtTest>

#include <QFile>
#include <QSerialPortInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "programmer/PortSelector.h"

// Lets QVector<PortEntry> serve as a test data column; the declaration has to stand at global
// scope, before the first use of the type in a column.
Q_DECLARE_METATYPE(PortEntry)

namespace {

PortEntry port(const QString &name, quint16 productIdentifier, const QString &location = QString())
{
    PortEntry entry;
    entry.portName = name;
    // An explicit location is for names that do not live under /dev, such as COM5, whose device
    // path is \\.\COM5.
    entry.systemLocation = location.isEmpty() ? QStringLiteral("/dev/") + name : location;
    entry.productIdentifier = productIdentifier;
    return entry;
}

} // namespace

// The port choice on made-up lists, and the listing of the ports present.
class tst_PortSelector : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void choose_data();
    void choose();
    void availablePorts();

private:
    // Stays -1 when no terminal could be opened, which tells cleanup that there is nothing to
    // close.
    int ptyMaster = -1;
    QString ptyPath;
    QTemporaryDir dir;
    QString linkPath;
};

void tst_PortSelector::initTestCase()
{
    // A device that exists but is in no list, as a pseudo-terminal or a by-id link is.
    ptyMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(ptyMaster >= 0);
    QCOMPARE(::grantpt(ptyMaster), 0);
    QCOMPARE(::unlockpt(ptyMaster), 0);
    ptyPath = QString::fromLocal8Bit(::ptsname(ptyMaster));
    // A null result from ptsname becomes an empty string and fails here. The rows below also rely
    // on a leading slash, since that makes the request a path.
    QVERIFY(ptyPath.startsWith(QLatin1Char('/')));
    QVERIFY(dir.isValid());
    linkPath = dir.filePath(QStringLiteral("usb-Velkora_Board-if00-port0"));
    QVERIFY(QFile::link(ptyPath, linkPath));
}

void tst_PortSelector::cleanupTestCase()
{
    if (ptyMaster >= 0)
        ::close(ptyMaster);
}

void tst_PortSelector::choose_data()
{
    QTest::addColumn<QVector<PortEntry>>("ports");
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("systemLocation");
    QTest::addColumn<bool>("windows");

    const PortEntry plain = port(QStringLiteral("ttyS0"), 0);
    const PortEntry board1 = port(QStringLiteral("ttyUSB0"), 60000);
    const PortEntry board2 = port(QStringLiteral("ttyUSB1"), 60000);
    const PortEntry other = port(QStringLiteral("ttyUSB2"), 0x6001);
    const PortEntry com5 = port(QStringLiteral("COM5"), 0, QStringLiteral("\\\\.\\COM5"));

    // ttyS0 comes first in the list but has product 0, so the choice passes over it to the first
    // entry with 60000.
    QTest::newRow("no name: first of two boards")
        << QVector<PortEntry>{plain, board1, board2} << QString() << "ttyUSB0" << "/dev/ttyUSB0" << false;
    QTest::newRow("no name: other identifiers never match")
        << QVector<PortEntry>{plain, other} << QString() << QString() << QString() << false;
    QTest::newRow("no name, empty list") << QVector<PortEntry>{} << QString() << QString() << QString() << false;
    QTest::newRow("name, empty list") << QVector<PortEntry>{} << "COM5" << QString() << QString() << false;
    QTest::newRow("name chosen over a board elsewhere")
        << QVector<PortEntry>{board1, other} << "ttyUSB2" << "ttyUSB2" << "/dev/ttyUSB2" << false;
    QTest::newRow("absent name does not fall back to the board")
        << QVector<PortEntry>{board1, plain} << "ttyUSB7" << QString() << QString() << false;
    QTest::newRow("exact name") << QVector<PortEntry>{board1, com5} << "COM5" << "COM5" << "\\\\.\\COM5" << false;
    QTest::newRow("com5 is not COM5") << QVector<PortEntry>{board1, com5} << "com5" << QString() << QString() << false;
    QTest::newRow("path of a listed port")
        << QVector<PortEntry>{plain, board2} << "/dev/ttyUSB1" << "ttyUSB1" << "/dev/ttyUSB1" << false;
    // With no list entry to take a name from, the requested path becomes both the name and the
    // location. The link in the next row is likewise returned as given, not resolved to its
    // target.
    QTest::newRow("existing device not listed")
        << QVector<PortEntry>{board1} << ptyPath << ptyPath << ptyPath << false;
    QTest::newRow("link to a device") << QVector<PortEntry>{} << linkPath << linkPath << linkPath << false;
    QTest::newRow("path that does not exist")
        << QVector<PortEntry>{board1} << "/dev/velkora-no-such-port" << QString() << QString() << false;
    // For a terminal at /dev/pts/3 this requests just 3, which must not be looked up as a file.
    QTest::newRow("name without '/' is no path")
        << QVector<PortEntry>{board1} << ptyPath.section(QLatin1Char('/'), -1) << QString() << QString() << false;

    // Windows: a device path or a COM port name opens the device even when it is not listed.
    QTest::newRow("windows: device path not listed")
        << QVector<PortEntry>{board1} << "\\\\.\\COM5" << "\\\\.\\COM5" << "\\\\.\\COM5" << true;
    // The name stays as requested while the location gains the device prefix: COM12 becomes
    // \\.\COM12.
    QTest::newRow("windows: COM name not listed")
        << QVector<PortEntry>{board1} << "COM12" << "COM12" << "\\\\.\\COM12" << true;
    // The list is preferred to the bare path: the name comes back as COM5, where the unlisted case
    // above repeats the path.
    QTest::newRow("windows: device path of a listed port")
        << QVector<PortEntry>{board1, com5} << "\\\\.\\COM5" << "COM5" << "\\\\.\\COM5" << true;
    QTest::newRow("windows: com5 is not COM5") << QVector<PortEntry>{} << "com5" << QString() << QString() << true;
    QTest::newRow("windows: other names are no device")
        << QVector<PortEntry>{board1} << "COM0" << QString() << QString() << true;
    // The same existing path is accepted under the Posix rules above, so the outcome depends on
    // the flag and not on the system running the test.
    QTest::newRow("windows: a path is no device")
        << QVector<PortEntry>{board1} << ptyPath << QString() << QString() << true;
}

void tst_PortSelector::choose()
{
    QFETCH(QVector<PortEntry>, ports);
    QFETCH(QString, requested);
    QFETCH(QString, portName);
    QFETCH(QString, systemLocation);
    QFETCH(bool, windows);
    const PortEntry chosen = PortSelector::choose(
        ports, requested, windows ? PortSelector::DeviceNames::Windows : PortSelector::DeviceNames::Posix);
    QCOMPARE(chosen.portName, portName);
    QCOMPARE(chosen.systemLocation, systemLocation);
}

// Compares two separate queries index by index, so both the order and the set of ports must stay
// the same between the calls. On a machine without ports both lists are empty and the loop does
// not run.
void tst_PortSelector::availablePorts()
{
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    const QVector<PortEntry> ports = PortSelector::availablePorts();
    QCOMPARE(ports.size(), infos.size());
    for (int i = 0; i < ports.size(); ++i) {
        QCOMPARE(ports.at(i).portName, infos.at(i).portName());
        QCOMPARE(ports.at(i).systemLocation, infos.at(i).systemLocation());
        // A port without a product identifier must be listed with 0, the value the rows above use
        // for ttyS0.
        QCOMPARE(ports.at(i).productIdentifier,
                 infos.at(i).hasProductIdentifier() ? infos.at(i).productIdentifier() : quint16(0));
    }
}

QTEST_GUILESS_MAIN(tst_PortSelector)
#include "tst_portselector.moc"
