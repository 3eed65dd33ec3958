/*
 * Runs the report executable as a child process on small Intel HEX files and checks its exit code
 * and printed lines. The data functions build the rows, the matching test puts a file into the
 * shared temporary directory, and hexinfo() turns the finished process into a Run to compare.
 * Refused files are spelled out by hand so that the line and column of the flaw are known, while
 * the accepted ones in the table come from objcopy. The directory must exist before a test runs,
 * which initTestCase() checks.
 */
#include <QtTest>

#include "support/TestFixture.h"

namespace {

// Flash window records: the linear base of the flash, and one 16-byte data record at its start.
const QByteArray FlashBase = QByteArrayLiteral(":020000040800F2\n");
// The last byte brings the sum of the record's bytes to 0 modulo 256: the others add up to 0x3BF,
// so it is 0x41. Several rows below alter this record to place a flaw at a known column.
const QByteArray FlashRecord = QByteArrayLiteral(":10000000214601360121470136007EFE09D2190141\n");

struct Run
{
    // Stays -1 when the run gave no exit code, so it matches neither the 0 nor the 1 that the
    // tests expect.
    int exitCode = -1;
    QStringList lines; // stdout
    QByteArray standardError;
};

} // namespace

// velkora-hexinfo, the executable, on files refused and accepted by the programmer's reader.
class tst_HexFileReport : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this slot before the tests. A slot ending in _data fills the table for the
    // test it is named after and is not run as a test itself.
    void initTestCase();
    void refusedFile_data();
    void refusedFile();
    void acceptedFileAgainstObjcopy_data();
    void acceptedFileAgainstObjcopy();
    void severalFiles();

private:
    Run hexinfo(const QStringList &arguments) const;
    QString writeFile(const QString &name, const QByteArray &bytes) const;

    // Rows reuse names in it, such as refused.hex and image.hex, so each row has to write its file
    // before it starts the tool.
    QTemporaryDir dir;
};

void tst_HexFileReport::initTestCase()
{
    QVERIFY(dir.isValid());
}

Run tst_HexFileReport::hexinfo(const QStringList &arguments) const
{
    QProcess process;
    process.start(QStringLiteral(VELKORA_HEXINFO_EXE), arguments);
    Run run;
    // The wait also fails when the program could not be started, and the Run then keeps its
    // defaults. The second wait lets the killed child end before the QProcess is destroyed.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(10000);
        return run;
    }
    // After a crash exitCode() is not meaningful, so the default is kept.
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    // Text that ends in a line feed splits into one extra empty string: two lines give three
    // parts, and the last is dropped. Just one is dropped, so a blank line at the end of the
    // report still shows up in a comparison. No output at all ends as an empty list.
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    if (!run.lines.isEmpty() && run.lines.last().isEmpty())
        run.lines.removeLast();
    run.standardError = process.readAllStandardError();
    return run;
}

// Returns the full path, or a null string when the write failed, so that a caller can check the
// path alone.
QString tst_HexFileReport::writeFile(const QString &name, const QByteArray &bytes) const
{
    const QString path = dir.filePath(name);
    return TestFixture::writeFile(path, bytes) ? path : QString();
}

