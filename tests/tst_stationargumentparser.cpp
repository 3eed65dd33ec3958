// The station's command line: the programmer's switches with the programmer's own texts and
// meaning, the station's options, and the refusals of --serial.

#include <QtTest>

#include "programmer/ProgrammerOptionsEnum.h"
#include "app/StationArgumentParser.h"
#include "support/ProgrammerProcess.h"

namespace {

using HelpEntries = QMap<QString, QString>;

// The entries (names, description) of the help's Options and Arguments sections, wrapped
// descriptions joined again.
HelpEntries helpEntries(const QString &executable)
{
    // The whole system environment is kept and LC_ALL alone is overridden, so both executables
    // print their help under the same locale and the output can be decoded as UTF-8 below.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    ProgrammerProcess process(executable);
    process.setEnvironment(environment);
    const QStringList lines = QString::fromUtf8(process.run({QStringLiteral("--help")}).standardOutput).split(QLatin1Char('\n'));
    // The column at which descriptions begin, measured on the first line indented by at least four
    // spaces. Qt indents an entry's own line by two, so such a line is a wrapped description.
    // Without one the column stays -1, the loop below skips its lines and the map comes back
    // empty.
    int column = -1;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("    "))) {
            column = line.indexOf(QRegularExpression(QStringLiteral("\\S")));
            break;
        }
    }
    HelpEntries entries;
    QString last;
    bool inSection = false;
    for (const QString &line : lines) {
        if (line == QLatin1String("Options:") || line == QLatin1String("Arguments:")) {
            inSection = true;
            continue;
        }
        // Once set, inSection stays set: the blank line between the two sections is dropped here
        // and the second heading is caught above. Text before the first heading, such as the usage
        // line, is not read as entries.
        if (!inSection || line.isEmpty() || column < 0)
            continue;
        const QString names = line.left(column).trimmed();
        // Text left of the column starts a new entry; blank space there continues the last one. So
        // "--run" with "Starts the" and, on the next line, "program" gives the single description
        // "Starts the program", and the width at which a help wraps makes no difference to the
        // comparison.
        if (!names.isEmpty()) {
            last = names;
            entries.insert(last, line.mid(column));
        } else if (!last.isEmpty()) {
            entries[last] += QLatin1Char(' ') + line.mid(column);
        }
    }
    return entries;
}

} // namespace

class tst_StationArgumentParser : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void serialRefused_data();
    void serialRefused();
    void slotsAndSkipping_data();
    void slotsAndSkipping();
    void helpSharesTheProgrammersTexts();
    void syntaxErrorEndsTheProcess();
};

