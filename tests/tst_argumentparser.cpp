/*
 * Checks how command-line arguments become ProgrammerSettings, which messages they print, and how
 * the executable ends on help, version and bad syntax. Qt Test runs a test function once for each
 * row of its _data partner, if it has one. parse() and printArguments() call the parser in this
 * process and collect debug messages through a temporary handler into one shared list, which must
 * be cleared before each call. Cases in which the parser ends the process itself go through
 * runProgrammer(), since they would end the test too.
 */
#include <QtTest>

#include <QLoggingCategory>

#include "app/ArgumentParser.h"
#include "programmer/ProgrammerOptionsEnum.h"
#include "programmer/ProgrammerSettings.h"
#include "support/ProgrammerProcess.h"

namespace {

// Kept as UTF-8 bytes because of the Cyrillic half; parse_data() decodes it with fromUtf8(). Both
// languages are expected in one message, whatever --english says.
const char *const MissingPaths =
    "Need at least 2 arguments: bootloader and user-program paths! "
    "Необходимо указать пути до загрузчика и программы пользователя!";

// A Qt message handler is a plain function with no user pointer, so what it collects has to live
// outside the test object.
QStringList capturedMessages;

// Keeps only debug messages of the default category, the one a bare qDebug() uses. Anything else
// that arrives while the handler is installed is dropped, so a warning from Qt cannot upset the
// exact list comparisons.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg && qstrcmp(context.category, "default") == 0)
        capturedMessages.append(message);
}

// The nine print_arguments lines as the debug stream renders them (one space after each item).
QStringList printout(const QString &quotedBoot, const QString &quotedProgram, const QString &quotedPort,
                     int speed, quint32 options)
{
    // Tests one bit of the mask. With options 10 (2 | 8) the Erase and VerifyProgram lines end in
    // "true" and the other three in "false".
    auto flag = [options](quint32 bit) { return QString::fromLatin1((options & bit) ? "true" : "false"); };
    return {
        QStringLiteral("Bootloader path:  ") + quotedBoot,
        QStringLiteral("User-program path:  ") + quotedProgram,
        QStringLiteral("Serial port name:  ") + quotedPort,
        QStringLiteral("Baud rate speed multiplier:  ") + QString::number(speed),
        QStringLiteral("ProgrammerOptionsEnum::VerifyBootloader:  ") + flag(ProgrammerOptionsEnum::VerifyBootloader),
        QStringLiteral("ProgrammerOptionsEnum::Erase:  ") + flag(ProgrammerOptionsEnum::Erase),
        QStringLiteral("ProgrammerOptionsEnum::Load:  ") + flag(ProgrammerOptionsEnum::Load),
        QStringLiteral("ProgrammerOptionsEnum::VerifyProgram:  ") + flag(ProgrammerOptionsEnum::VerifyProgram),
        QStringLiteral("ProgrammerOptionsEnum::Run:  ") + flag(ProgrammerOptionsEnum::Run),
    };
}

// The executable's own exits (help, version, syntax errors), in a UTF-8 locale.
ProgrammerProcess::Result runProgrammer(const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LC_ALL outranks LANG and the other LC_ variables, so the child writes its Cyrillic texts as
    // UTF-8 on any machine and the tests can decode them with fromUtf8().
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    ProgrammerProcess programmer(QStringLiteral(VELKORA_PROGRAMMER_EXE));
    programmer.setEnvironment(environment);
    return programmer.run(arguments);
}

using HelpEntries = QVector<QPair<QString, QString>>;

// The entries (names, description) of one section of the help text, wrapped descriptions joined again.
HelpEntries helpSection(const QStringList &lines, const QString &title, int descriptionColumn)
{
    // Reads the section as a table of two columns split at descriptionColumn. Text left of it
    // starts a new entry; a blank left part means that the line continues the description above.
    HelpEntries entries;
    // The title must be a whole line, "Options:" for instance. Without it the result is empty,
    // which then fails the caller's comparison.
    int index = lines.indexOf(title);
    if (index < 0)
        return entries;
    // An empty line ends the section, so the entries of the next one are not mixed in.
    for (++index; index < lines.size() && !lines.at(index).isEmpty(); ++index) {
        const QString &line = lines.at(index);
        const QString names = line.left(descriptionColumn).trimmed();
        const QString text = line.mid(descriptionColumn);
        // With the column at 20, a line "  --run" padded to 20 characters and followed by "Running
        // a" gives the names "--run" and the text "Running a". A next line of 20 blanks and "user
        // program." makes it "Running a user program."; the added space stands for the line break.
        if (!names.isEmpty())
            entries.append({names, text});
        else if (!entries.isEmpty())
            entries.last().second += QLatin1Char(' ') + text;
    }
    return entries;
}

} // namespace

