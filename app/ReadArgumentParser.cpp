#include "app/ReadArgumentParser.h"

#include <QCommandLineOption>

#include "console/ConsoleOutput.h"
#include "programmer/StepSwitch.h"

namespace {

// The constructor declares the options by these names and parse() asks for them by the same ones,
// so a spelling changes in one place.
const QString EnglishName = QStringLiteral("english");
const QString VerifyBootloaderName = QStringLiteral("verify_bootloader");
const QString SpeedName = QStringLiteral("speed");
const QString PortName = QStringLiteral("port");
const QString StartName = QStringLiteral("start");
const QString LengthName = QStringLiteral("length");
const QString AllName = QStringLiteral("all");
const QString FormatName = QStringLiteral("format");

// The step a start address must keep to. The help and error texts spell it out as 8, so they have
// to change along with it.
constexpr quint32 ReadSize = RamLoaderProtocol::ReadSize;

} // namespace

ReadArgumentParser::ReadArgumentParser()
{
    // The order of the calls below is the order of the help text.
    parser.setApplicationDescription(QStringLiteral(
        "Reads the flash of a Velkora board back into a file through a COM port. "
        "Читает flash-память Velkora платы в файл через COM порт."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("bootloader_path"),
                                 QStringLiteral("Full path to the bootloader. Полный путь до загрузчика."), QString());
    parser.addPositionalArgument(QStringLiteral("output_path"),
                                 QStringLiteral("The file to write the flash to. Файл, в который записать flash-память."),
                                 QString());

    parser.addOption(QCommandLineOption(EnglishName, QStringLiteral(
        "Sets the output language to English. Устанавливает язык вывода - английский.")));
    parser.addOption(QCommandLineOption(VerifyBootloaderName,
                                        QString::fromUtf8(StepSwitch::find(VerifyBootloaderName)->help)));
    parser.addOption(QCommandLineOption(SpeedName, QStringLiteral(
        "Set the exchange rate multiplier <multiplier>. "
        "Possible values: 0(default speed), 1 (14400), 2 (28800), 4 (57600), 8 (115200), 16 (230400). "
        "Установить умножитель скорости обмена <multiplier>. "
        "Возможные значения: 0(скорость по умолчанию), 1 (14400), 2 (28800), 4 (57600), 8 (115200), 16 (230400)."),
        QStringLiteral("multiplier")));
    parser.addOption(QCommandLineOption(PortName, QStringLiteral(
        "Set serial port name <name>. Установить имя последовательного порта <name>."),
        QStringLiteral("name")));
    parser.addOption(QCommandLineOption(StartName, QStringLiteral(
        "Read from <address> on: a multiple of 8 in the flash window, decimal or 0x hexadecimal "
        "(default 0x08000000). Читать с адреса <address>: кратного 8, в окне flash-памяти, десятичного "
        "или шестнадцатеричного с 0x (по умолчанию 0x08000000)."),
        QStringLiteral("address")));
    parser.addOption(QCommandLineOption(LengthName, QStringLiteral(
        "Read <bytes> bytes; the start plus the length must not pass the window's end, 0x08020000 "
        "(default: up to the end). Читать <bytes> байт; начало плюс длина не должны выходить за конец "
        "окна, 0x08020000 (по умолчанию: до конца)."),
        QStringLiteral("bytes")));
    parser.addOption(QCommandLineOption(AllName, QStringLiteral(
        "Keep the trailing erased bytes (0xFF) of the whole flash in the file. "
        "Сохранить в файле стёртые байты (0xFF) в конце всей flash-памяти.")));
    parser.addOption(QCommandLineOption(FormatName, QStringLiteral(
        "The output file's format <format>: hex (Intel HEX, the default) or bin (the bytes from the "
        "start address). Формат выходного файла <format>: hex (Intel HEX, по умолчанию) или bin "
        "(байты с начального адреса)."),
        QStringLiteral("format")));
}

// The prefix picks the base: "0x1F" gives 31, "31" gives 31, and "010" gives 10, as a leading zero
// does not mean octal. A number above 4294967295 fails. On failure *value is either untouched or
// 0, so use it only after true.
bool ReadArgumentParser::parseNumber(const QString &text, quint32 *value)
{
    bool ok = false;
    const bool hex = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    // The emptiness check must come first in the condition below, because at(0) needs a character;
    // a bare "0x" leaves none.
    const QString digits = hex ? text.mid(2) : text;
    // Digits only: no sign, no blank.
    if (digits.isEmpty() || digits.at(0) == QLatin1Char('+') || digits.at(0) == QLatin1Char('-')
        || digits.at(0).isSpace())
        return false;
    *value = digits.toUInt(&ok, hex ? 16 : 10);
    return ok;
}

bool ReadArgumentParser::parse(const QStringList &arguments, ReadSettings *settings, RunMessage *error)
{
    // Ends the process on help, version and syntax errors.
    ConsoleOutput::processCommandLine(parser, arguments);

    // Read first, so that every line below is in the chosen language.
    settings->run.english = parser.isSet(EnglishName);

    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 2) {
        const char *line = "Need 2 arguments: bootloader and output file paths! "
                           "Необходимо указать пути до загрузчика и выходного файла!";
        *error = RunMessage(line, line);
        return false;
    }
    settings->run.bootloaderPath = positional.at(0);
    settings->outputPath = positional.at(1);
    if (parser.isSet(VerifyBootloaderName))
        settings->run.options |= StepSwitch::find(VerifyBootloaderName)->flag;
    if (parser.isSet(PortName))
        settings->run.portName = parser.value(PortName);
    // As velkora-programmer takes it: a text that is not a base-10 integer gives 0; the run checks the range.
    if (parser.isSet(SpeedName))
        settings->run.speedMultiplier = parser.value(SpeedName).toInt(nullptr, 10);

    const quint32 windowStart = RamLoaderProtocol::FlashBase;
    const quint32 windowEnd = RamLoaderProtocol::FlashEnd;
    if (parser.isSet(StartName)) {
        const QString text = parser.value(StartName);
        quint32 start = 0;
        if (!parseNumber(text, &start) || start < windowStart || start >= windowEnd || start % ReadSize != 0) {
            *error = RunMessage("Wrong start address: ", "Некорректный начальный адрес: ")
                         .value(text)
                         .append("(a multiple of 8 from 0x8000000 to 0x801fff8).",
                                 "(кратный 8, от 0x8000000 до 0x801fff8).");
            return false;
        }
        settings->start = start;
        settings->part = true;
    }
    const quint32 room = windowEnd - settings->start;
    settings->length = room;
    if (parser.isSet(LengthName)) {
        const QString text = parser.value(LengthName);
        quint32 length = 0;
        if (!parseNumber(text, &length) || length == 0 || length > room) {
            *error = RunMessage("Wrong length: ", "Некорректная длина: ")
                         .value(text)
                         .append("(from 1 to", "(от 1 до")
                         .value(room)
                         .append("bytes from the start address).", "байт от начального адреса).");
            return false;
        }
        settings->length = length;
        settings->part = true;
    }
    settings->all = parser.isSet(AllName);
    if (parser.isSet(FormatName)) {
        const QString text = parser.value(FormatName);
        if (text == QLatin1String("hex")) {
            settings->format = ReadSettings::Hex;
        } else if (text == QLatin1String("bin")) {
            settings->format = ReadSettings::Binary;
        } else {
            *error = RunMessage("Wrong format: ", "Некорректный формат: ").value(text).append("(hex or bin).", "(hex или bin).");
            return false;
        }
    }
    return true;
}