void tst_StationArgumentParser::parse_data()
{
    // The values streamed into a row must match these columns in order and in type. That is why
    // the rows write 0u for the quint32 column and 0 for the int one; Qt Test rejects a mismatch.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("english");
    QTest::addColumn<quint32>("options");
    QTest::addColumn<int>("speed");
    QTest::addColumn<QStringList>("patterns");
    QTest::addColumn<QString>("record");
    QTest::addColumn<bool>("once");
    QTest::addColumn<bool>("list");
    QTest::addColumn<QString>("serial"); // "ADDRESS:FIRST" as parsed, hexadecimal:decimal; empty without
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<QString>("series");

    const QStringList files {QStringLiteral("loader.hex"), QStringLiteral("program.hex")};
    // The defaults: no option bits, speed 0, no port patterns, the record in velkora-station.jsonl
    // and the series "default". The other rows differ from this one where their arguments say so.
    QTest::newRow("files only") << files << false << 0u << 0 << QStringList() << QStringLiteral("velkora-station.jsonl")
                                << false << false << QString() << false << QStringLiteral("default");
    // 31 is binary 11111: one bit for each of the five action switches, from --verify_bootloader
    // to --run. --english and --speed land in fields of their own and add no bit.
    QTest::newRow("every switch")
        << QStringList {QStringLiteral("--english"), QStringLiteral("--verify_bootloader"), QStringLiteral("--erase"),
                        QStringLiteral("--load"), QStringLiteral("--verify_program"), QStringLiteral("--run"),
                        QStringLiteral("--speed"), QStringLiteral("8")} + files
        << true << 31u << 8 << QStringList() << QStringLiteral("velkora-station.jsonl") << false << false << QString() << false << QStringLiteral("default");
    // A speed that is no number is not refused: parse() still succeeds and the multiplier is 0,
    // the same as without --speed.
    QTest::newRow("speed as the programmer reads it") << QStringList {QStringLiteral("--speed=abc")} + files << false << 0u
                                                      << 0 << QStringList() << QStringLiteral("velkora-station.jsonl")
                                                      << false << false << QString() << false << QStringLiteral("default");
    // --ports may be repeated and its values add up in the order given, whether written as a
    // separate argument or after an equals sign. The single --erase shows that the station's
    // options leave the programmer's bits alone.
    QTest::newRow("station options")
        << QStringList {QStringLiteral("--ports"), QStringLiteral("/dev/ttyUSB*"), QStringLiteral("--ports=/dev/serial/by-id"),
                        QStringLiteral("--record"), QStringLiteral("/var/log/line1.jsonl"), QStringLiteral("--once"),
                        QStringLiteral("--erase")} + files
        << false << quint32(ProgrammerOptionsEnum::Erase) << 0
        << QStringList {QStringLiteral("/dev/ttyUSB*"), QStringLiteral("/dev/serial/by-id")}
        << QStringLiteral("/var/log/line1.jsonl") << true << false << QString() << false << QStringLiteral("default");
    // With --list the parser accepts an empty file list; parse() then expects pathsGiven to be
    // false and does not look at the two paths.
    QTest::newRow("list needs no files") << QStringList {QStringLiteral("--list")} << false << 0u << 0 << QStringList()
                                         << QStringLiteral("velkora-station.jsonl") << false << true << QString() << false << QStringLiteral("default");
    // The expected text has no prefix, no leading zero and small letters because parse() rebuilds
    // it with arg(..., 0, 16): 0x0801FFFC becomes "801fffc". This address is also the last
    // multiple of 4 inside the flash window.
    QTest::newRow("serial, hexadecimal address")
        << QStringList {QStringLiteral("--serial"), QStringLiteral("0x0801FFFC:1000")} + files << false << 0u << 0
        << QStringList() << QStringLiteral("velkora-station.jsonl") << false << false << QStringLiteral("801fffc:1000") << false << QStringLiteral("default");
    // Either half takes either base: 134217728 is 0x08000000, hence "8000000", and 0x10 is 16.
    QTest::newRow("serial, decimal, overwrite")
        << QStringList {QStringLiteral("--serial=134217728:0x10"), QStringLiteral("--serial-overwrite")} + files << false
        << 0u << 0 << QStringList() << QStringLiteral("velkora-station.jsonl") << false << false
        << QStringLiteral("8000000:16") << true << QStringLiteral("default");
    // A database address given to --record reaches recordPath unchanged, just as a file name does.
    QTest::newRow("database record, series")
        << QStringList {QStringLiteral("--record"), QStringLiteral("postgresql://station@db/line"), QStringLiteral("--serial"),
                        QStringLiteral("0x0801FFFC:1"), QStringLiteral("--serial-series=rev-b")} + files
        << false << 0u << 0 << QStringList() << QStringLiteral("postgresql://station@db/line") << false << false
        << QStringLiteral("801fffc:1") << false << QStringLiteral("rev-b");
}

void tst_StationArgumentParser::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, english);
    QFETCH(quint32, options);
    QFETCH(int, speed);
    QFETCH(QStringList, patterns);
    QFETCH(QString, record);
    QFETCH(bool, once);
    QFETCH(bool, list);
    QFETCH(QString, serial);
    QFETCH(bool, overwrite);

    StationArgumentParser parser;
    StationSettings settings;
    QString error;
    // The program's name goes first, as in a process's real argument list. If parsing fails, the
    // test's report carries the parser's own refusal.
    QVERIFY2(parser.parse(QStringList {QStringLiteral("velkora-station")} + arguments, &settings, &error), qPrintable(error));
    QCOMPARE(settings.programmer.english, english);
    QCOMPARE(settings.programmer.options, options);
    QCOMPARE(int(settings.programmer.speedMultiplier), speed);
    QCOMPARE(settings.portPatterns, patterns);
    QCOMPARE(settings.recordPath, record);
    QCOMPARE(settings.once, once);
    QCOMPARE(settings.list, list);
    // serialNumbers tells whether --serial was given. The address and the first number are
    // compared in that case alone, so the table makes no promise about their values otherwise.
    QCOMPARE(settings.serialNumbers, !serial.isEmpty());
    if (!serial.isEmpty())
        QCOMPARE(QStringLiteral("%1:%2").arg(settings.serialAddress, 0, 16).arg(settings.serialFirst), serial);
    QCOMPARE(settings.serialOverwrite, overwrite);
    // QTEST fetches the "series" column by itself, which is why that column has no QFETCH above.
    QTEST(settings.serialSeries, "series");
    QCOMPARE(settings.pathsGiven, !list);
    if (!list) {
        QCOMPARE(settings.programmer.bootloaderPath, QStringLiteral("loader.hex"));
        QCOMPARE(settings.programmer.programPath, QStringLiteral("program.hex"));
    }
}