// The command line: in-process through parse(QStringList), and the parser's own exits through the
// real executable.
class tst_ArgumentParser : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this slot once, before the first test function, and finds the _data partners
    // by their names, so a renamed test needs its partner renamed too.
    void initTestCase();
    void parse_data();
    void parse();
    void printArguments_data();
    void printArguments();
    void help();
    void version();
    void syntaxError_data();
    void syntaxError();
};

void tst_ArgumentParser::initTestCase()
{
    // Whatever logging rules the test's environment carries, the captured messages must arrive.
    QLoggingCategory::defaultCategory()->setEnabled(QtDebugMsg, true);
}

void tst_ArgumentParser::parse_data()
{
    // The values of each row below are streamed in the order of these columns, and their types
    // must match. That is why the options are written 0u, 16u and so on: a plain 0 would be an
    // int, not the quint32 the column declares.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("english");
    QTest::addColumn<bool>("keepOpen");
    QTest::addColumn<QString>("bootloaderPath");
    QTest::addColumn<QString>("programPath");
    QTest::addColumn<int>("speedMultiplier");
    QTest::addColumn<QString>("portName");
    QTest::addColumn<quint32>("options");
    QTest::addColumn<QStringList>("messages");

    const QString boot = QStringLiteral("boot.hex");
    const QString program = QStringLiteral("program.hex");
    const QStringList missing{QString::fromUtf8(MissingPaths)};
    const QStringList none;

    // With a path missing, the remaining settings are expected at their empty values and the
    // bilingual message is the only output.
    QTest::newRow("no arguments") << QStringList{} << false << false << QString() << QString() << 0 << QString()
                                  << 0u << missing;
    QTest::newRow("one path") << QStringList{boot} << false << false << QString() << QString() << 0 << QString()
                              << 0u << missing;
    // Only english is read before the path count; everything else is ignored with a path missing.
    QTest::newRow("one path, every option")
        << QStringList{boot, "--english", "--keep_open", "--print_arguments", "--verify_bootloader", "--erase",
                       "--load", "--verify_program", "--run", "--port", "com5", "--speed", "8"}
        << true << false << QString() << QString() << 0 << QString() << 0u << missing;
    QTest::newRow("two paths") << QStringList{boot, program} << false << false << boot << program << 0 << QString()
                               << 0u << none;
    // A surplus path is ignored without a message; the first two keep their roles.
    QTest::newRow("three paths") << QStringList{boot, program, "third.hex"} << false << false << boot << program
                                 << 0 << QString() << 0u << none;
    // Paths are told by their order among themselves, not by their place on the line. This row
    // also covers the joined form --speed=4, and the 16 is the bit of --run.
    QTest::newRow("options before paths") << QStringList{"--run", "--speed=4", boot, program} << false << false
                                          << boot << program << 4 << QString() << 16u << none;
    QTest::newRow("english") << QStringList{boot, program, "--english"} << true << false << boot << program << 0
                             << QString() << 0u << none;
    QTest::newRow("keep_open") << QStringList{boot, program, "--keep_open"} << false << true << boot << program
                               << 0 << QString() << 0u << none;
    // This row and the next four fix the bit of each step: 1, 2, 4, 8 and 16. The numbers are
    // written out rather than taken from the enum, so a changed enum value shows up here.
    QTest::newRow("verify_bootloader") << QStringList{boot, program, "--verify_bootloader"} << false << false
                                       << boot << program << 0 << QString() << 1u << none;
    QTest::newRow("erase") << QStringList{boot, program, "--erase"} << false << false << boot << program << 0
                           << QString() << 2u << none;
    QTest::newRow("load") << QStringList{boot, program, "--load"} << false << false << boot << program << 0
                          << QString() << 4u << none;
    QTest::newRow("verify_program") << QStringList{boot, program, "--verify_program"} << false << false << boot
                                    << program << 0 << QString() << 8u << none;
    QTest::newRow("run") << QStringList{boot, program, "--run"} << false << false << boot << program << 0
                         << QString() << 16u << none;
    // 1 + 2 + 4 + 8 + 16 = 31, so each switch adds its bit and none replaces another.
    QTest::newRow("all five steps")
        << QStringList{boot, program, "--verify_bootloader", "--erase", "--load", "--verify_program", "--run"}
        << false << false << boot << program << 0 << QString() << 31u << none;
    // The name has to come through in the case it was typed in, not as COM5.
    QTest::newRow("port com5 kept as typed") << QStringList{boot, program, "--port", "com5"} << false << false
                                             << boot << program << 0 << QString("com5") << 0u << none;
    QTest::newRow("port joined, spaces kept") << QStringList{boot, program, "--port= /dev/ttyUSB0 "} << false
                                              << false << boot << program << 0 << QString(" /dev/ttyUSB0 ") << 0u
                                              << none;
    // Text that is no number gives 0, the same as no --speed at all, and prints nothing.
    QTest::newRow("speed abc") << QStringList{boot, program, "--speed", "abc"} << false << false << boot << program
                               << 0 << QString() << 0u << none;
    // 6 is not among the multipliers the help text lists, yet it passes unchanged: the parser does
    // not check the range.
    QTest::newRow("speed 6") << QStringList{boot, program, "--speed", "6"} << false << false << boot << program
                             << 6 << QString() << 0u << none;
    // The option takes a value, so the next argument is used for it even though it starts with a
    // dash and looks like an option itself.
    QTest::newRow("speed -2") << QStringList{boot, program, "--speed", "-2"} << false << false << boot << program
                              << -2 << QString() << 0u << none;
    QTest::newRow("speed =-2") << QStringList{boot, program, "--speed=-2"} << false << false << boot << program
                               << -2 << QString() << 0u << none;
    // Only decimal digits count. The hexadecimal form is expected as 0, not as 16.
    QTest::newRow("speed hexadecimal") << QStringList{boot, program, "--speed", "0x10"} << false << false << boot
                                       << program << 0 << QString() << 0u << none;
    QTest::newRow("speed empty") << QStringList{boot, program, "--speed="} << false << false << boot << program
                                 << 0 << QString() << 0u << none;
    // 4294967304 is 2^32 + 8. Cut to 32 bits it would become 8, a multiplier that looks perfectly
    // valid; the expected 0 rules that out.
    QTest::newRow("speed beyond 32 bits") << QStringList{boot, program, "--speed", "4294967304"} << false << false
                                          << boot << program << 0 << QString() << 0u << none;
}

