/*
 * Declares the station's command line and turns it into StationSettings. The constructor registers
 * the options, sharing the paths, steps, speed and language with ArgumentParser, and parse() reads
 * them back by the same names. parse() takes one of two ways: with --job the settings come from
 * the job file and options that would contradict it are refused, otherwise each option is checked
 * and stored in turn. The first refusal ends parse() with its text in *error, in the language
 * chosen by --english.
 */
#include "app/StationArgumentParser.h"

#include <QCommandLineOption>
#include <QDebug>

#include "app/ArgumentParser.h"
#include "console/ConsoleOutput.h"
#include "programmer/StepSwitch.h"
#include "station/LabelRule.h"
#include "station/SerialOption.h"
#include "station/StationJob.h"

namespace {

// Each name serves both the constructor, which registers it, and parse(), which asks for it.
// QCommandLineParser only warns at run time about a name it does not know and treats it as not
// set, so both places must use the constant.
const QString PortsName = QStringLiteral("ports");
const QString RecordName = QStringLiteral("record");
const QString OnceName = QStringLiteral("once");
const QString ListName = QStringLiteral("list");
const QString SerialName = QStringLiteral("serial");
const QString SerialOverwriteName = QStringLiteral("serial-overwrite");
const QString SerialSeriesName = QStringLiteral("serial-series");
const QString JobName = QStringLiteral("job");
const QString LabelName = QStringLiteral("label");
const QString ReworkName = QStringLiteral("rework");
const QString OperatorName = QStringLiteral("operator");
const QString SlotName = QStringLiteral("slot");
const QString OnlySlotsName = QStringLiteral("only-slots");
// Named as the programmer's configuration file names it ([load] skip_erased_blocks).
const QString SkipErasedName = QStringLiteral("skip_erased_blocks");

} // namespace

StationArgumentParser::StationArgumentParser()
{
    // Every help text holds English first and Russian after it, because help is printed and the
    // process ended before --english is looked at. A change to one half needs the same change in
    // the other.
    parser.setApplicationDescription(QStringLiteral(
        "Velkora production station: programs every board plugged in, each on its own port, at once, "
        "and keeps a record of each run. "
        "Производственная станция Velkora: программирует все подключённые платы, каждую через свой порт, "
        "одновременно, и записывает каждый запуск в журнал."));
    parser.addHelpOption();
    parser.addVersionOption();
    ArgumentParser::addPathArguments(parser);
    parser.addOption(ArgumentParser::option(QStringLiteral("english")));
    // parse() walks the same StepSwitch::all() list twice, for the job conflict and for the flags,
    // so the options registered here and the ones read there cannot drift apart.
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
    // The default file is only named in the text and not given to the option: parse() leaves
    // recordPath as it was when --record is absent.
    parser.addOption(QCommandLineOption(RecordName, QStringLiteral(
        "Append one JSON line per run to <file> (default velkora-station.jsonl in the current folder); "
        "sqlite:PATH or a file ending in .sqlite or .db: an SQLite database; "
        "postgresql://[user@]host[:port]/dbname: a PostgreSQL database (the password from ~/.pgpass). "
        "Дописывать по одной строке JSON на запуск в <file> (по умолчанию velkora-station.jsonl в текущей папке); "
        "sqlite:ПУТЬ или файл с окончанием .sqlite или .db: база данных SQLite; "
        "postgresql://[user@]host[:port]/dbname: база данных PostgreSQL (пароль из ~/.pgpass)."),
        QStringLiteral("file")));
    // An option without a value name, like this one, is a plain switch: it takes no value and
    // parse() asks only whether it is set.
    parser.addOption(QCommandLineOption(OnceName, QStringLiteral(
        "Program the ports present at start, wait for those runs and exit: 0 when every run passed, 1 otherwise. "
        "Запрограммировать порты, имеющиеся при запуске, дождаться их и завершиться: 0, если все запуски "
        "успешны, иначе 1.")));
    parser.addOption(QCommandLineOption(ListName, QStringLiteral(
        "Print the ports that would be programmed now, one per line, and exit. "
        "Вывести порты, которые были бы запрограммированы сейчас, по одному в строке, и завершиться.")));
    // With <first> 100 the boards get 100, 101, 102 and so on; written as 100-199, the last number
    // given is 199. The whole value, address included, stays one text here and is taken apart by
    // SerialOption::check().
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
    parser.addOption(QCommandLineOption(SkipErasedName, QStringLiteral(
        "With --erase, load and verify only the flash blocks that hold data (erased flash holds the rest already), "
        "as [load] skip_erased_blocks=true of the configuration file. "
        "Вместе с --erase загружать и проверять только блоки флеш-памяти с данными (остальные уже стёрты), "
        "как [load] skip_erased_blocks=true файла настроек.")));
    // Repeated options keep their command-line order in values(), and parse() appends the slots in
    // that order; this is what gives the tiles and lines their places.
    parser.addOption(QCommandLineOption(SlotName, QStringLiteral(
        "A slot of the jig: the name the operator reads and the port it stands for, one that stays with the socket "
        "(/dev/serial/by-path/..., the by-id link of a board with its own adapter, COM5; a pattern takes the ports "
        "it matches in the slots' order); repeatable, in the order of the tiles and lines, which keep their places "
        "for the whole shift. "
        "Гнездо оснастки: имя, которое видит оператор, и порт, закреплённый за гнездом (/dev/serial/by-path/..., "
        "ссылка by-id платы со своим адаптером, COM5; шаблон берёт подходящие порты по порядку гнёзд); можно "
        "повторять, в порядке плиток и строк, которые сохраняют свои места всю смену."),
        QStringLiteral("name=port")));
    parser.addOption(QCommandLineOption(OnlySlotsName, QStringLiteral(
        "Leave the ports outside the slots alone (without it, those --ports matches are programmed and shown apart). "
        "Не трогать порты вне гнёзд (без этого подходящие под --ports порты программируются и показываются отдельно).")));
    // The options that may stand beside a job are those missing from the two lists in parse(). A
    // new option whose value a job holds must be added there as well as registered here.
    parser.addOption(QCommandLineOption(JobName, QStringLiteral(
        "Take the loader and the program, the steps, the speed, the ports, the record and the serial numbers "
        "from the job <file> (JSON, saved by velkora-station-gui); the loader and the program must still have "
        "the SHA-256 the job holds. Only --english, --once and --list may be given beside it. "
        "Брать загрузчик и программу, шаги, скорость, порты, журнал и серийные номера из файла задания <file> "
        "(JSON, сохраняется velkora-station-gui); SHA-256 загрузчика и программы должны совпадать с указанными "
        "в задании. Рядом с ним допустимы только --english, --once и --list."),
        QStringLiteral("file")));
    parser.addOption(QCommandLineOption(LabelName, QStringLiteral(
        "Ask each board's label before its run, read as lines on standard input in the order the boards are "
        "plugged; the whole label must match the regular expression <pattern>. "
        "Спрашивать этикетку каждой платы перед её запуском, строками со стандартного ввода в порядке "
        "подключения плат; этикетка целиком должна подходить к регулярному выражению <pattern>."),
        QStringLiteral("pattern")));
    parser.addOption(QCommandLineOption(ReworkName, QStringLiteral(
        "Take a label again that belongs to a board that passed (re-work). "
        "Принимать этикетку платы, которая уже прошла (повторная работа).")));
    parser.addOption(QCommandLineOption(OperatorName, QStringLiteral(
        "Who runs the station (a name or a badge), kept with every run; may be given beside --job. "
        "Кто работает на станции (имя или пропуск), записывается с каждым запуском; допустимо вместе с --job."),
        QStringLiteral("name")));
}

