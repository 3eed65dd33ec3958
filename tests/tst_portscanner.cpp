// Which ports the station takes: the USB listing by product identifier (the listing is the one thing
// mocked), and patterns matched against real folders of device links.

#include <QtTest>

#include "station/PortScanner.h"
#include "support/TestFixture.h"

namespace {

// The location is derived from the name, so ttyUSB0 yields /dev/ttyUSB0. The vendor and
// description are the same for each entry built here, so they cannot be what separates a kept
// entry from a dropped one.
PortEntry usbPort(const QString &name, quint16 product, const QString &serial = QString())
{
    PortEntry port;
    port.portName = name;
    port.systemLocation = QStringLiteral("/dev/") + name;
    port.productIdentifier = product;
    port.vendorIdentifier = 0x10c4;
    port.serialNumber = serial;
    port.description = QStringLiteral("CP2102 USB to UART Bridge Controller");
    return port;
}

QStringList locations(const QVector<PortEntry> &ports)
{
    QStringList result;
    for (const PortEntry &port : ports)
        result << port.systemLocation;
    return result;
}

} // namespace

class tst_PortScanner : public QObject
{
    Q_OBJECT
private slots:
    void serialFromDeviceName_data();
    void serialFromDeviceName();
    void usbListingByProductIdentifier();
    void patterns_data();
    void patterns();
    void linkToAListedPortTakesItsUsbFields();
};

void tst_PortScanner::serialFromDeviceName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("serial");
    // The expected serial number is the last underscore-separated piece before the interface
    // suffix: cutting -if00-port0 leaves a name ending in _A50285BI. Underscores earlier in the
    // name belong to the rest of the text.
    QTest::newRow("FTDI") << QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0") << QStringLiteral("A50285BI");
    QTest::newRow("CP2102") << QStringLiteral("usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0")
                            << QStringLiteral("0001");
    QTest::newRow("no port suffix") << QStringLiteral("usb-Velkora_Board_SN0007-if00") << QStringLiteral("SN0007");
    QTest::newRow("hex interface") << QStringLiteral("usb-Velkora_Board_SN9-if0a-port1") << QStringLiteral("SN9");
    QTest::newRow("kernel name") << QStringLiteral("ttyUSB0") << QString();
    // This name holds usb- in the middle and ends in -port0, yet it has no interface part and does
    // not begin with usb-, so nothing may be taken from it.
    QTest::newRow("by-path style") << QStringLiteral("pci-0000:00:14.0-usb-0:2:1.0-port0") << QString();
    // Apart from its prefix this has the shape of the names above that do give a serial number, so
    // the row fails if the usb- start is not checked.
    QTest::newRow("not usb") << QStringLiteral("pci-Velkora_Board_SN1-if00") << QString();
}

void tst_PortScanner::serialFromDeviceName()
{
    QFETCH(QString, name);
    QFETCH(QString, serial);
    QCOMPARE(PortScanner::serialFromDeviceName(name), serial);
}

