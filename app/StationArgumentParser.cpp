#include "app/StationArgumentParser.h"

#include <QCommandLineOption>
#include <QDebug>

#include "app/ArgumentParser.h"
#include "console/ConsoleOutput.h"
#include "programmer/StepSwitch.h"
#include "station/SerialOption.h"
#include "station/StationJob.h"

namespace {

const QString PortsName = QStringLiteral("ports");
const QString RecordName = QStringLiteral("record");
const QString OnceName = QStringLiteral("once");
const QString ListName = QStringLiteral("list");
const QString SerialName = QStringLiteral("serial");
const QString SerialOverwriteName = QStringLiteral("serial-overwrite");
const QString SerialSeriesName = QStringLiteral("serial-series");
const QString JobName = QStringLiteral("job");

} // namespace

StationArgumentParser::StationArgumentParser()
{
    parser.setApplicationDescription(QStringLiteral(
        "Velkora production station: programs every board plugged in, each on its own port, at once, "
        "and keeps a record of each run. "
        "Производственная станция Velkora: программирует все подключённые платы, каждую через свой порт, "
        "одновременно, и записывает каждый запуск в журнал."));
    parser.addHelpOption();
    parser.addVersionOption();
    ArgumentParser::addPathArguments(parser);
    parser.addOption(ArgumentParser::option(QStringLiteral("english")));
    for (const StepSwitch &step : StepSwitch::all())
        parser.addOption(ArgumentParser::option(QString::fromLatin1(step.name)));
    parser.addOption(ArgumentParser::option(QStringLiteral("speed")));
    parser.addOption(QCommandLineOption(PortsName, QStringLiteral(
        "Program the serial ports whose device path matches <pattern> (a glob such as /dev/ttyUSB* or "
        "/dev/serial/by-id/usb-*, or COM5; a folder means every entry in it); repeatable. Without it: every "
        "port with USB product identifier 60000 (0xEA60). "
        "Программировать последовательные порты, путь которых подходит под <pattern> (шаблон вида /dev/ttyUSB* "
        "или /dev/serial/by-id/usb-*, или COM5; папка означает все её записи); можно повторять. Без него: все "
        "порты с идентификатором продукта USB 60000 (0xEA60)."),
        QStringLiteral("pattern")));
    parser.addOption(QCommandLineOption(RecordName, QStringLiteral(
        "Append one JSON line per run to <file> (default velkora-station.jsonl in the current folder); "
        "sqlite:PATH or a file ending in .sqlite or .db: an SQLite database; "
        "postgresql://[user@]host[:port]/dbname: a PostgreSQL database (the password from ~/.pgpass). "
        "Дописывать по одной строке JSON на запуск в <file> (по умолчанию velkora-station.jsonl в текущей папке); "
        "sqlite:ПУТЬ или файл с окончанием .sqlite или .db: база данных SQLite; "
        "postgresql://[user@]host[:port]/dbname: база данных PostgreSQL (пароль из ~/.pgpass)."),
        QStringLiteral("file")));
    parser.addOption(QCommandLineOption(OnceName, QStringLiteral(
        "Program the ports present at start, wait for those runs and exit: 0 when every run passed, 1 otherwise. "
        "Запрограммировать порты, имеющиеся при запуске, дождаться их и завершиться: 0, если все запуски "
        "успешны, иначе 1.")));
    parser.addOption(QCommandLineOption(ListName, QStringLiteral(
        "Print the ports that would be programmed now, one per line, and exit. "
        "Вывести порты, которые были бы запрограммированы сейчас, по одному в строке, и завершиться.")));
    parser.addOption(QCommandLineOption(SerialName, QStringLiteral(
        "Write a 32-bit little-endian number into each board's flash at <address> (4-byte aligned): <first> "
        "for the first board, then the next one for each board; kept in <record file>.serial, or in the record "
        "database. <first>-<last>: no station of the line gives a number past <last>. "
        "Записывать 32-битный номер (младший байт первым) во флеш каждой платы по адресу <address> (кратен 4): "
        "<first> первой плате, далее следующий каждой плате; хранится в <файл журнала>.serial или в базе данных "
        "журнала. <first>-<last>: ни одна станция линии не выдаёт номер после <last>."),
        QStringLiteral("address:first")));
    parser.addOption(QCommandLineOption(SerialSeriesName, QStringLiteral(
        "Take the serial numbers from the series <name> of the record database (default: default); stations "
        "sharing a series never give one number twice. "
        "Брать серийные номера из серии <name> базы данных журнала (по умолчанию default); станции с общей "
        "серией никогда не выдают один номер дважды."),
        QStringLiteral("name")));
    parser.addOption(QCommandLineOption(SerialOverwriteName, QStringLiteral(
        "Let the serial number replace bytes of the program. "
        "Разрешить серийному номеру заменять байты программы.")));
    parser.addOption(QCommandLineOption(JobName, QStringLiteral(
        "Take the loader and the program, the steps, the speed, the ports, the record and the serial numbers "
        "from the job <file> (JSON, saved by velkora-station-gui); the loader and the program must still have "
        "the SHA-256 the job holds. Only --english, --once and --list may be given beside it. "
        "Брать загрузчик и программу, шаги, скорость, порты, журнал и серийные номера из файла задания <file> "
        "(JSON, сохраняется velkora-station-gui); SHA-256 загрузчика и программы должны совпадать с указанными "
        "в задании. Рядом с ним допустимы только --english, --once и --list."),
        QStringLiteral("file")));
}