void tst_HexFileReport::refusedFile_data()
{
    // Empty content has a special meaning for refusedFile(): no file is written and the tool gets
    // a path that does not exist.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("explanation"); // the report's lines after "<path>: refused"

    const QString flashWindow = QStringLiteral("flash window 0x08000000-0x0801FFFF");
    const QString ramWindow = QStringLiteral("RAM window 0x20000000-0x20007FFF");

    QTest::newRow("no colon") << QByteArray("020000040800F2\n")
        << QStringList{QStringLiteral("line 1, column 1: not a record: the line does not begin with ':'")};
    QTest::newRow("blank line after the end-of-file record")
        << (FlashBase + FlashRecord + ":00000001FF\n\n")
        << QStringList{QStringLiteral("line 4, column 1: not a record: the line does not begin with ':'")};
    // Columns count from 1 and include the colon. Nine characters of header put the first data
    // digit at column 10, and the G is the twelfth digit of the data, so column 21.
    QTest::newRow("bad digit in the data")
        << (FlashBase + ":1000000021460136012G470136007EFE09D2190141\n")
        << QStringList{QStringLiteral("line 2, column 21: bad digit: 'G' is not a hexadecimal digit")};
    QTest::newRow("bad digit in the type")
        << QByteArray(":0200000G0800F2\n")
        << QStringList{QStringLiteral("line 1, column 9: bad digit: 'G' is not a hexadecimal digit")};
    // The blank is expected as its byte value, unlike the G above, which is quoted.
    QTest::newRow("blank in the data")
        << QByteArray(":02000004 800F2\n")
        << QStringList{QStringLiteral("line 1, column 10: bad digit: byte 0x20 is not a hexadecimal digit")};
    // Sixteen data bytes fill columns 10 to 41, so the checksum starts at column 42, and that is
    // the column reported.
    QTest::newRow("bad checksum")
        << (FlashBase + ":10000000214601360121470136007EFE09D2190140\n")
        << QStringList{QStringLiteral("line 2, column 42: bad checksum: the record ends in 0x40, its bytes need 0x41")};
    // The line has 15 characters although its count byte asks for 16 data bytes; the column is the
    // one just after the last character.
    QTest::newRow("record shorter than its byte count")
        << (FlashBase + ":10000000214601\n")
        << QStringList{QStringLiteral("line 2, column 16: the line ends before the record that its byte count announces")};
    // The carriage return is not counted as part of the record: 11 characters remain, which gives
    // column 12.
    QTest::newRow("short record, CR LF")
        << QByteArray(":020000040800F2\r\n:1000000021\r\n")
        << QStringList{QStringLiteral("line 2, column 12: the line ends before the record that its byte count announces")};
    QTest::newRow("line too long")
        << (FlashBase + ":" + QByteArray(600, '0') + "\n")
        << QStringList{QStringLiteral("line 2, column 531: line too long: more than 530 characters before its line feed")};
    // A flash file whose flaw comes after its first data record: the RAM window stops at that
    // record (outside it), the flaw is what refuses the file.
    QTest::newRow("flaw after a flash record")
        << (FlashBase + FlashRecord + ":10001000214601360121470136007EFE09D2190130\n")
        << QStringList{QStringLiteral("line 3, column 42: bad checksum: the record ends in 0x30, its bytes need 0x31")};
    // Without an address record the base is 0, so address 0x0100 is in neither window. The report
    // then holds one line per window, flash first.
    QTest::newRow("no address record")
        << QByteArray(":10010000214601360121470136007EFE09D2190140\n")
        << QStringList{
               QStringLiteral("line 1: record outside the window: 0x00000100-0x0000010F is not in the ") + flashWindow,
               QStringLiteral("line 1: record outside the window: 0x00000100-0x0000010F is not in the ") + ramWindow};
    // The base is 0x08010000 and the record starts at 0xFFF8, so its first 8 bytes fit and the
    // other 8 do not. The message gives the range of the whole record.
    QTest::newRow("past the end of the flash")
        << QByteArray(":020000040801F1\n:10FFF80000000000000000000000000000000000F9\n")
        << QStringList{
               QStringLiteral("line 2: record outside the window: 0x0801FFF8-0x08020007 is not in the ") + flashWindow,
               QStringLiteral("line 2: record outside the window: 0x0801FFF8-0x08020007 is not in the ") + ramWindow};
    QTest::newRow("flash and RAM records in one file")
        << (FlashBase + FlashRecord + ":020000042000DA\n:10000000214601360121470136007EFE09D2190141\n")
        << QStringList{
               QStringLiteral("line 4: record outside the window: 0x20000000-0x2000000F is not in the ") + flashWindow,
               QStringLiteral("line 2: record outside the window: 0x08000000-0x0800000F is not in the ") + ramWindow};
    QTest::newRow("missing file") << QByteArray()
        << QStringList{QStringLiteral("cannot open: No such file or directory")};
}

// Compares the complete output, so an additional or missing line fails the row as well as a wrong
// one.
void tst_HexFileReport::refusedFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, explanation);

    const QString path = content.isEmpty() ? dir.filePath(QStringLiteral("missing.hex"))
                                           : writeFile(QStringLiteral("refused.hex"), content);
    QVERIFY(!path.isEmpty());
    const Run run = hexinfo({path});
    QCOMPARE(run.exitCode, 1);
    QStringList expected{path + QStringLiteral(": refused")};
    for (const QString &line : explanation)
        expected << QStringLiteral("  ") + line;
    QCOMPARE(run.lines, expected);
}

void tst_HexFileReport::acceptedFileAgainstObjcopy_data()
{
    QTest::addColumn<quint32>("address");
    QTest::addColumn<int>("size");
    // False does not mean that the reader refused the file. In the last row 12 bytes end exactly
    // at 0x20008000, but rounded up to 16 they would end at 0x20008004, so the tool still prints
    // the figures and exits with 1.
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("figures"); // lines the report must hold

    QTest::newRow("flash from its start")
        << quint32(0x08000000) << 2560 << true
        << QStringList{QStringLiteral("start offset: 0x0 (address 0x08000000)"),
                       QStringLiteral("used length: 2560 bytes (0xA00) from the window's start, 10 blocks of 256 bytes")};
    // The flash length counts from the window's start, not from the data: 0x400 + 300 is 1324,
    // rounded up to 6 blocks of 256.
    QTest::newRow("flash from offset 0x400")
        << quint32(0x08000400) << 300 << true
        << QStringList{QStringLiteral("start offset: 0x400 (address 0x08000400)"),
                       QStringLiteral("used length: 1536 bytes (0x600) from the window's start, 6 blocks of 256 bytes")};
    QTest::newRow("flash up to its end")
        << quint32(0x0801FF00) << 256 << true
        << QStringList{QStringLiteral("start offset: 0x1FF00 (address 0x0801FF00)"),
                       QStringLiteral("used length: 131072 bytes (0x20000) from the window's start, 512 blocks of 256 bytes")};
    // The RAM length counts from the start offset instead: 0xEFB is 3835 bytes, rounded up to 480
    // blocks of 8.
    QTest::newRow("RAM loader")
        << quint32(0x20000100) << 0xEFB << true
        << QStringList{QStringLiteral("start offset: 0x100 (address 0x20000100)"),
                       QStringLiteral("used length: 3840 bytes (0xF00) from the start offset, 480 blocks of 8 bytes")};
    // The reader takes it; rounded up to 8 bytes it would make the upload pass the end of RAM.
    QTest::newRow("RAM loader at the end of RAM")
        << quint32(0x20007FF4) << 12 << false
        << QStringList{QStringLiteral("used length: 16 bytes (0x10) from the start offset, 2 blocks of 8 bytes"),
                       QStringLiteral("refused as the loader: rounded up to 8 bytes it passes the end of RAM")};
}

