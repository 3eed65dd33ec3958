#include "app/ArgumentParser.h"

#include <QCommandLineOption>
#include <QCoreApplication>
#include <QDebug>

#include "console/ConsoleOutput.h"
#include "programmer/StepSwitch.h"

ArgumentParser::ArgumentParser()
    : englishName(QStringLiteral("english")),
      printArgumentsName(QStringLiteral("print_arguments")),
      keepOpenName(QStringLiteral("keep_open")),
      portName(QStringLiteral("port")),
      speedName(QStringLiteral("speed"))
{
    // The order of the calls below is the order of the help text.
    parser.setApplicationDescription(QStringLiteral(
        "Velkora board programming utility via COM port. "
        "Утилита программирования Velkora плат через COM порт."));
    parser.addHelpOption();
    parser.addVersionOption();
    addPathArguments(parser);
    QStringList names {englishName, printArgumentsName, keepOpenName};
    for (const StepSwitch &step : StepSwitch::all())
        names << QString::fromLatin1(step.name);
    names << portName << speedName;
    for (const QString &name : qAsConst(names))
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
        const char *valueName;
    } options[] = {
        {"english", "Sets the output language to English. Устанавливает язык вывода - английский.", nullptr},
        {"print_arguments", "Outputs program arguments to the console. Выводит аргументы программы в консоль.",
         nullptr},
        {"keep_open", "Waits for the key to be pressed before completing. "
                      "Ожидает нажатие клавиши перед завершением.", nullptr},
        {"port", "Set serial port name <name>. Установить имя последовательного порта <name>.", "<name>"},
        {"speed", "Set the exchange rate multiplier <multiplier>. "
                  "Possible values: 0(default speed), 1 (14400), 2 (28800), 4 (57600), 8 (115200), 16 (230400). "
                  "Установить умножитель скорости обмена <multiplier>. "
                  "Возможные значения: 0(скорость по умолчанию), 1 (14400), 2 (28800), 4 (57600), 8 (115200), "
                  "16 (230400).", "<multiplier>"},
    };
    if (const StepSwitch *step = StepSwitch::find(name))
        return QCommandLineOption(name, QString::fromUtf8(step->help));
    for (const auto &entry : options) {
        if (name == QLatin1String(entry.name))
            return QCommandLineOption(name, QString::fromUtf8(entry.description),
                                      entry.valueName ? QString::fromLatin1(entry.valueName) : QString());
    }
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
    if (positional.size() < 2) {
        qDebug() << "Need at least 2 arguments: bootloader and user-program paths! "
                    "Необходимо указать пути до загрузчика и программы пользователя!";
        return settings;
    }

    settings.bootloaderPath = positional.at(0);
    settings.programPath = positional.at(1);
    settings.keepOpen = parser.isSet(keepOpenName);

    for (const StepSwitch &step : StepSwitch::all()) {
        if (parser.isSet(QString::fromLatin1(step.name)))
            settings.options |= step.flag;
    }

    if (parser.isSet(portName))
        settings.portName = parser.value(portName);

    // A text that is not a base-10 32-bit integer gives 0; the Programmer checks the range.
    if (parser.isSet(speedName))
        settings.speedMultiplier = parser.value(speedName).toInt(nullptr, 10);

    if (parser.isSet(printArgumentsName))
        printSettings(settings);

    return settings;
}

void ArgumentParser::printSettings(const ProgrammerSettings &settings)
{
    const quint32 options = settings.options;
    qDebug() << "Bootloader path: " << settings.bootloaderPath;
    qDebug() << "User-program path: " << settings.programPath;
    qDebug() << "Serial port name: " << settings.portName;
    qDebug() << "Baud rate speed multiplier: " << settings.speedMultiplier;
    for (const StepSwitch &step : StepSwitch::all()) {
        const QByteArray label = QByteArray("ProgrammerOptionsEnum::") + step.flagName + ": ";
        qDebug() << label.constData() << ((options & step.flag) != 0);
    }
}
