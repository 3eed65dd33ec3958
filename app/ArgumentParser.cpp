/*
 * Declares ten options and two paths on a QCommandLineParser and copies what the user typed into a
 * ProgrammerSettings value. The constructor builds the declarations through option() and
 * addPathArguments(), which are static so that another parser can be given the same ones. parse()
 * has the parser process the argument list first, since isSet() and value() have nothing to report
 * before that. With fewer than two paths the result keeps its defaults except for the language,
 * and the caller has to notice the empty paths.
 */
#include "app/ArgumentParser.h"

#include <QCommandLineOption>
#include <QCoreApplication>
#include <QDebug>

#include "console/ConsoleOutput.h"
#include "programmer/ProgrammerOptionsEnum.h"

ArgumentParser::ArgumentParser()
    : englishName(QStringLiteral("english")),
      printArgumentsName(QStringLiteral("print_arguments")),
      keepOpenName(QStringLiteral("keep_open")),
      portName(QStringLiteral("port")),
      speedName(QStringLiteral("speed")),
      verifyBootloaderName(QStringLiteral("verify_bootloader")),
      eraseName(QStringLiteral("erase")),
      loadName(QStringLiteral("load")),
      verifyProgramName(QStringLiteral("verify_program")),
      runName(QStringLiteral("run"))
{
    // The order of the calls below is the order of the help text.
    parser.setApplicationDescription(QStringLiteral(
        "Velkora board programming utility via COM port. "
        "Утилита программирования Velkora плат через COM порт."));
    parser.addHelpOption();
    parser.addVersionOption();
    addPathArguments(parser);
    // The names are initialised by now, as members are built before the constructor's body runs. A
    // name added to this list needs a row in the table of option() too.
    for (const QString &name : {englishName, printArgumentsName, keepOpenName, verifyBootloaderName, eraseName,
                                loadName, verifyProgramName, runName, portName, speedName})
        parser.addOption(option(name));
}

void ArgumentParser::addPathArguments(QCommandLineParser &parser)
{
    // The empty third argument makes Qt show the argument's name in the usage line. These
    // declarations serve the help text and the parser does not enforce them, so parse() counts the
    // paths itself.
    parser.addPositionalArgument(QStringLiteral("bootloader_path"),
                                 QStringLiteral("Full path to the bootloader. Полный путь до загрузчика."),
                                 QString());
    parser.addPositionalArgument(QStringLiteral("program_path"),
                                 QStringLiteral("Full path to the downloaded user program. "
                                                "Полный путь до загружаемой программы пользователя."),
                                 QString());
}

QCommandLineOption ArgumentParser::option(const QString &name)
{
    static const struct {
        const char *name;
        const char *description;
        // Null marks a plain switch. With a value name the option takes a value, as in --port
        // COM3, because QCommandLineOption expects one as soon as its value name is not empty.
        const char *valueName;
    } options[] = {
        {"english", "Sets the output language to English. Устанавливает язык вывода - английский.", nullptr},
        {"print_arguments", "Outputs program arguments to the console. Выводит аргументы программы в консоль.",
         nullptr},
        {"keep_open", "Waits for the key to be pressed before completing. "
                      "Ожидает нажатие клавиши перед завершением.", nullptr},
        {"verify_bootloader", "Checking the boot loader. Проверка загрузчика.", nullptr},
        {"erase", "Full memory cleanup. Полная очистка памяти.", nullptr},
        {"load", "Loading the user program. Загрузка программы пользователя.", nullptr},
        {"verify_program", "Checking the user program. Проверка программы пользователя.", nullptr},
        {"run", "Running a user program. Запуск программы пользователя.", nullptr},
        {"port", "Set serial port name <name>. Установить имя последовательного порта <name>.", "<name>"},
        {"speed", "Set the exchange rate multiplier <multiplier>. "
                  "Possible values: 0(default speed), 1 (14400), 2 (28800), 4 (57600), 8 (115200), 16 (230400). "
                  "Установить умножитель скорости обмена <multiplier>. "
                  "Возможные значения: 0(скорость по умолчанию), 1 (14400), 2 (28800), 4 (57600), 8 (115200), "
                  "16 (230400).", "<multiplier>"},
    };
    for (const auto &entry : options) {
        // The descriptions hold Cyrillic text and must be decoded as UTF-8; the value names are
        // ASCII, for which Latin-1 is enough.
        if (name == QLatin1String(entry.name))
            return QCommandLineOption(name, QString::fromUtf8(entry.description),
                                      entry.valueName ? QString::fromLatin1(entry.valueName) : QString());
    }
    // Reached for a name without a row. A build with assertions stops here; one without them goes
    // on with an option that has no description and takes no value.
    Q_ASSERT_X(false, "ArgumentParser::option", "not one of the programmer's options");
    return QCommandLineOption(name);
}