void tst_HexFileReport::acceptedFileAgainstObjcopy()
{
    QFETCH(quint32, address);
    QFETCH(int, size);
    QFETCH(bool, accepted);
    QFETCH(QStringList, figures);

    // objcopy writes the HEX file, so the reader is checked against another tool's records.
    const QString binary = writeFile(QStringLiteral("image.bin"), TestFixture::pattern(size, 3));
    QVERIFY(!binary.isEmpty());
    const QString hex = dir.filePath(QStringLiteral("image.hex"));
    QProcess objcopy;
    objcopy.start(QStringLiteral("objcopy"),
                  {QStringLiteral("-I"), QStringLiteral("binary"), QStringLiteral("-O"), QStringLiteral("ihex"),
                   QStringLiteral("--change-addresses"), QStringLiteral("0x%1").arg(address, 0, 16), binary, hex});
    // A missing objcopy makes this wait fail, and with it the test; the row is not skipped.
    QVERIFY(objcopy.waitForFinished(60000));
    QCOMPARE(objcopy.exitCode(), 0);
    QFile file(hex);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Each record is one line, so the line feeds also count the address and end-of-file records
    // that objcopy adds to the data.
    const int records = file.readAll().count('\n');

    const Run run = hexinfo({hex});
    QCOMPARE(run.exitCode, accepted ? 0 : 1);
    QVERIFY(!run.lines.isEmpty());
    // The rows use just the two windows, so the start of RAM is enough to tell them apart.
    const bool flash = address < 0x20000000;
    QCOMPARE(run.lines.first(), hex + (flash ? QStringLiteral(": user program for the flash window 0x08000000-0x0801FFFF")
                                             : QStringLiteral(": loader for the RAM window 0x20000000-0x20007FFF")));
    QVERIFY2(run.lines.contains(QStringLiteral("  records read: %1").arg(records)), qPrintable(run.lines.join('\n')));
    for (const QString &figure : figures)
        QVERIFY2(run.lines.contains(QStringLiteral("  ") + figure), qPrintable(run.lines.join('\n')));
    // A taken file gets its wire time at each accepted speed.
    const QStringList wireLines = run.lines.filter(QRegularExpression(QStringLiteral("^    --speed +\\d+ +\\d+ baud: ")));
    // The count of 10 ties this test to the number of speeds the tool lists; a change of that list
    // has to be made here too.
    QCOMPARE(wireLines.size(), accepted ? 10 : 0);
}

void tst_HexFileReport::severalFiles()
{
    // Every file is explained; one refused file makes the exit code 1.
    const QString good = writeFile(QStringLiteral("good.hex"), FlashBase + FlashRecord + ":00000001FF\n");
    const QString bad = writeFile(QStringLiteral("bad.hex"), QByteArrayLiteral("x\n"));
    const QString unterminated = writeFile(QStringLiteral("unterminated.hex"),
                                           FlashBase + FlashRecord + FlashRecord.chopped(1));
    const QString empty = writeFile(QStringLiteral("empty.hex"), QByteArray());
    Run run = hexinfo({good, bad, unterminated, empty});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.lines.contains(good + QStringLiteral(": user program for the flash window 0x08000000-0x0801FFFF")));
    QVERIFY(run.lines.contains(bad + QStringLiteral(": refused")));
    // The reader skips a last line without line feed; the report says so.
    QVERIFY(run.lines.contains(QStringLiteral("  note: line 3 has no line feed at its end and is not read")));
    QVERIFY(run.lines.contains(empty + QStringLiteral(": no data; as the user program it writes nothing, "
                                                      "as the loader the programmer refuses it")));

    // The same good file alone exits with 0, which shows that the 1 above came from its
    // companions.
    run = hexinfo({good});
    QCOMPARE(run.exitCode, 0);
    // Without arguments the complaint goes to standard error and standard output stays empty.
    run = hexinfo({});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.lines.isEmpty());
    QVERIFY(run.standardError.contains("no file given"));
}

// Provides a main() without a GUI application. The moc file is included below because the Q_OBJECT
// class is declared in this source file.
QTEST_GUILESS_MAIN(tst_HexFileReport)
#include "tst_hexfilereport.moc"
