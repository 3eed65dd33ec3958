#include "app/RecordsArgumentParser.h"

#include <QCommandLineOption>
#include <QRegularExpression>

#include "console/ConsoleOutput.h"
#include "app/ReadArgumentParser.h"

namespace {

const QString BoardSerialName = QStringLiteral("board-serial");
const QString AdapterName = QStringLiteral("adapter");
const QString PortName = QStringLiteral("port");
const QString ResultName = QStringLiteral("result");
const QString SinceName = QStringLiteral("since");
const QString UntilName = QStringLiteral("until");
const QString ProgramName = QStringLiteral("program");
const QString SeriesName = QStringLiteral("series");
const QString JsonName = QStringLiteral("json");
const QString ByName = QStringLiteral("by");
const QString FormatName = QStringLiteral("format");
const QString OutputName = QStringLiteral("output");
const QString IntoName = QStringLiteral("into");
const QString ListenName = QStringLiteral("listen");
const QString CertName = QStringLiteral("cert");
const QString KeyName = QStringLiteral("key");
const QString TokenFileName = QStringLiteral("token-file");
const QString LabelName = QStringLiteral("label");
const QString JobName = QStringLiteral("job");
const QString OperatorName = QStringLiteral("operator");
const QString OutName = QStringLiteral("out");
const QString EnglishName = QStringLiteral("english");

const QStringList FilterNames {BoardSerialName, AdapterName, PortName, ResultName, SinceName, UntilName, ProgramName,
                               SeriesName, LabelName, JobName, OperatorName};

const QString CommandList = QStringLiteral("find, summary, export, import, series or report");

} // namespace

QStringList RecordsArgumentParser::commandNames()
{
    return {QStringLiteral("find"), QStringLiteral("summary"), QStringLiteral("export"), QStringLiteral("import"),
            QStringLiteral("series"), QStringLiteral("serve"), QStringLiteral("report")};
}

