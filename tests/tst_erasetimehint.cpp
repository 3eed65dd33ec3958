// What a serial number far past the program's end costs when erased blocks are not skipped: the
// hint, from the images the station reads, said only where it matters.

#include <QtTest>

#include "hex/IntelHexWriter.h"
#include "programmer/ProgrammerOptionsEnum.h"
#include "station/EraseTimeHint.h"
#include "station/StationFiles.h"
#include "station/StationSettings.h"
#include "support/TestFixture.h"

// Each row of hint() fills the settings, has the station's own reader load the two images written
// once in initTestCase, and compares the text of EraseTimeHint::check with a regular expression.
// The rows vary the serial number's address, the options, the skipping and the language; the
// images stay the same, so the distances in the expected texts follow from the program's 2 KiB.
class tst_EraseTimeHint : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void hint_data();
    void hint();

private:
    // A member, so that the images outlive initTestCase and are there for every row.
    QTemporaryDir dir;
    QString loaderPath;
    QString programPath;
};

void tst_EraseTimeHint::initTestCase()
{
    QVERIFY(dir.isValid());
    loaderPath = dir.filePath(QStringLiteral("loader.hex"));
    programPath = dir.filePath(QStringLiteral("program.hex"));
    QVERIFY(IntelHexWriter::writeImage(loaderPath, 0x20000000, TestFixture::pattern(512, 3)));
    // 2 KiB of program: 8 blocks.
    QVERIFY(IntelHexWriter::writeImage(programPath, 0x08000000, TestFixture::pattern(2048, 5)));
}

void tst_EraseTimeHint::hint_data()
{
    QTest::addColumn<quint32>("address"); // 0: no serial numbers
    QTest::addColumn<quint32>("options");
    QTest::addColumn<bool>("skip");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("expected"); // a regular expression; empty: no hint

    // The columns hold quint32, and Qt Test insists on the exact type when a row is filled; hence
    // this variable, the casts around single options and the u suffixes.
    const quint32 all = ProgrammerOptionsEnum::Erase | ProgrammerOptionsEnum::Load | ProgrammerOptionsEnum::VerifyProgram;
    const QString atEnd = QStringLiteral(
        "The serial number at 0x0801FFFC lies 126.0 KiB past the program's end and erased blocks are not skipped: "
        "each board loads and verifies 128.0 KiB, about (\\d+) s a board on the wire. Skipping erased blocks "
        "\\(--skip_erased_blocks%1\\) takes about (\\d+) s, (\\d+) s less.");
    // The program ends at 0x08000800. From there to 0x0801FFFC are 129020 bytes, 126.0 KiB, and
    // the block with the serial number ends at 0x08020000, 128 KiB from the start.
    QTest::newRow("at the flash's end") << 0x0801FFFCu << all << false << true << atEnd.arg(QString());
    QTest::newRow("without the erase") << 0x0801FFFCu << quint32(ProgrammerOptionsEnum::Load) << false << true
                                       << atEnd.arg(QStringLiteral(" with --erase"));
    QTest::newRow("Russian") << 0x0801FFFCu << all << false << false
                             << QStringLiteral("Серийный номер по адресу 0x0801FFFC лежит на 126,0 КиБ дальше конца программы.*"
                                               "около (\\d+) с на плату по линии.*около (\\d+) с, на (\\d+) с меньше\\.");
    QTest::newRow("skipped already") << 0x0801FFFCu << all << true << true << QString();
    QTest::newRow("no load") << 0x0801FFFCu << quint32(ProgrammerOptionsEnum::Erase) << false << true << QString();
    QTest::newRow("no serial numbers") << 0u << all << false << true << QString();
    // The address is the first byte after the program, so no erased flash lies between and there
    // is nothing to save.
    QTest::newRow("just past the program") << 0x08000800u << all << false << true << QString();
    // 16 KiB of erased flash between them: said.
    QTest::newRow("16 KiB on") << 0x08004800u << all << false << true
                               << QStringLiteral("The serial number at 0x08004800 lies 16.0 KiB past.*");
}

void tst_EraseTimeHint::hint()
{
    QFETCH(quint32, address);
    QFETCH(quint32, options);
    QFETCH(bool, skip);
    QFETCH(bool, english);
    QFETCH(QString, expected);
    StationSettings settings;
    settings.programmer.bootloaderPath = loaderPath;
    settings.programmer.programPath = programPath;
    // The limits in seconds at the end of this test hold for this speed; another value here needs
    // other limits.
    settings.programmer.speedMultiplier = 0;
    settings.programmer.options = options;
    settings.programmer.skipErasedBlocks = skip;
    // Address 0 in a row switches the serial numbers off altogether.
    settings.serialNumbers = address != 0;
    settings.serialAddress = address;
    RunInputs inputs;
    QVector<RunMessage> errors;
    QVERIFY(StationFiles::read(settings.programmer).readInputs(settings.programmer, &inputs, &errors));
    const QString hint = EraseTimeHint::check(settings, inputs).text(english);
    if (expected.isEmpty()) {
        QVERIFY2(hint.isEmpty(), qPrintable(hint));
        return;
    }
    // The anchors make the expression cover the whole hint; without them extra text before or
    // after it would pass.
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^") + expected + QStringLiteral("$")).match(hint);
    QVERIFY2(match.hasMatch(), qPrintable(hint));
    // Only the expressions with three groups give times to check; the 16 KiB row has no group, and
    // its index is 0.
    if (match.lastCapturedIndex() == 3) {
        // At 9600 baud the whole flash takes minutes, the program's blocks seconds; the saving is their difference.
        const int whole = match.captured(1).toInt();
        const int skipped = match.captured(2).toInt();
        // At ten bits a byte, 131072 bytes take about 137 s, so more than 200 s asks for more than
        // one bare pass over the data.
        QVERIFY2(whole > 200 && skipped < 30, qPrintable(hint));
        // Whole seconds can differ by one: 273.4, 12.6 and 260.8 round to 273, 13 and 261, while
        // 273 - 13 is 260.
        QVERIFY(qAbs(match.captured(3).toInt() - (whole - skipped)) <= 1);
    }
}

QTEST_GUILESS_MAIN(tst_EraseTimeHint)
#include "tst_erasetimehint.moc"