void tst_ArgumentParser::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, english);
    QFETCH(bool, keepOpen);
    QFETCH(QString, bootloaderPath);
    QFETCH(QString, programPath);
    QFETCH(int, speedMultiplier);
    QFETCH(QString, portName);
    QFETCH(quint32, options);
    QFETCH(QStringList, messages);

    // The parser expects a full argument list and skips its first element as the program's name.
    // Without this line the first path or option of the row would be lost.
    arguments.prepend(QStringLiteral("velkora-programmer"));
    capturedMessages.clear();
    // The handler applies to the whole process, so it is installed only around the call under
    // test.
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    ArgumentParser parser;
    const ProgrammerSettings settings = parser.parse(arguments);
    // Restored before the comparisons: a failing QCOMPARE returns from the function at once and
    // would leave the handler in place for the tests that follow.
    qInstallMessageHandler(previous);

    QCOMPARE(settings.english, english);
    QCOMPARE(settings.keepOpen, keepOpen);
    QCOMPARE(settings.bootloaderPath, bootloaderPath);
    QCOMPARE(settings.programPath, programPath);
    QCOMPARE(settings.speedMultiplier, speedMultiplier);
    QCOMPARE(settings.portName, portName);
    QCOMPARE(settings.options, options);
    // Compared as a whole list, so rows with no expected message also prove that the parser stayed
    // silent.
    QCOMPARE(capturedMessages, messages);
}