RecordsArgumentParser::RecordsArgumentParser()
{
    // The order of the calls below is the order of the help text.
    parser.setApplicationDescription(QStringLiteral(
        "Answers questions about the runs velkora-station recorded.\n"
        "\n"
        "  find RECORD                    the runs that match the filters, newest first (with --label:\n"
        "                                 a board's history, oldest first)\n"
        "  summary RECORD                 runs, passed, failed, interrupted, yield, first-pass yield,\n"
        "                                 re-work, run times, failures per step\n"
        "  export RECORD --format FORMAT  the runs as CSV or JSON Lines\n"
        "  import RECORD... --into RECORD records into a database, each run once\n"
        "  series RECORD                  a database's serial number series and what moved them on\n"
        "  serve RECORD                   the line's live page and its API over HTTP (docs/web.md)\n"
        "  report RECORD --out FILE.pdf   a shift's report: yield, boards per hour, failures, slots\n"
        "\n"
        "RECORD: a JSON Lines file as velkora-station writes it, sqlite:PATH (or a PATH ending in\n"
        ".sqlite or .db), or postgresql://[user@]host[:port]/dbname.\n"
        "TIME: an ISO 8601 date (its midnight) or date and time, UTC unless it gives a zone:\n"
        "2026-12-16, 2026-12-16T08:00:00Z. Times are the runs' starts; --since includes its moment,\n"
        "--until does not.\n"
        "\n"
        "Exit code 0 when the command did its work, 1 for a wrong argument or a record that cannot\n"
        "be read or written (one line on standard error)."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("command"), CommandList + QLatin1Char('.'),
                                 QStringLiteral("command"));
    parser.addPositionalArgument(QStringLiteral("RECORD"), QStringLiteral("The record to read (import: the files)."),
                                 QStringLiteral("RECORD"));

    parser.addOption(QCommandLineOption(BoardSerialName, QStringLiteral(
        "Runs that gave the board serial number <number> (decimal, or hexadecimal after 0x)."),
        QStringLiteral("number")));
    parser.addOption(QCommandLineOption(AdapterName, QStringLiteral(
        "Runs through the USB adapter with serial number <serial>."), QStringLiteral("serial")));
    parser.addOption(QCommandLineOption(PortName, QStringLiteral(
        "Runs on the port <name> (its name or its system location)."), QStringLiteral("name")));
    parser.addOption(QCommandLineOption(ResultName, QStringLiteral(
        "Runs with the result <result>: passed, failed, port-held, interrupted or unfinished."), QStringLiteral("result")));
    parser.addOption(QCommandLineOption(SinceName, QStringLiteral(
        "Runs that started at <time> or later."), QStringLiteral("time")));
    parser.addOption(QCommandLineOption(UntilName, QStringLiteral(
        "Runs that started before <time>."), QStringLiteral("time")));
    parser.addOption(QCommandLineOption(ProgramName, QStringLiteral(
        "Runs of the program whose SHA-256 begins with <digits> (hexadecimal)."), QStringLiteral("digits")));
    parser.addOption(QCommandLineOption(SeriesName, QStringLiteral(
        "Runs whose board serial number came from the series <name> of a record database; series: that "
        "series only; import: the series of numbered runs that have none (else they count for default)."),
        QStringLiteral("name")));
    parser.addOption(QCommandLineOption(LabelName, QStringLiteral(
        "Runs of the board labelled <text>, as scanned."), QStringLiteral("text")));
    parser.addOption(QCommandLineOption(JobName, QStringLiteral(
        "Runs of the job named <name>."), QStringLiteral("name")));
    parser.addOption(QCommandLineOption(OperatorName, QStringLiteral(
        "Runs by the operator <name>."), QStringLiteral("name")));
    parser.addOption(QCommandLineOption(JsonName, QStringLiteral(
        "find, summary: JSON Lines in place of the table.")));
    parser.addOption(QCommandLineOption(ByName, QStringLiteral(
        "summary: one row per station, program, day (UTC), port, job or operator <group>, then all."),
        QStringLiteral("group")));
    parser.addOption(QCommandLineOption(FormatName, QStringLiteral(
        "export: the format <format>, csv or jsonl; summary: text (the table), csv or json."), QStringLiteral("format")));
    parser.addOption(QCommandLineOption(OutputName, QStringLiteral(
        "export: write <file>, whole or not at all (standard output otherwise)."), QStringLiteral("file")));
    parser.addOption(QCommandLineOption(IntoName, QStringLiteral(
        "import: the database <record> to bring the runs into."), QStringLiteral("record")));
    parser.addOption(QCommandLineOption(ListenName, QStringLiteral(
        "serve: listen on <address:port> (127.0.0.1:8080 unless given; another address than the loopback needs "
        "--cert, --key and --token-file)."), QStringLiteral("address:port")));
    parser.addOption(QCommandLineOption(CertName, QStringLiteral(
        "serve: HTTPS with the certificate <file> (PEM)."), QStringLiteral("file")));
    parser.addOption(QCommandLineOption(KeyName, QStringLiteral(
        "serve: the certificate's private key <file> (PEM)."), QStringLiteral("file")));
    parser.addOption(QCommandLineOption(TokenFileName, QStringLiteral(
        "serve: every request needs the token in <file> (Authorization: Bearer)."), QStringLiteral("file")));
    parser.addOption(QCommandLineOption(OutName, QStringLiteral(
        "report: write the PDF <file>, whole or not at all."), QStringLiteral("file")));
    parser.addOption(QCommandLineOption(EnglishName, QStringLiteral(
        "report: in English (in Russian otherwise). Отчёт на английском (иначе на русском).")));
}

bool RecordsArgumentParser::parse(const QStringList &arguments, RecordsSettings *settings, QString *error)
{
    // Ends the process on help, version and syntax errors.
    ConsoleOutput::processCommandLine(parser, arguments);

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        *error = QStringLiteral("no command given: find, summary, export, import or series (see --help)");
        return false;
    }
    const QString command = positional.first();
    const int index = commandNames().indexOf(command);
    if (index < 0) {
        *error = QStringLiteral("unknown command \"%1\": find, summary, export, import or series").arg(command);
        return false;
    }
    settings->command = RecordsSettings::Command(index);

    // The options each command takes.
    QStringList allowed = FilterNames;
    switch (settings->command) {
    case RecordsSettings::Find: allowed << JsonName; break;
    case RecordsSettings::Summary: allowed << JsonName << ByName << FormatName; break;
    case RecordsSettings::Report: allowed << OutName << EnglishName; break;
    case RecordsSettings::Export: allowed << FormatName << OutputName; break;
    case RecordsSettings::Import: allowed = QStringList {IntoName, SeriesName}; break;
    case RecordsSettings::Series: allowed = QStringList {SeriesName}; break;
    case RecordsSettings::Serve: allowed = QStringList {ListenName, CertName, KeyName, TokenFileName}; break;
    }
    settings->seriesName = parser.value(SeriesName);
    const bool seriesNamed = settings->command == RecordsSettings::Import || settings->command == RecordsSettings::Series;
    if (seriesNamed && parser.isSet(SeriesName) && settings->seriesName.isEmpty()) {
        *error = QStringLiteral("%1: --series needs a name").arg(command);
        return false;
    }
    for (const QString &name : parser.optionNames()) {
        if (!allowed.contains(name)) {
            *error = QStringLiteral("%1 does not take --%2").arg(command, name);
            return false;
        }
    }

    const QStringList operands = positional.mid(1);
    if (settings->command == RecordsSettings::Import) {
        if (operands.isEmpty()) {
            *error = QStringLiteral("import: no record given to import");
            return false;
        }
        if (!parser.isSet(IntoName) || parser.value(IntoName).isEmpty()) {
            *error = QStringLiteral("import: no database given (--into RECORD)");
            return false;
        }
        settings->importFiles = operands;
        settings->record = parser.value(IntoName);
        return true;
    }
    if (operands.size() != 1 || operands.first().isEmpty()) {
        *error = operands.isEmpty() ? QStringLiteral("%1: no record given").arg(command)
                                    : QStringLiteral("%1: one record only, not %2").arg(command, QString::number(operands.size()));
        return false;
    }
    settings->record = operands.first();
    if (settings->command == RecordsSettings::Serve)
        return parseServe(settings, error);
    return parseValues(settings, error);
}

