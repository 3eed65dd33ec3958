// velkora-read's command line: what each value turns into, and the one line a wrong value gives.
#include <QtTest>

#include "app/ReadArgumentParser.h"
#include "programmer/ProgrammerOptionsEnum.h"

// Drives the command line parser through two tables: argument lists it must accept, with the
// settings they give, and lists it must refuse, with the exact error line. Each test slot has a
// _data slot that Qt Test runs first, and every row gets a fresh parser, settings and message, so
// no row can lean on an earlier one. The expected values rest on one address window of 0x20000
// bytes from 0x08000000, so the limits in the rows change together with that window.
class tst_ReadArgumentParser : public QObject
{
    Q_OBJECT

private slots:
    void values_data();
    void values();
    void wrongValues_data();
    void wrongValues();
};

// Values are streamed in the order of the columns and with their exact types. The u suffix makes
// an address a quint32, since Qt Test stops on a value whose type is not the column's.
void tst_ReadArgumentParser::values_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<quint32>("start");
    QTest::addColumn<quint32>("length");
    QTest::addColumn<bool>("part");
    QTest::addColumn<bool>("all");
    QTest::addColumn<int>("format");

    // The formats are held as int because the column is int; the enum itself would need a declared
    // metatype. values() casts the parsed format the same way.
    const int hex = ReadSettings::Hex;
    const int bin = ReadSettings::Binary;
    QTest::newRow("defaults: the whole window as HEX") << QStringList() << 0x08000000u << 0x20000u << false << false << hex;
    QTest::newRow("all, bin") << QStringList {"--all", "--format", "bin"} << 0x08000000u << 0x20000u << false << true << bin;
    QTest::newRow("format hex") << QStringList {"--format", "hex"} << 0x08000000u << 0x20000u << false << false << hex;
    // Part turns true as soon as a start or a length is given.
    QTest::newRow("a part") << QStringList {"--start", "0x08001000", "--length", "4096"} << 0x08001000u << 4096u << true
                            << false << hex;
    // 134221824 is 0x08001000. With no length the read runs to the window's end: 0x08020000 -
    // 0x08001000 = 0x1F000 bytes.
    QTest::newRow("start in decimal, up to the end")
        << QStringList {"--start", "134221824"} << 0x08001000u << 0x1F000u << true << false << hex;
    // Both the 0X prefix and the digits may be upper case. This is the last start allowed, with 8
    // bytes left before 0x08020000.
    QTest::newRow("upper-case hex") << QStringList {"--start", "0X0801FFF8"} << 0x0801FFF8u << 8u << true << false << hex;
    QTest::newRow("last 8 bytes") << QStringList {"--start", "0x0801fff8", "--length", "8"} << 0x0801FFF8u << 8u << true
                                  << false << hex;
    // Only the start has to be a multiple of 8, the length does not.
    QTest::newRow("a length not a multiple of 8") << QStringList {"--length", "5"} << 0x08000000u << 5u << true << false << hex;
    // Part is true even though the range equals the default one: it tells that a range was asked
    // for, not that it is smaller.
    QTest::newRow("the whole window as a part") << QStringList {"--length", "0x20000"} << 0x08000000u << 0x20000u << true
                                                << false << hex;
}

void tst_ReadArgumentParser::values()
{
    QFETCH(QStringList, arguments);
    QFETCH(quint32, start);
    QFETCH(quint32, length);
    QFETCH(bool, part);
    QFETCH(bool, all);
    QFETCH(int, format);

    ReadArgumentParser parser;
    ReadSettings settings;
    RunMessage error;
    // Options shared by all rows come first, then the row's own, then the two paths, so each row
    // also shows that its options leave the shared ones intact.
    const QStringList common {"velkora-read", "--english", "--verify_bootloader", "--speed", "8", "--port", "COM5"};
    QVERIFY2(parser.parse(common + arguments + QStringList {"loader.hex", "out.hex"}, &settings, &error),
             qPrintable(error.text(true)));
    QCOMPARE(settings.start, start);
    QCOMPARE(settings.length, length);
    QCOMPARE(settings.part, part);
    QCOMPARE(settings.all, all);
    QCOMPARE(int(settings.format), format);
    QVERIFY(settings.run.english);
    // An exact comparison, so no other option bit may be set unasked.
    QCOMPARE(settings.run.options, quint32(ProgrammerOptionsEnum::VerifyBootloader));
    QCOMPARE(settings.run.speedMultiplier, 8);
    QCOMPARE(settings.run.portName, QStringLiteral("COM5"));
    QCOMPARE(settings.run.bootloaderPath, QStringLiteral("loader.hex"));
    QCOMPARE(settings.outputPath, QStringLiteral("out.hex"));
}

