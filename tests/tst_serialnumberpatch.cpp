// A board's serial number in its image: the address checks, the program's own bytes kept unless
// overwriting is allowed, and the number written least significant byte first.

#include <QtTest>

#include "hex/HexFlashParser.h"
#include "hex/IntelHexWriter.h"
#include "station/SerialNumberPatch.h"
#include "support/TestFixture.h"

// Tests the serial number's place in two stages. The checkAddress rows look at the address alone,
// with no image. The checkImageAndApply rows write a program to a hex file, read it back with
// HexFlashParser, ask checkImage whether the four bytes are free, and call apply only where the
// row expects acceptance.
class tst_SerialNumberPatch : public QObject
{
    Q_OBJECT
private slots:
    void checkAddress_data();
    void checkAddress();
    void checkImageAndApply_data();
    void checkImageAndApply();
};

void tst_SerialNumberPatch::checkAddress_data()
{
    // The rows write addresses with a u suffix because a value's type must match its column's
    // exactly.
    QTest::addColumn<quint32>("address");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("refusal"); // empty: accepted

    QTest::newRow("first word") << 0x08000000u << true << QString();
    // 0x0801FFFC + 4 = 0x08020000, so the number's last byte is the window's last byte.
    QTest::newRow("last word") << 0x0801FFFCu << true << QString();
    QTest::newRow("misaligned") << 0x08000002u << true
                                << QStringLiteral("The serial number's address 0x08000002 is not a multiple of 4.");
    QTest::newRow("misaligned, russian") << 0x08000101u << false
                                         << QStringLiteral("Адрес серийного номера 0x08000101 не кратен 4.");
    QTest::newRow("past the window") << 0x08020000u << true
                                     << QStringLiteral("The serial number's address 0x08020000 is outside the flash "
                                                       "window 0x08000000-0x0801FFFF.");
    // This address is also not a multiple of 4, yet the window is what the refusal names, so that
    // check has to come first.
    QTest::newRow("straddles the end") << 0x0801FFFEu << true
                                       << QStringLiteral("The serial number's address 0x0801FFFE is outside the flash "
                                                         "window 0x08000000-0x0801FFFF.");
    QTest::newRow("RAM") << 0x20000000u << false
                         << QStringLiteral("Адрес серийного номера 0x20000000 вне окна флеш-памяти 0x08000000-0x0801FFFF.");
    QTest::newRow("zero") << 0u << true
                          << QStringLiteral("The serial number's address 0x00000000 is outside the flash window "
                                            "0x08000000-0x0801FFFF.");
}

void tst_SerialNumberPatch::checkAddress()
{
    QFETCH(quint32, address);
    QFETCH(bool, english);
    QFETCH(QString, refusal);
    RunMessage error;
    QCOMPARE(SerialNumberPatch::checkAddress(address, &error), refusal.isEmpty());
    QCOMPARE(error.text(english), refusal);
}

void tst_SerialNumberPatch::checkImageAndApply_data()
{
    QTest::addColumn<quint32>("address");
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<bool>("accepted");
    // The program: 1 KiB of bytes without 0xFF, then 0xFF up to 0x500, then 4 more bytes.
    QTest::newRow("after the program") << 0x0801FFFCu << false << true;
    // The hex file does contain these bytes, but as 0xFF, the erased state of flash, so they count
    // as free.
    QTest::newRow("in a gap of the program") << 0x08000400u << false << true;
    QTest::newRow("over the program") << 0x08000010u << false << false;
    QTest::newRow("over the program, allowed") << 0x08000010u << true << true;
    // Bytes 0x4FE and 0x4FF are 0xFF, but 0x500 and 0x501 hold 0x01 and 0x02. One occupied byte is
    // enough to refuse.
    QTest::newRow("half over the program's end") << 0x080004FEu << false << false;
}

void tst_SerialNumberPatch::checkImageAndApply()
{
    QFETCH(quint32, address);
    QFETCH(bool, overwrite);
    QFETCH(bool, accepted);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("program.hex"));
    QByteArray program = TestFixture::pattern(1024, 5) + QByteArray(0x100, char(0xFF)) + QByteArray("\x01\x02\x03\x04");
    QVERIFY(IntelHexWriter::writeImage(path, HexFlashParser::WindowBase, program));
    HexFlashParser image;
    image.setFileName(path);
    QVERIFY(image.readFile());

    RunMessage error;
    QCOMPARE(SerialNumberPatch::checkImage(image, address, overwrite, &error), accepted);
    if (!accepted) {
        QCOMPARE(error.text(true), QStringLiteral("The serial number at %1 would overwrite bytes of the program %2 "
                                       "(--serial-overwrite allows it).")
                            .arg(SerialNumberPatch::addressText(address), path));
        return;
    }
    QVERIFY(SerialNumberPatch::apply(image, address, 0x12345678u));
    const int offset = int(address - HexFlashParser::WindowBase);
    QCOMPARE(image.imageBuffer().mid(offset, 4), QByteArray("\x78\x56\x34\x12"));
    // Written and read back with the rest: the used span reaches the number.
    QVERIFY(image.usedLength() >= offset + 4);
}

QTEST_GUILESS_MAIN(tst_SerialNumberPatch)
#include "tst_serialnumberpatch.moc"