void tst_ArgumentParser::printArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("lines");

    // The debug stream puts strings in quotes, so the port that was not given shows as two quotes
    // with nothing between, while the speed is a bare number.
    QTest::newRow("paths only") << QStringList{"--print_arguments", "boot.hex", "program.hex"}
                                << printout("\"boot.hex\"", "\"program.hex\"", "\"\"", 0, 0);
    // English only, whatever the language switch says.
    QTest::newRow("everything set")
        << QStringList{"/tmp/boot.hex", "/tmp/program.hex", "--print_arguments", "--english", "--port",
                       "/dev/pts/3", "--speed", "16", "--verify_bootloader", "--erase", "--load",
                       "--verify_program", "--run"}
        << printout("\"/tmp/boot.hex\"", "\"/tmp/program.hex\"", "\"/dev/pts/3\"", 16, 31);
    // Erase is 2 and VerifyProgram is 8, so the mask is 10. The speed keeps its sign in the
    // printout too.
    QTest::newRow("some flags, negative speed")
        << QStringList{"a.hex", "b.hex", "--print_arguments", "--erase", "--verify_program", "--speed", "-2"}
        << printout("\"a.hex\"", "\"b.hex\"", "\"\"", -2, ProgrammerOptionsEnum::Erase
                                                           | ProgrammerOptionsEnum::VerifyProgram);
    // Strings print quoted with the debug stream's escaping; non-ASCII letters stay as they are.
    QTest::newRow("quotes, backslashes, Cyrillic")
        << QStringList{"--print_arguments", "C:\\boot \"v2\".hex", "Программа.hex", "--port", "COM5"}
        << printout("\"C:\\\\boot \\\"v2\\\".hex\"", "\"Программа.hex\"", "\"COM5\"", 0, 0);
}

// The comparison covers the number and the order of the printed lines as well as their text, and
// it fails on any further debug message.
void tst_ArgumentParser::printArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, lines);

    arguments.prepend(QStringLiteral("velkora-programmer"));
    capturedMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    ArgumentParser parser;
    parser.parse(arguments);
    qInstallMessageHandler(previous);

    QCOMPARE(capturedMessages, lines);
}

void tst_ArgumentParser::help()
{
    const ProgrammerProcess::Result result = runProgrammer({QStringLiteral("--help")});
    // Checked before the exit code, which says something only about a process that has ended.
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);

    const QStringList lines = QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'));
    // Guards the at(0) and at(1) below, which must not be called on a shorter list. On failure the
    // raw output is shown.
    QVERIFY2(lines.size() > 2, result.standardOutput.constData());
    // Only both ends of the usage line are compared, because the path the executable was started
    // by may stand between them.
    QVERIFY2(lines.at(0).startsWith(QLatin1String("Usage: ")), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(0).endsWith(QLatin1String("velkora-programmer [options] bootloader_path program_path")),
             qPrintable(lines.at(0)));
    QCOMPARE(lines.at(1), QStringLiteral("Velkora board programming utility via COM port. "
                                         "Утилита программирования Velkora плат через COM порт."));

    // Descriptions are wrapped into one column; a continuation line is blank up to that column.
    int column = -1;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("    "))) {
            // Four leading blanks mark a continuation line here, and its first other character
            // stands where the descriptions begin. Measuring the column keeps the test independent
            // of how wide the parser makes the names.
            column = line.indexOf(QRegularExpression(QStringLiteral("\\S")));
            break;
        }
    }
    // Still -1 when no description was wrapped, and helpSection() could not split the lines then.
    QVERIFY(column > 0);

    // The order matters, since the lists are compared entry by entry: a new option has to be added
    // here at the place where the help text shows it.
    const HelpEntries expectedOptions{
        {"-h, --help", "Displays help on commandline options."},
        {"--help-all", "Displays help including Qt specific options."},
        {"-v, --version", "Displays version information."},
        {"--english", "Sets the output language to English. Устанавливает язык вывода - английский."},
        {"--print_arguments", "Outputs program arguments to the console. Выводит аргументы программы в консоль."},
        {"--keep_open", "Waits for the key to be pressed before completing. "
                        "Ожидает нажатие клавиши перед завершением."},
        {"--verify_bootloader", "Checking the boot loader. Проверка загрузчика."},
        {"--erase", "Full memory cleanup. Полная очистка памяти."},
        {"--load", "Loading the user program. Загрузка программы пользователя."},
        {"--verify_program", "Checking the user program. Проверка программы пользователя."},
        {"--run", "Running a user program. Запуск программы пользователя."},
        // The value names carry their own angle brackets; the parser adds another pair.
        {"--port <<name>>", "Set serial port name <name>. Установить имя последовательного порта <name>."},
        {"--speed <<multiplier>>",
         "Set the exchange rate multiplier <multiplier>. Possible values: 0(default speed), 1 (14400), "
         "2 (28800), 4 (57600), 8 (115200), 16 (230400). Установить умножитель скорости обмена <multiplier>. "
         "Возможные значения: 0(скорость по умолчанию), 1 (14400), 2 (28800), 4 (57600), 8 (115200), "
         "16 (230400)."},
    };
    const HelpEntries expectedArguments{
        {"bootloader_path", "Full path to the bootloader. Полный путь до загрузчика."},
        {"program_path", "Full path to the downloaded user program. "
                         "Полный путь до загружаемой программы пользователя."},
    };
    QCOMPARE(helpSection(lines, QStringLiteral("Options:"), column), expectedOptions);
    QCOMPARE(helpSection(lines, QStringLiteral("Arguments:"), column), expectedArguments);
}