void tst_PortScanner::usbListingByProductIdentifier()
{
    // Dropped entries sit before and between the kept ones: product 0 at ttyS0, and 0x6001, which
    // is 24577 and not 60000, at ttyUSB1.
    const QVector<PortEntry> listed = {usbPort(QStringLiteral("ttyS0"), 0), usbPort(QStringLiteral("ttyUSB0"), 60000, QStringLiteral("A1")),
                                       usbPort(QStringLiteral("ttyUSB1"), 0x6001), usbPort(QStringLiteral("ttyUSB2"), 60000)};
    const QVector<PortEntry> ports = PortScanner().scan(listed);
    QCOMPARE(locations(ports), QStringList({QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB2")}));
    // first() and last() need a non-empty vector. The comparison above returns from the test on a
    // mismatch, so they are reached only with two entries.
    QCOMPARE(ports.first().serialNumber, QStringLiteral("A1"));
    QCOMPARE(ports.first().vendorIdentifier, quint16(0x10c4));
    // A USB adapter without a serial number keeps none: its name does not carry one.
    QVERIFY(ports.last().serialNumber.isEmpty());
}

void tst_PortScanner::patterns_data()
{
    QTest::addColumn<QStringList>("patterns"); // relative to the test's folder; "@" stands for its path
    QTest::addColumn<QStringList>("expected"); // file names, in order

    // These names must match the links made in patterns(). Its serial number check splits them:
    // piece 2 between underscores is A-if00-port0, and the part before its first hyphen is A.
    const QString a = QStringLiteral("usb-Velkora_Board_A-if00-port0");
    const QString b = QStringLiteral("usb-Velkora_Board_B-if00-port0");
    // The folder also holds a subfolder and a link to a missing target; neither may appear in the
    // result.
    QTest::newRow("a folder: every entry that leads to a device")
        << QStringList {QStringLiteral("@/by-id")} << QStringList {a, b};
    QTest::newRow("a glob") << QStringList {QStringLiteral("@/by-id/usb-*_A-*")} << QStringList {a};
    QTest::newRow("a glob with a class") << QStringList {QStringLiteral("@/by-id/usb-Velkora_Board_[B]-if00-port0")}
                                         << QStringList {b};
    QTest::newRow("two patterns, in their order")
        << QStringList {QStringLiteral("@/by-id/*_B-*"), QStringLiteral("@/by-id/*_A-*")} << QStringList {b, a};
    // ttyA and ttyB lead to the same devices as the by-id links, so the second pattern adds
    // nothing and the name found first is the one kept.
    QTest::newRow("one device through two names counts once")
        << QStringList {QStringLiteral("@/by-id"), QStringLiteral("@/tty*")} << QStringList {a, b};
    QTest::newRow("the other name first") << QStringList {QStringLiteral("@/tty*")}
                                          << QStringList {QStringLiteral("ttyA"), QStringLiteral("ttyB")};
    QTest::newRow("nothing matches") << QStringList {QStringLiteral("@/by-id/usb-*_C-*")} << QStringList();
    QTest::newRow("folder that does not exist") << QStringList {QStringLiteral("@/gone/*")} << QStringList();
}

void tst_PortScanner::patterns()
{
    QFETCH(QStringList, patterns);
    QFETCH(QStringList, expected);

    // Two devices (/dev/null and /dev/zero stand for them), each reached through a by-id style link
    // and a kernel-style link; a link whose device is gone; a folder.
    QTemporaryDir dir;
    const QDir root(dir.path());
    QVERIFY(root.mkpath(QStringLiteral("by-id/sub")));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), root.filePath(QStringLiteral("by-id/usb-Velkora_Board_A-if00-port0"))));
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), root.filePath(QStringLiteral("by-id/usb-Velkora_Board_B-if00-port0"))));
    // Nothing creates the target, so this link dangles; QFile::link still succeeds because a
    // symbolic link may point to a missing path.
    QVERIFY(QFile::link(root.filePath(QStringLiteral("gone")), root.filePath(QStringLiteral("by-id/usb-Velkora_Board_Gone-if00-port0"))));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), root.filePath(QStringLiteral("ttyA"))));
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), root.filePath(QStringLiteral("ttyB"))));

    for (QString &pattern : patterns)
        pattern.replace(QLatin1Char('@'), dir.path());
    // With an empty listing there are no USB fields to borrow, so a serial number can come only
    // from the link's name.
    const QVector<PortEntry> ports = PortScanner(patterns).scan(QVector<PortEntry>());
    QStringList names;
    for (const PortEntry &port : ports) {
        names << port.portName;
        QCOMPARE(QFileInfo(port.systemLocation).fileName(), port.portName);
        QVERIFY(port.systemLocation.startsWith(dir.path()));
        // The board's serial number comes from a by-id style name.
        if (port.portName.startsWith(QLatin1String("usb-")))
            QCOMPARE(port.serialNumber, port.portName.section(QLatin1Char('_'), 2, 2).section(QLatin1Char('-'), 0, 0));
    }
    QCOMPARE(names, expected);
}

void tst_PortScanner::linkToAListedPortTakesItsUsbFields()
{
    // /dev/null stands for a listed USB port: a link to it carries the listing's fields, not its name's.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("usb-Other_Name_X9-if00-port0"));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), link));
    // The name null gives the location /dev/null, the link's target, which is what ties the two
    // together. The link's own name would give the serial number X9, so finding 0042 shows that
    // the listing's value wins.
    PortEntry listed = usbPort(QStringLiteral("null"), 60000, QStringLiteral("0042"));
    const QVector<PortEntry> ports = PortScanner({dir.path()}).scan({listed});
    // One entry, not two: the listed port is not reported beside the link that leads to it.
    QCOMPARE(ports.size(), 1);
    QCOMPARE(ports.first().systemLocation, link);
    QCOMPARE(ports.first().portName, QFileInfo(link).fileName());
    QCOMPARE(ports.first().serialNumber, QStringLiteral("0042"));
    QCOMPARE(ports.first().productIdentifier, quint16(60000));
    QCOMPARE(ports.first().description, listed.description);
}

QTEST_GUILESS_MAIN(tst_PortScanner)
#include "tst_portscanner.moc"