void tst_ReadArgumentParser::wrongValues_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("line");

    // The limits are part of the expected text: 0x801fff8 is the last multiple of 8 inside the
    // window.
    const QString start = QStringLiteral("Wrong start address:  \"%1\" (a multiple of 8 from 0x8000000 to 0x801fff8).");
    // The upper limit depends on the start, so it is filled in per row and printed in decimal.
    const QString length = QStringLiteral("Wrong length:  \"%1\" (from 1 to %2 bytes from the start address).");
    const QStringList paths {"loader.hex", "out.hex"};
    QTest::newRow("start not a multiple of 8") << QStringList {"--start", "0x08000004"} + paths << true
                                              << start.arg("0x08000004");
    QTest::newRow("start before the window") << QStringList {"--start", "0x07fffff8"} + paths << true
                                            << start.arg("0x07fffff8");
    QTest::newRow("start at the window's end") << QStringList {"--start", "0x08020000"} + paths << true
                                              << start.arg("0x08020000");
    QTest::newRow("start not a number") << QStringList {"--start", "flash"} + paths << true << start.arg("flash");
    // The value begins with a dash and must still be taken as the value of --start, not as another
    // option.
    QTest::newRow("negative start") << QStringList {"--start", "-8"} + paths << true << start.arg("-8");
    // From 0x0801f000 the window has 0x1000 = 4096 bytes left, so 4097 is one too many.
    QTest::newRow("length past the end") << QStringList {"--start", "0x0801f000", "--length", "4097"} + paths << true
                                        << length.arg("4097").arg(4096);
    QTest::newRow("no length") << QStringList {"--length", "0"} + paths << true << length.arg("0").arg(0x20000);
    QTest::newRow("length not a number") << QStringList {"--length", "1k"} + paths << true << length.arg("1k").arg(0x20000);
    QTest::newRow("unknown format") << QStringList {"--format", "srec"} + paths << true
                                   << QStringLiteral("Wrong format:  \"srec\" (hex or bin).");
    // This one message carries both languages, so the rows using it expect the same text with and
    // without --english.
    const QString missing = QStringLiteral("Need 2 arguments: bootloader and output file paths! "
                                           "Необходимо указать пути до загрузчика и выходного файла!");
    QTest::newRow("no output path") << QStringList {"loader.hex"} << true << missing;
    QTest::newRow("three paths") << QStringList {"loader.hex", "out.hex", "more.hex"} << false << missing;
    QTest::newRow("start, in Russian") << QStringList {"--start", "0x08000001"} + paths << false
                                      << QStringLiteral("Некорректный начальный адрес:  \"0x08000001\" (кратный 8, от "
                                                        "0x8000000 до 0x801fff8).");
    QTest::newRow("length, in Russian") << QStringList {"--length", "0x20001"} + paths << false
                                       << QStringLiteral("Некорректная длина:  \"0x20001\" (от 1 до 131072 байт от "
                                                         "начального адреса).");
}

void tst_ReadArgumentParser::wrongValues()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, english);
    QFETCH(QString, line);

    ReadArgumentParser parser;
    ReadSettings settings;
    RunMessage error;
    // Without --english the message is in Russian.
    const QStringList language = english ? QStringList {"--english"} : QStringList();
    QVERIFY(!parser.parse(QStringList {"velkora-read"} + language + arguments, &settings, &error));
    // The language is taken from the settings of a parse that failed, so parse() has to store it
    // even when another argument is wrong.
    QCOMPARE(error.text(settings.run.english), line);
}

// Starts the test without a GUI application. The .moc include below is needed because a class with
// Q_OBJECT is declared in a .cpp.
QTEST_GUILESS_MAIN(tst_ReadArgumentParser)
#include "tst_readargumentparser.moc"