void tst_StationArgumentParser::serialRefused_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("refusal");
    const QString form = QStringLiteral("Wrong --serial value \"%1\" (expected ADDRESS:FIRST, for instance 0x0801FFFC:1000).");
    // In turn: no colon, nothing after it, nothing before it, a letter that is no hexadecimal
    // digit, a third part, 4294967296, which is 2^32 and so one more than 32 bits hold, and the
    // two signs. The value doubles as the row's name.
    for (const char *value : {"0x08000000", "0x08000000:", ":5", "0x0800000g:1", "0x08000000:1:2", "0x08000000:4294967296",
                              "0x08000000:-1", "0x08000000:+1"})
        QTest::newRow(value) << QString::fromLatin1(value) << true << form.arg(QString::fromLatin1(value));
    // Without --english the refusal is in Russian, down to the names of the value's two parts.
    QTest::newRow("russian") << QStringLiteral("x") << false
                             << QStringLiteral("Некорректное значение --serial \"x\" (ожидается АДРЕС:ПЕРВЫЙ, например "
                                               "0x0801FFFC:1000).");
    // The form is right here, so the refusal is about the address itself: 0x08000001 leaves 1 when
    // divided by 4.
    QTest::newRow("misaligned") << QStringLiteral("0x08000001:1") << true
                                << QStringLiteral("The serial number's address 0x08000001 is not a multiple of 4.");
    // 0x20000000 is a multiple of 4, so it passes the alignment check and meets the one for the
    // window, which spans 0x20000 bytes, or 128 KiB.
    QTest::newRow("outside the flash") << QStringLiteral("0x20000000:1") << true
                                       << QStringLiteral("The serial number's address 0x20000000 is outside the flash "
                                                         "window 0x08000000-0x0801FFFF.");
}

void tst_StationArgumentParser::serialRefused()
{
    QFETCH(QString, value);
    QFETCH(bool, english);
    QFETCH(QString, refusal);
    StationArgumentParser parser;
    StationSettings settings;
    QString error;
    QStringList arguments {QStringLiteral("velkora-station"), QStringLiteral("--serial"), value, QStringLiteral("a.hex"),
                           QStringLiteral("b.hex")};
    // --english comes after the files and after the faulty --serial, yet the refusal must already
    // be in English: the language may not depend on the order of the arguments.
    if (english)
        arguments << QStringLiteral("--english");
    QVERIFY(!parser.parse(arguments, &settings, &error));
    QCOMPARE(error, refusal);
}

void tst_StationArgumentParser::slotsAndSkipping_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("places"); // NAME=PORT, space-separated; or the refusal
    QTest::addColumn<bool>("onlySlots");
    QTest::addColumn<int>("skip"); // -1: as the configuration file says, 0 or 1
    QTest::newRow("neither") << QStringList() << "" << false << -1;
    QTest::newRow("skip erased blocks") << QStringList {"--skip_erased_blocks"} << "" << false << 1;
    // The slots keep the order of the command line, "2" before "A3". They are neither sorted nor
    // numbered anew.
    QTest::newRow("slots in their order")
        << QStringList {"--slot", "2=/dev/serial/by-path/b", "--slot", "A3=/dev/serial/by-path/a", "--only-slots"}
        << "2=/dev/serial/by-path/b A3=/dev/serial/by-path/a" << true << -1;
    // The expected path is worked out at run time, so the row holds whatever folder the test is
    // started from.
    QTest::newRow("a relative port from the current folder")
        << QStringList {"--slot", "1=ports/x"} << "1=" + QDir::current().absoluteFilePath("ports/x") << false << -1;
    QTest::newRow("no port") << QStringList {"--slot", "1="}
                             << "The slot \"1=\" is not NAME=PORT (for instance 1=/dev/serial/by-path/"
                                "pci-0000:00:14.0-usb-0:1.1:1.0-port0)." << false << -1;
    // The ports differ, so the repeated name is the sole cause of the refusal; the next row has
    // different names and the same port.
    QTest::newRow("a name twice") << QStringList {"--slot", "1=/dev/a", "--slot", "1=/dev/b"}
                                  << "Two slots are named \"1\"." << false << -1;
    QTest::newRow("a port twice") << QStringList {"--slot", "1=/dev/a", "--slot", "2=/dev/a"}
                                  << "Two slots stand for the port /dev/a." << false << -1;
}