bool RecordsArgumentParser::parseValues(RecordsSettings *settings, QString *error)
{
    RecordQuery &query = settings->query;
    if (parser.isSet(BoardSerialName)) {
        const QString text = parser.value(BoardSerialName);
        quint32 number = 0;
        if (!ReadArgumentParser::parseNumber(text, &number)) {
            *error = QStringLiteral("wrong board serial number \"%1\" (0 to 4294967295)").arg(text);
            return false;
        }
        query.boardSerial = number;
    }
    query.adapterSerial = parser.value(AdapterName);
    query.portName = parser.value(PortName);
    query.series = parser.value(SeriesName);
    query.label = parser.value(LabelName);
    query.jobName = parser.value(JobName);
    query.operatorName = parser.value(OperatorName);
    for (const QString &name : {LabelName, JobName, OperatorName}) {
        if (parser.isSet(name) && parser.value(name).isEmpty()) {
            *error = QStringLiteral("--%1 needs a value").arg(name);
            return false;
        }
    }
    if (parser.isSet(ResultName)) {
        query.result = parser.value(ResultName);
        if (!RecordQuery::resultNames().contains(query.result)) {
            *error = QStringLiteral("wrong result \"%1\" (passed, failed, port-held, interrupted or unfinished)").arg(query.result);
            return false;
        }
    }
    for (const QString &name : {SinceName, UntilName}) {
        if (!parser.isSet(name))
            continue;
        const QString text = parser.value(name);
        QDateTime &time = name == SinceName ? query.since : query.until;
        if (!RecordQuery::parseTime(text, &time)) {
            *error = QStringLiteral("wrong --%1 time \"%2\" (2026-12-16 or 2026-12-16T08:00:00Z)").arg(name, text);
            return false;
        }
    }
    if (query.since.isValid() && query.until.isValid() && query.since >= query.until) {
        *error = QStringLiteral("--since must come before --until");
        return false;
    }
    if (parser.isSet(ProgramName)) {
        const QString text = parser.value(ProgramName);
        static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{1,64}$"));
        if (!hex.match(text).hasMatch()) {
            *error = QStringLiteral("wrong program digits \"%1\" (1 to 64 hexadecimal digits of its SHA-256)").arg(text);
            return false;
        }
        query.programPrefix = text.toLower();
    }
    settings->json = parser.isSet(JsonName);
    if (parser.isSet(ByName) && !RecordSummary::parseGrouping(parser.value(ByName), &settings->grouping)) {
        *error = QStringLiteral("wrong --by \"%1\" (station, program, day or port)").arg(parser.value(ByName));
        return false;
    }
    if (settings->command == RecordsSettings::Summary && parser.isSet(FormatName)) {
        const int format = QStringList {QStringLiteral("text"), QStringLiteral("csv"), QStringLiteral("json")}
                               .indexOf(parser.value(FormatName));
        if (format < 0) {
            *error = QStringLiteral("wrong format \"%1\" (text, csv or json)").arg(parser.value(FormatName));
            return false;
        }
        if (settings->json) {
            *error = QStringLiteral("summary: --json or --format, not both");
            return false;
        }
        settings->summaryFormat = RecordsSettings::SummaryFormat(format);
    }
    if (settings->command == RecordsSettings::Report) {
        settings->outputPath = parser.value(OutName);
        if (settings->outputPath.isEmpty()) {
            *error = QStringLiteral("report: no --out FILE.pdf given");
            return false;
        }
        settings->english = parser.isSet(EnglishName);
    }
    if (settings->command == RecordsSettings::Export) {
        if (!parser.isSet(FormatName)) {
            *error = QStringLiteral("export: no --format given (csv or jsonl)");
            return false;
        }
        if (!RecordExport::parseFormat(parser.value(FormatName), &settings->format)) {
            *error = QStringLiteral("wrong format \"%1\" (csv or jsonl)").arg(parser.value(FormatName));
            return false;
        }
        settings->outputPath = parser.value(OutputName);
        if (parser.isSet(OutputName) && settings->outputPath.isEmpty()) {
            *error = QStringLiteral("export: --output needs a file name");
            return false;
        }
    }
    return true;
}

bool RecordsArgumentParser::parseServe(RecordsSettings *settings, QString *error)
{
    ServeSettings &serve = settings->serve;
    serve.record = settings->record;
    if (parser.isSet(ListenName)) {
        const QString text = parser.value(ListenName);
        static const QRegularExpression form(QStringLiteral("^(?:\\[([0-9A-Fa-f:.]+)\\]|([^:\\[\\]]+)):(\\d{1,5})$"));
        const QRegularExpressionMatch match = form.match(text);
        const int port = match.hasMatch() ? match.captured(3).toInt() : -1;
        if (!match.hasMatch() || port > 65535) {
            *error = QStringLiteral("wrong --listen \"%1\" (ADDRESS:PORT, as 127.0.0.1:8080 or [::1]:8080)").arg(text);
            return false;
        }
        serve.address = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
        serve.port = port;
    }
    serve.certificatePath = parser.value(CertName);
    serve.keyPath = parser.value(KeyName);
    serve.tokenPath = parser.value(TokenFileName);
    return true;
}