bool StationArgumentParser::parse(const QStringList &arguments, StationSettings *settings, QString *error)
{
    // Ends the process on help, version and syntax errors.
    ConsoleOutput::processCommandLine(parser, arguments);

    // The settings are filled in place while the checks go on, so after a false return they are
    // half filled and only *error is meant for use.
    ProgrammerSettings &programmer = settings->programmer;
    // Read before anything that can be refused, because every refusal below picks its language
    // from it.
    programmer.english = parser.isSet(QStringLiteral("english"));
    settings->list = parser.isSet(ListName);
    settings->once = parser.isSet(OnceName);
    // An empty list when --ports is absent, which the option's text describes as every port with
    // the product identifier.
    settings->portPatterns = parser.values(PortsName);
    // Only a given option replaces the value, so the default already in the settings survives.
    if (parser.isSet(RecordName))
        settings->recordPath = parser.value(RecordName);
    // Blanks around the name are dropped, so a name of blanks alone is the same as none. Like the
    // switches above, it is read ahead of the job branch because it is allowed with and without
    // --job.
    settings->operatorName = parser.value(OperatorName).trimmed();

    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(JobName)) {
        // The job sets all of these: an option beside it would be one of two answers.
        QString beside;
        // The steps and the speed are gathered by name first, since the steps come from a table
        // and have no constants here.
        QStringList set;
        for (const StepSwitch &step : StepSwitch::all())
            set << QString::fromLatin1(step.name);
        set << QStringLiteral("speed");
        // beside keeps the first conflict found, in the order of these lists and not of the
        // command line: with --record and --speed both given, the message names --speed.
        for (const QString &name : qAsConst(set)) {
            if (beside.isEmpty() && parser.isSet(name))
                beside = QStringLiteral("--") + name;
        }
        // Goes on with the same search, so nothing is looked up once beside is filled. --english,
        // --once, --list and --operator are left out on purpose: they say how this start runs and
        // who runs it.
        for (const QString &name : {PortsName, RecordName, SerialName, SerialSeriesName, SerialOverwriteName, LabelName, ReworkName,
                                    SkipErasedName, SlotName, OnlySlotsName}) {
            if (beside.isEmpty() && parser.isSet(name))
                beside = QStringLiteral("--") + name;
        }
        // Paths count as a conflict too, named only when no option was: a lone boot.bin gives
        // "boot.bin cannot be given beside --job: the job sets it."
        if (beside.isEmpty() && !positional.isEmpty())
            beside = positional.first();
        if (!beside.isEmpty()) {
            *error = programmer.english
                ? QStringLiteral("%1 cannot be given beside --job: the job sets it.").arg(beside)
                : QStringLiteral("%1 нельзя указывать вместе с --job: это задаёт задание.").arg(beside);
            return false;
        }
        RunMessage refusal;
        // A job ends parse() here, so none of the path, slot, label and serial steps below is
        // applied to its values; whatever StationJob::read() accepts is final for this parser.
        if (!StationJob::read(parser.value(JobName), settings, &refusal)) {
            *error = refusal.text(programmer.english);
            return false;
        }
        return true;
    }
    // Two paths are needed before either is taken: with one alone both settings stay as they were,
    // and with three the third is not used.
    settings->pathsGiven = positional.size() >= 2;
    if (settings->pathsGiven) {
        programmer.bootloaderPath = positional.at(0);
        programmer.programPath = positional.at(1);
    } else if (!settings->list) {
        // The programmer's message; its file checks then refuse the empty paths, as the programmer's do.
        qDebug() << "Need at least 2 arguments: bootloader and user-program paths! "
                    "Необходимо указать пути до загрузчика и программы пользователя!";
    }

    // Flags are added to the options already set, so the order of the steps on the command line
    // makes no difference and giving one twice changes nothing.
    for (const StepSwitch &step : StepSwitch::all()) {
        if (parser.isSet(QString::fromLatin1(step.name)))
            programmer.options |= step.flag;
    }
    // As the programmer: a text that is not a base-10 32-bit integer gives 0; the range is checked later.
    if (parser.isSet(QStringLiteral("speed")))
        programmer.speedMultiplier = parser.value(QStringLiteral("speed")).toInt(nullptr, 10);

    // Only ever switched on here; without the option the setting keeps its default.
    if (parser.isSet(SkipErasedName))
        settings->skipErasedBlocks = true;
    // Each text becomes one slot, and the first that cannot be parsed ends the loop with its own
    // refusal. Unlike the check functions below, StationSlot::parse() reports by its bool result
    // and not by an empty message.
    for (const QString &text : parser.values(SlotName)) {
        StationSlot slot;
        RunMessage slotRefusal;
        if (!StationSlot::parse(text, &slot, &slotRefusal)) {
            *error = slotRefusal.text(programmer.english);
            return false;
        }
        settings->jigSlots << slot;
    }
    // Looks at the slots as a set, so it has to wait until the loop has collected all of them. It
    // runs without any --slot too, on whatever the list then holds. An empty message means
    // accepted, as with the label and serial checks below.
    const RunMessage slotsRefusal = StationSlot::check(settings->jigSlots);
    if (!slotsRefusal.isEmpty()) {
        *error = slotsRefusal.text(programmer.english);
        return false;
    }
    settings->onlySlots = parser.isSet(OnlySlotsName);

    settings->serialOverwrite = parser.isSet(SerialOverwriteName);
    // An absent option leaves the series name alone, while one given as empty or as blanks is
    // refused. Trimming is for this test only: a name with blanks around it is stored with them.
    if (parser.isSet(SerialSeriesName)) {
        settings->serialSeries = parser.value(SerialSeriesName);
        if (settings->serialSeries.trimmed().isEmpty()) {
            *error = programmer.english ? QStringLiteral("The --serial-series name is empty.")
                                        : QStringLiteral("Имя --serial-series пусто.");
            return false;
        }
    }
    // The pattern is checked before anything is stored, so labelAsked is set only together with an
    // accepted pattern. It is also what tells a station that asks for labels from one that does
    // not.
    if (parser.isSet(LabelName)) {
        const RunMessage wrong = LabelRule::checkPattern(parser.value(LabelName));
        // The message is a fragment without its full stop; the option's name goes before it and
        // the stop after it.
        if (!wrong.isEmpty()) {
            *error = QStringLiteral("--label: %1.").arg(wrong.text(programmer.english));
            return false;
        }
        settings->labelAsked = true;
        settings->labelPattern = parser.value(LabelName);
    }
    settings->reworkAllowed = parser.isSet(ReworkName);
    // check() both judges the text and fills the address, the first and the last number.
    // serialNumbers is already true when it refuses, one more reason not to use the settings after
    // a false return.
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
    // True means the options were understood, not that the station can start: missing paths have
    // only been reported by now, and the speed's range is still to be checked.
    return true;
}