void tst_ArgumentParser::version()
{
    const ProgrammerProcess::Result result = runProgrammer({QStringLiteral("--version")});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    // An exact comparison of the bytes: the version line and its line feed must be all that goes
    // to standard output.
    QCOMPARE(result.standardOutput, QByteArray("Velkora programmer 1.1.1\n"));
}

void tst_ArgumentParser::syntaxError_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    // Each row carries two paths and --print_arguments, so the argument printout would appear if
    // the parser went on after the error. syntaxError() relies on this when it looks for that
    // printout.
    QTest::newRow("unknown option") << QStringList{"a.hex", "b.hex", "--print_arguments", "--bogus"}
                                    << QString("Unknown option 'bogus'.");
    // A single dash introduces short options, so -run is read as -r -u -n, and all three are
    // reported as unknown.
    QTest::newRow("single dash") << QStringList{"a.hex", "b.hex", "--print_arguments", "-run"}
                                 << QString("Unknown options: r, u, n.");
    // The option stands last on purpose: with anything after it, that argument would be taken as
    // its value.
    QTest::newRow("speed without value") << QStringList{"a.hex", "b.hex", "--print_arguments", "--speed"}
                                         << QString("Missing value after '--speed'.");
    QTest::newRow("port without value") << QStringList{"a.hex", "b.hex", "--print_arguments", "--port"}
                                        << QString("Missing value after '--port'.");
    // The opposite case: a switch takes no value, so "=1" is an error and not another way to turn
    // it on.
    QTest::newRow("value on a switch") << QStringList{"a.hex", "b.hex", "--print_arguments", "--erase=1"}
                                       << QString("Unexpected value after '--erase'.");
}

void tst_ArgumentParser::syntaxError()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    const ProgrammerProcess::Result result = runProgrammer(arguments);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    const QString err = QString::fromUtf8(result.standardError);
    // Searched for rather than compared, so other text around the message does not matter. The
    // whole error output is shown on failure.
    QVERIFY2(err.contains(error), qPrintable(err));
    // The process ends before any settings are used.
    QVERIFY2(!err.contains(QLatin1String("Bootloader path:")), qPrintable(err));
}

// Creates a QCoreApplication, so the test needs no display. The include below it brings in the
// meta-object code for the Q_OBJECT class defined in this source file and has to come after the
// class.
QTEST_GUILESS_MAIN(tst_ArgumentParser)
#include "tst_argumentparser.moc"