void tst_StationArgumentParser::slotsAndSkipping()
{
    QFETCH(QStringList, options);
    QFETCH(QString, places);
    QFETCH(bool, onlySlots);
    QFETCH(int, skip);
    StationArgumentParser parser;
    StationSettings settings;
    QString error;
    const bool taken = parser.parse(QStringList {QStringLiteral("velkora-station"), QStringLiteral("--english")} + options
                                        + QStringList {QStringLiteral("a.hex"), QStringLiteral("b.hex")},
                                    &settings, &error);
    // The "places" column holds either slots or a refusal, told apart by its first word. A new
    // refusal that begins otherwise, or a slot whose name begins with "The" or "Two", would take
    // the wrong branch.
    if (places.startsWith(QLatin1String("The")) || places.startsWith(QLatin1String("Two"))) {
        QVERIFY(!taken);
        QCOMPARE(error, places);
        return;
    }
    QVERIFY2(taken, qPrintable(error));
    QStringList given;
    for (const StationSlot &slot : settings.jigSlots)
        given << slot.text();
    QCOMPARE(given.join(QLatin1Char(' ')), places);
    QCOMPARE(settings.onlySlots, onlySlots);
    // The setting has three states: an absent optional reads as -1, a present one as 0 or 1.
    // Without the switch it has to stay absent, not become false.
    QCOMPARE(settings.skipErasedBlocks.has_value() ? int(*settings.skipErasedBlocks) : -1, skip);
    // The watched ports: only the slots' without --ports.
    QCOMPARE(StationSlot::watchedPatterns(settings.portPatterns, settings.jigSlots, settings.onlySlots).size(),
             settings.jigSlots.size());
}

void tst_StationArgumentParser::helpSharesTheProgrammersTexts()
{
    const HelpEntries programmer = helpEntries(QStringLiteral(VELKORA_PROGRAMMER_EXE));
    const HelpEntries station = helpEntries(QStringLiteral(VELKORA_STATION_EXE));
    for (const char *shared : {"--english", "--verify_bootloader", "--erase", "--load", "--verify_program", "--run",
                               "--speed <<multiplier>>", "bootloader_path", "program_path"}) {
        const QString name = QString::fromLatin1(shared);
        // The name is looked up in the programmer's help first, because value() gives an empty
        // string for a missing key, and two missing entries would otherwise compare as equal.
        QVERIFY2(programmer.contains(name), shared);
        QCOMPARE(station.value(name), programmer.value(name));
    }
    for (const char *own : {"--ports <pattern>", "--record <file>", "--once", "--list", "--serial <address:first>",
                            "--serial-overwrite", "--serial-series <name>"})
        QVERIFY2(station.contains(QString::fromLatin1(own)), own);
    // The programmer's options that mean nothing to a station are not offered.
    for (const char *absent : {"--port <<name>>", "--keep_open", "--print_arguments"})
        QVERIFY2(!station.contains(QString::fromLatin1(absent)), absent);
}

void tst_StationArgumentParser::syntaxErrorEndsTheProcess()
{
    // The station runs as a process of its own, since a syntax error ends the process and would
    // take the test with it. "--port" is one letter short of "--ports" and must be reported as
    // unknown, not taken as an abbreviation.
    const ProgrammerProcess::Result result =
        ProgrammerProcess(QStringLiteral(VELKORA_STATION_EXE)).run({QStringLiteral("--port"), QStringLiteral("COM5")});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.standardError, QByteArray("Velkora station: Unknown option 'port'.\n"));
}

// This main creates a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(tst_StationArgumentParser)
#include "tst_stationargumentparser.moc"