bool StationArgumentParser::parse(const QStringList &arguments, StationSettings *settings, QString *error)
{
    // Ends the process on help, version and syntax errors.
    ConsoleOutput::processCommandLine(parser, arguments);

    ProgrammerSettings &programmer = settings->programmer;
    programmer.english = parser.isSet(QStringLiteral("english"));
    settings->list = parser.isSet(ListName);
    settings->once = parser.isSet(OnceName);
    settings->portPatterns = parser.values(PortsName);
    if (parser.isSet(RecordName))
        settings->recordPath = parser.value(RecordName);

    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(JobName)) {
        // The job sets all of these: an option beside it would be one of two answers.
        QString beside;
        QStringList set;
        for (const StepSwitch &step : StepSwitch::all())
            set << QString::fromLatin1(step.name);
        set << QStringLiteral("speed");
        for (const QString &name : qAsConst(set)) {
            if (beside.isEmpty() && parser.isSet(name))
                beside = QStringLiteral("--") + name;
        }
        for (const QString &name : {PortsName, RecordName, SerialName, SerialSeriesName, SerialOverwriteName}) {
            if (beside.isEmpty() && parser.isSet(name))
                beside = QStringLiteral("--") + name;
        }
        if (beside.isEmpty() && !positional.isEmpty())
            beside = positional.first();
        if (!beside.isEmpty()) {
            *error = programmer.english
                ? QStringLiteral("%1 cannot be given beside --job: the job sets it.").arg(beside)
                : QStringLiteral("%1 нельзя указывать вместе с --job: это задаёт задание.").arg(beside);
            return false;
        }
        RunMessage refusal;
        if (!StationJob::read(parser.value(JobName), settings, &refusal)) {
            *error = refusal.text(programmer.english);
            return false;
        }
        return true;
    }
    settings->pathsGiven = positional.size() >= 2;
    if (settings->pathsGiven) {
        programmer.bootloaderPath = positional.at(0);
        programmer.programPath = positional.at(1);
    } else if (!settings->list) {
        // The programmer's message; its file checks then refuse the empty paths, as the programmer's do.
        qDebug() << "Need at least 2 arguments: bootloader and user-program paths! "
                    "Необходимо указать пути до загрузчика и программы пользователя!";
    }

    for (const StepSwitch &step : StepSwitch::all()) {
        if (parser.isSet(QString::fromLatin1(step.name)))
            programmer.options |= step.flag;
    }
    // As the programmer: a text that is not a base-10 32-bit integer gives 0; the range is checked later.
    if (parser.isSet(QStringLiteral("speed")))
        programmer.speedMultiplier = parser.value(QStringLiteral("speed")).toInt(nullptr, 10);

    settings->serialOverwrite = parser.isSet(SerialOverwriteName);
    if (parser.isSet(SerialSeriesName)) {
        settings->serialSeries = parser.value(SerialSeriesName);
        if (settings->serialSeries.trimmed().isEmpty()) {
            *error = programmer.english ? QStringLiteral("The --serial-series name is empty.")
                                        : QStringLiteral("Имя --serial-series пусто.");
            return false;
        }
    }
    if (parser.isSet(SerialName)) {
        settings->serialNumbers = true;
        const RunMessage refusal =
            SerialOption::check(parser.value(SerialName), &settings->serialAddress, &settings->serialFirst,
                                &settings->serialLast);
        if (!refusal.isEmpty()) {
            *error = refusal.text(programmer.english);
            return false;
        }
    }
    return true;
}
