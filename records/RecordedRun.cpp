/*
 * Turns one run between a line of JSON text and a RecordedRun, in both directions, with the small
 * text forms (times, identifiers, addresses) that both directions rely on. Reading goes from
 * fromLine to fromJson, which checks the few fields a run can't lack and lets the others fall back
 * to values meaning "not given"; writing goes from toLine to toJson, which leaves most such values
 * out again. A line without an id can be given a repeatable one by derivedRunId, which works on
 * the raw line and not on the parsed run. Nothing here keeps state between calls.
 */
#include "records/RecordedRun.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QUuid>
#include <QVariant>

namespace {

// This program's namespace for the ids of runs recorded without one. Fixed: changing it would
// give a run a second id and import it twice.
const QUuid RunIdNamespace(QStringLiteral("{83b147dc-577d-4710-a7de-e4f326169d01}"));

// The keys are the line's format, shared by reader and writer. A changed spelling makes lines
// already written lose that field on reading, and for host, port, name, start or end it also
// changes the ids derivedRunId gives.
const QString RunIdKey = QStringLiteral("run_id");
const QString StartKey = QStringLiteral("start");
const QString EndKey = QStringLiteral("end");
const QString HostKey = QStringLiteral("host");
const QString VersionKey = QStringLiteral("version");
const QString PortKey = QStringLiteral("port");
const QString PortNameKey = QStringLiteral("name");
const QString PortLocationKey = QStringLiteral("location");
const QString VendorIdKey = QStringLiteral("vendorId");
const QString ProductIdKey = QStringLiteral("productId");
const QString SerialNumberKey = QStringLiteral("serialNumber"); // the adapter's, and the board's
const QString BootloaderKey = QStringLiteral("bootloader");
const QString ProgramKey = QStringLiteral("program");
const QString PathKey = QStringLiteral("path");
const QString Sha256Key = QStringLiteral("sha256");
const QString SwitchesKey = QStringLiteral("switches");
const QString SpeedKey = QStringLiteral("speed");
const QString BaudKey = QStringLiteral("baud");
const QString StepsKey = QStringLiteral("steps");
const QString StepKey = QStringLiteral("step"); // a step's, and the failure's
const QString StartMsKey = QStringLiteral("startMs");
const QString DurationMsKey = QStringLiteral("durationMs");
const QString ResultKey = QStringLiteral("result"); // the run's, and a step's
const QString FailureKey = QStringLiteral("failure");
const QString MessageKey = QStringLiteral("message");
const QString ValuesKey = QStringLiteral("values");
const QString BoardKey = QStringLiteral("board");
const QString AddressKey = QStringLiteral("address");
const QString BlocksWrittenKey = QStringLiteral("blocksWritten");
const QString JobKey = QStringLiteral("job");
const QString LabelKey = QStringLiteral("label");
const QString OperatorKey = QStringLiteral("operator");
const QString UserKey = QStringLiteral("user");
const QString DataKey = QStringLiteral("data");
const QString JobNameKey = QStringLiteral("name");
const QString SeriesKey = QStringLiteral("series"); // the board's number's, in a database
// A value of "result", not a key: the one result with which a line may lack its end.
const QString UnfinishedResult = QStringLiteral("unfinished");

// One spelling for ids, lower case without braces. They are compared as text when a run is stored
// (the conflict on run_id), so two spellings of one id would count as two runs.
QString lowerId(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toLower();
}

// Accepts ISO text with or without milliseconds and turns it to UTC: "2024-05-01T12:00:00+03:00"
// becomes 09:00 UTC. Text without an offset is taken as this computer's local time. *time is
// overwritten even on failure, so callers pass a field of a run they can discard.
bool readTime(const QJsonObject &json, const QString &key, QDateTime *time, QString *error)
{
    const QString text = json.value(key).toString();
    *time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (text.isEmpty() || !time->isValid()) {
        *error = QStringLiteral("no valid \"%1\" time").arg(key);
        return false;
    }
    *time = time->toUTC();
    return true;
}

// Whole numbers as the line has them, however large (a database may refuse them, not the reader).
qint64 integer(const QJsonValue &value, qint64 missing)
{
    return value.isDouble() ? value.toVariant().toLongLong() : missing;
}

// Reads hexadecimal after "0x" and decimal otherwise: "0x00001F00" and "7936" give the same value.
// Empty or unreadable text gives -1. The result is 64-bit so that "0xFFFFFFFF" stays 4294967295
// and isn't mistaken for a missing address.
qint64 addressValue(const QString &text)
{
    bool ok = false;
    const qint64 value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toLongLong(&ok, 16)
                                                                                    : text.toLongLong(&ok, 10);
    return ok ? value : -1;
}

} // namespace