ProgrammerSettings ArgumentParser::parse(const QCoreApplication &app)
{
    return parse(app.arguments());
}

ProgrammerSettings ArgumentParser::parse(const QStringList &arguments)
{
    ProgrammerSettings settings;

    // Ends the process on help, version and syntax errors.
    ConsoleOutput::processCommandLine(parser, arguments);

    // Read before the path check, so the language is known even when the paths are missing.
    settings.english = parser.isSet(englishName);

    const QStringList positional = parser.positionalArguments();
    // A third path and those after it are accepted and left unread. A single path is not stored
    // either, so both paths stay empty in the result.
    if (positional.size() < 2) {
        qDebug() << "Need at least 2 arguments: bootloader and user-program paths! "
                    "Необходимо указать пути до загрузчика и программы пользователя!";
        return settings;
    }

    settings.bootloaderPath = positional.at(0);
    settings.programPath = positional.at(1);
    settings.keepOpen = parser.isSet(keepOpenName);

    // Each switch adds its flag to a mask that starts at 0: --erase --load gives Erase | Load
    // whatever their order on the command line, and no switch at all leaves 0.
    if (parser.isSet(verifyBootloaderName))
        settings.options |= ProgrammerOptionsEnum::VerifyBootloader;
    if (parser.isSet(eraseName))
        settings.options |= ProgrammerOptionsEnum::Erase;
    if (parser.isSet(loadName))
        settings.options |= ProgrammerOptionsEnum::Load;
    if (parser.isSet(verifyProgramName))
        settings.options |= ProgrammerOptionsEnum::VerifyProgram;
    if (parser.isSet(runName))
        settings.options |= ProgrammerOptionsEnum::Run;

    // When an option is repeated, value() gives the last one: --port COM3 --port COM4 selects
    // COM4.
    if (parser.isSet(portName))
        settings.portName = parser.value(portName);

    // A text that is not a base-10 32-bit integer gives 0; the Programmer checks the range.
    if (parser.isSet(speedName))
        settings.speedMultiplier = parser.value(speedName).toInt(nullptr, 10);

    // Comes last so that the printed values are the final ones, after the speed's conversion:
    // --speed abc prints 0.
    if (parser.isSet(printArgumentsName))
        printSettings(settings);

    return settings;
}

void ArgumentParser::printSettings(const ProgrammerSettings &settings)
{
    // QDebug puts quotes around a QString, so an empty port name is still visible in the output.
    // Comparing each masked flag with 0 prints true or false in place of the flag's number.
    const quint32 options = settings.options;
    qDebug() << "Bootloader path: " << settings.bootloaderPath;
    qDebug() << "User-program path: " << settings.programPath;
    qDebug() << "Serial port name: " << settings.portName;
    qDebug() << "Baud rate speed multiplier: " << settings.speedMultiplier;
    qDebug() << "ProgrammerOptionsEnum::VerifyBootloader: "
             << ((options & ProgrammerOptionsEnum::VerifyBootloader) != 0);
    qDebug() << "ProgrammerOptionsEnum::Erase: " << ((options & ProgrammerOptionsEnum::Erase) != 0);
    qDebug() << "ProgrammerOptionsEnum::Load: " << ((options & ProgrammerOptionsEnum::Load) != 0);
    qDebug() << "ProgrammerOptionsEnum::VerifyProgram: "
             << ((options & ProgrammerOptionsEnum::VerifyProgram) != 0);
    qDebug() << "ProgrammerOptionsEnum::Run: " << ((options & ProgrammerOptionsEnum::Run) != 0);
}