// The comparison is exact, case included. Both toJson and the database's bindRun write the
// failure's fields for whatever result isn't this one.
bool RecordedRun::passed() const
{
    return result == QLatin1String("passed");
}

bool RecordedRun::unfinished() const
{
    return result == UnfinishedResult;
}

// A run whose end never came counts as interrupted too, so a caller that must tell them apart asks
// unfinished() first.
bool RecordedRun::interrupted() const
{
    return result == QLatin1String("interrupted") || unfinished();
}

// Zero when the clock was set back during the run, and also for a run without an end, because
// msecsTo gives 0 for an invalid time.
qint64 RecordedRun::durationMs() const
{
    return qMax<qint64>(0, startedAt.msecsTo(endedAt));
}

// UTC with three millisecond digits, so texts of one length sort in the order of their times. An
// invalid time gives empty text.
QString RecordedRun::timeText(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// The "0x" prefix is required and the value must fit 16 bits: "0x2341" gives 9025, while "2341",
// "0x12345" and empty text give -1.
int RecordedRun::identifierValue(const QString &text)
{
    bool ok = false;
    const int value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toInt(&ok, 16) : -1;
    return ok && value >= 0 && value <= 0xffff ? value : -1;
}

// Pads to four digits, so 67 becomes "0x0043". The -1 of an unknown identifier has no form here;
// toJson raises it to 0 first.
QString RecordedRun::identifierText(int identifier)
{
    return QStringLiteral("0x%1").arg(identifier, 4, 16, QLatin1Char('0'));
}

// Upper-casing the digits also turns the prefix to "0X", which the replacement puts back: 7936
// goes through "0x00001f00" and "0X00001F00" to "0x00001F00".
QString RecordedRun::addressText(quint32 address)
{
    return QStringLiteral("0x%1").arg(address, 8, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"),
                                                                                          QLatin1String("0x"));
}

// The id just as the line spells it, without the rewriting fromJson does through lowerId. Empty
// when the line isn't a JSON object or has no id.
QString RecordedRun::lineRunId(const QByteArray &line)
{
    return QJsonDocument::fromJson(line).object().value(RunIdKey).toString();
}

// A version 5 UUID is a hash of its namespace and name, so the same line gives the same id at each
// import and its run is found already there. The texts are taken unparsed: the same instant
// written another way gives another id, so pass the line as it was read, not one rebuilt by
// toLine. The line break between the parts keeps "ab" and "c" apart from "a" and "bc"; a missing
// part counts as empty.
QString RecordedRun::derivedRunId(const QByteArray &line)
{
    const QJsonObject json = QJsonDocument::fromJson(line).object();
    const QString name = QStringList {json.value(HostKey).toString(),
                                      json.value(PortKey).toObject().value(PortNameKey).toString(),
                                      json.value(StartKey).toString(), json.value(EndKey).toString()}
                             .join(QLatin1Char('\n'));
    return lowerId(QUuid::createUuidV5(RunIdNamespace, name));
}

// Fills a local run and copies it out only at the end, so *run is untouched on failure. Start,
// end, host and result are required; other fields, when missing or of the wrong type, don't refuse
// the line.
bool RecordedRun::fromJson(const QJsonObject &json, RecordedRun *run, QString *error)
{
    RecordedRun r;
    // A run without an end is one whose number was taken and whose end never came (a crash).
    const bool unfinished = json.value(ResultKey).toString() == UnfinishedResult && !json.contains(EndKey);
    // The end is excused only when its key is absent: an unfinished line that does carry one must
    // have it valid. When excused, endedAt stays invalid, which the database stores as NULL.
    if (!readTime(json, StartKey, &r.startedAt, error) || (!unfinished && !readTime(json, EndKey, &r.endedAt, error)))
        return false;
    r.host = json.value(HostKey).toString();
    r.result = json.value(ResultKey).toString();
    if (r.host.isEmpty() || r.result.isEmpty()) {
        *error = QStringLiteral("no \"%1\"").arg(r.host.isEmpty() ? HostKey : ResultKey);
        return false;
    }
    // Text that isn't a UUID reads as a null one, so a bad id is treated like a missing one.
    // insertRun refuses a run with an empty id, so the caller has to supply one before storing it.
    const QUuid id(json.value(RunIdKey).toString());
    if (!id.isNull())
        r.runId = lowerId(id);
    r.version = json.value(VersionKey).toString();

    const QJsonObject port = json.value(PortKey).toObject();
    r.portName = port.value(PortNameKey).toString();
    r.portLocation = port.value(PortLocationKey).toString();
    r.usbVendorId = identifierValue(port.value(VendorIdKey).toString());
    r.usbProductId = identifierValue(port.value(ProductIdKey).toString());
    r.adapterSerial = port.value(SerialNumberKey).toString();

    const QJsonObject bootloader = json.value(BootloaderKey).toObject();
    r.bootloaderPath = bootloader.value(PathKey).toString();
    r.bootloaderSha256 = bootloader.value(Sha256Key).toString();
    const QJsonObject program = json.value(ProgramKey).toObject();
    r.programPath = program.value(PathKey).toString();
    r.programSha256 = program.value(Sha256Key).toString();
    for (const QJsonValue &value : json.value(SwitchesKey).toArray())
        r.switches << value.toString();
    if (json.contains(JobKey)) {
        const QJsonObject job = json.value(JobKey).toObject();
        r.jobName = job.value(JobNameKey).toString();
        r.jobSha256 = job.value(Sha256Key).toString();
    }
    r.label = json.value(LabelKey).toString();
    r.operatorName = json.value(OperatorKey).toString();
    r.osUser = json.value(UserKey).toString();
    r.speed = integer(json.value(SpeedKey), 0);
    r.baud = integer(json.value(BaudKey), 0);

    // The order is kept, since insertRun stores each step's index as its position.
    for (const QJsonValue &value : json.value(StepsKey).toArray()) {
        const QJsonObject entry = value.toObject();
        Step step;
        step.step = entry.value(StepKey).toString();
        step.startMs = integer(entry.value(StartMsKey), 0);
        step.durationMs = integer(entry.value(DurationMsKey), 0);
        step.result = entry.value(ResultKey).toString();
        r.steps.append(step);
    }

    if (json.contains(FailureKey)) {
        const QJsonObject failure = json.value(FailureKey).toObject();
        r.failureStep = failure.value(StepKey).toString();
        r.failureMessage = failure.value(MessageKey).toString();
        r.failureValues = failure.value(ValuesKey).toArray();
    }
    if (json.contains(BoardKey)) {
        const QJsonObject board = json.value(BoardKey).toObject();
        // A board without a number gets -1, and toJson then leaves the whole board out.
        r.boardSerial = integer(board.value(SerialNumberKey), -1);
        r.serialAddress = addressValue(board.value(AddressKey).toString());
        r.series = board.value(SeriesKey).toString();
    }
    // -1 means not known; 0 is a real count, and toJson writes it.
    r.blocksWritten = integer(json.value(BlocksWrittenKey), -1);
    r.data = json.value(DataKey).toObject();
    *run = r;
    return true;
}

// JSON that isn't an object, such as "[]", is refused apart from text that doesn't parse, so that
// the error says which it was.
bool RecordedRun::fromLine(const QByteArray &line, RecordedRun *run, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("not JSON (%1)").arg(parseError.errorString());
        return false;
    }
    if (!document.isObject()) {
        *error = QStringLiteral("not a JSON object");
        return false;
    }
    return fromJson(document.object(), run, error);
}

QJsonObject RecordedRun::toJson() const
{
    QJsonObject record;
    if (!runId.isEmpty())
        record.insert(RunIdKey, runId);
    record.insert(StartKey, timeText(startedAt));
    // Only an unfinished run may lack the key. Another run with an invalid end gets it with empty
    // text, which fromJson refuses, so it can't read back as a run without an end.
    if (endedAt.isValid() || result != UnfinishedResult)
        record.insert(EndKey, timeText(endedAt));
    record.insert(HostKey, host);
    record.insert(VersionKey, version);

    QJsonObject port;
    port.insert(PortNameKey, portName);
    port.insert(PortLocationKey, portLocation);
    // One known identifier is enough to write both, the unknown one as "0x0000", which reads back
    // as 0 and not -1. bindRun does the same for the database.
    if (usbVendorId >= 0 || usbProductId >= 0) {
        port.insert(VendorIdKey, identifierText(qMax(0, usbVendorId)));
        port.insert(ProductIdKey, identifierText(qMax(0, usbProductId)));
    }
    if (!adapterSerial.isEmpty())
        port.insert(SerialNumberKey, adapterSerial);
    record.insert(PortKey, port);

    const auto file = [](const QString &path, const QString &sha256) {
        QJsonObject entry;
        entry.insert(PathKey, path);
        entry.insert(Sha256Key, sha256);
        return entry;
    };
    record.insert(BootloaderKey, file(bootloaderPath, bootloaderSha256));
    record.insert(ProgramKey, file(programPath, programSha256));
    record.insert(SwitchesKey, QJsonArray::fromStringList(switches));
    if (!jobName.isEmpty() || !jobSha256.isEmpty()) {
        QJsonObject job;
        job.insert(JobNameKey, jobName);
        job.insert(Sha256Key, jobSha256);
        record.insert(JobKey, job);
    }
    // Written only when given: older readers keep reading the line.
    if (!label.isEmpty())
        record.insert(LabelKey, label);
    if (!operatorName.isEmpty())
        record.insert(OperatorKey, operatorName);
    if (!osUser.isEmpty())
        record.insert(UserKey, osUser);
    record.insert(SpeedKey, speed);
    record.insert(BaudKey, baud);

    QJsonArray stepArray;
    for (const Step &step : steps) {
        QJsonObject entry;
        entry.insert(StepKey, step.step);
        entry.insert(StartMsKey, step.startMs);
        entry.insert(DurationMsKey, step.durationMs);
        entry.insert(ResultKey, step.result);
        stepArray.append(entry);
    }
    record.insert(StepsKey, stepArray);
    record.insert(ResultKey, result);
    // Written for interrupted and unfinished runs too, even when its fields are empty.
    if (!passed()) {
        QJsonObject failure;
        failure.insert(StepKey, failureStep);
        failure.insert(MessageKey, failureMessage);
        failure.insert(ValuesKey, failureValues);
        record.insert(FailureKey, failure);
    }
    // 0 is a valid serial number; only a negative one means none.
    if (boardSerial >= 0) {
        QJsonObject board;
        board.insert(SerialNumberKey, boardSerial);
        // An unknown address is written as "0x00000000": without the lower bound, -1 would turn
        // into "0xFFFFFFFF". The database gets NULL in this case.
        board.insert(AddressKey, addressText(quint32(qMax<qint64>(0, serialAddress))));
        if (!series.isEmpty())
            board.insert(SeriesKey, series);
        record.insert(BoardKey, board);
    }
    if (blocksWritten >= 0)
        record.insert(BlocksWrittenKey, blocksWritten);
    if (!data.isEmpty())
        record.insert(DataKey, data);
    return record;
}

// The compact form has no line breaks, and those inside strings are escaped, so a run stays on one
// line. The closing line break is left to the caller.
QByteArray RecordedRun::toLine() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}
