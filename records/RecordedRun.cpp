/*
 * Turns a run's JSON object into a RecordedRun and back. Reading checks the times, the host and
 * the result, leaves defaults for whatever else is absent, settles the run id and keeps the whole
 * object with that id in it. Writing returns the kept object when there is one and otherwise
 * builds one from the fields, so a field changed after reading does not reach the output unless
 * the kept object is cleared first.
 */
#include "records/RecordedRun.h"

#include <QUuid>

#include "station/SerialNumberPatch.h"

namespace {

// This program's namespace for the ids of runs recorded without one. Fixed: changing it would
// give a run a second id and import it twice.
const QUuid RunIdNamespace(QStringLiteral("{83b147dc-577d-4710-a7de-e4f326169d01}"));

// Shared by reading, writing and the raw texts that go into a derived id, so the three cannot
// drift apart.
const QString StartKey = QStringLiteral("start");
const QString EndKey = QStringLiteral("end");
const QString RunIdKey = QStringLiteral("run_id");

QString lowerId(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toLower();
}

// Leaves the time in UTC whatever offset the text has: "2024-05-01T10:00:00.000+02:00" becomes
// 08:00 UTC. A text without an offset is taken as local time, as Qt does. On failure the error
// names the key, and *time may be left invalid.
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

// The prefix decides the base: "0x1F0" and "496" both give 496, while "1F0" is no decimal number
// and gives -1, the same as an absent address.
qint64 addressValue(const QString &text)
{
    bool ok = false;
    const qint64 value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toLongLong(&ok, 16)
                                                                                    : text.toLongLong(&ok, 10);
    return ok ? value : -1;
}

} // namespace

bool RecordedRun::passed() const
{
    return result == QLatin1String("passed");
}

// An end before the start, as when the clock is set back during a run, counts as 0: from 10:00:05
// to 10:00:03 gives 0, not -2000.
qint64 RecordedRun::durationMs() const
{
    return qMax<qint64>(0, startedAt.msecsTo(endedAt));
}

// The "Z" in the format is plain text, so the conversion to UTC has to come first or a local time
// would be labelled as UTC.
QString RecordedRun::timeText(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// The prefix is required: "0x10c4" gives 4292, but "10c4" and "4292" give -1.
int RecordedRun::identifierValue(const QString &text)
{
    bool ok = false;
    const int value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toInt(&ok, 16) : -1;
    // USB identifiers have 16 bits, so "0x12345" parses but is still turned down.
    return ok && value >= 0 && value <= 0xffff ? value : -1;
}

// Pads to four lower-case digits, so 1027 becomes "0x0403". Callers pass 0 or more; toJson raises
// the -1 of an unknown identifier before it calls this.
QString RecordedRun::identifierText(int identifier)
{
    return QStringLiteral("0x%1").arg(identifier, 4, 16, QLatin1Char('0'));
}

// The order of the four parts and the line break between them are part of the id. The separator
// keeps neighbouring fields apart: "ab" with "c" and "a" with "bc" give different names. Start and
// end go in as text, so the same moment written in another way gives another id.
QString RecordedRun::derivedRunId(const QString &host, const QString &portName, const QString &start,
                                  const QString &end)
{
    const QString name = QStringList {host, portName, start, end}.join(QLatin1Char('\n'));
    return lowerId(QUuid::createUuidV5(RunIdNamespace, name));
}

// Fills a local run and copies it out at the very end, so on failure the caller's *run is
// untouched. *error is written on failure alone.
bool RecordedRun::fromJson(const QJsonObject &json, RecordedRun *run, QString *error)
{
    RecordedRun r;
    if (!readTime(json, StartKey, &r.startedAt, error) || !readTime(json, EndKey, &r.endedAt, error))
        return false;
    r.host = json.value(QStringLiteral("host")).toString();
    r.result = json.value(QStringLiteral("result")).toString();
    // When both are missing, the error names the host.
    if (r.host.isEmpty() || r.result.isEmpty()) {
        *error = QStringLiteral("no \"%1\"").arg(r.host.isEmpty() ? QStringLiteral("host") : QStringLiteral("result"));
        return false;
    }
    r.version = json.value(QStringLiteral("version")).toString();

    // An absent object reads as an empty one, which leaves the texts empty and both identifiers at
    // -1, so no separate check is needed.
    const QJsonObject port = json.value(QStringLiteral("port")).toObject();
    r.portName = port.value(QStringLiteral("name")).toString();
    r.portLocation = port.value(QStringLiteral("location")).toString();
    r.usbVendorId = identifierValue(port.value(QStringLiteral("vendorId")).toString());
    r.usbProductId = identifierValue(port.value(QStringLiteral("productId")).toString());
    r.adapterSerial = port.value(QStringLiteral("serialNumber")).toString();

    const QJsonObject bootloader = json.value(QStringLiteral("bootloader")).toObject();
    r.bootloaderPath = bootloader.value(QStringLiteral("path")).toString();
    r.bootloaderSha256 = bootloader.value(QStringLiteral("sha256")).toString();
    const QJsonObject program = json.value(QStringLiteral("program")).toObject();
    r.programPath = program.value(QStringLiteral("path")).toString();
    r.programSha256 = program.value(QStringLiteral("sha256")).toString();
    for (const QJsonValue &value : json.value(QStringLiteral("switches")).toArray())
        r.switches << value.toString();
    r.speed = json.value(QStringLiteral("speed")).toInt();
    r.baud = json.value(QStringLiteral("baud")).toInt();

    for (const QJsonValue &value : json.value(QStringLiteral("steps")).toArray()) {
        const QJsonObject entry = value.toObject();
        Step step;
        step.step = entry.value(QStringLiteral("step")).toString();
        // Goes through QVariant to get 64 bits; toInt would give 0 for a number that does not fit
        // an int.
        step.startMs = entry.value(QStringLiteral("startMs")).toVariant().toLongLong();
        step.durationMs = entry.value(QStringLiteral("durationMs")).toVariant().toLongLong();
        step.result = entry.value(QStringLiteral("result")).toString();
        r.steps.append(step);
    }

    // Read whenever it is present, whatever the result says.
    if (json.contains(QStringLiteral("failure"))) {
        const QJsonObject failure = json.value(QStringLiteral("failure")).toObject();
        r.failureStep = failure.value(QStringLiteral("step")).toString();
        r.failureMessage = failure.value(QStringLiteral("message")).toString();
        r.failureValues = failure.value(QStringLiteral("values")).toArray();
    }
    if (json.contains(QStringLiteral("board"))) {
        const QJsonObject board = json.value(QStringLiteral("board")).toObject();
        const QJsonValue number = board.value(QStringLiteral("serialNumber"));
        if (number.isDouble())
            r.boardSerial = qint64(number.toDouble());
        r.serialAddress = addressValue(board.value(QStringLiteral("address")).toString());
    }
    // Checked for presence for the same reason: an absent count must stay -1, since 0 means that
    // no block was written.
    if (json.contains(QStringLiteral("blocksWritten")))
        r.blocksWritten = json.value(QStringLiteral("blocksWritten")).toVariant().toLongLong();

    // A missing or malformed id parses as null and is replaced by a derived one. The derivation
    // takes the start and end texts as they stand in the line, not the parsed times, so
    // reformatting them here would change the id.
    const QUuid id(json.value(RunIdKey).toString());
    r.runId = id.isNull() ? derivedRunId(r.host, r.portName, json.value(StartKey).toString(), json.value(EndKey).toString())
                          : lowerId(id);
    r.line = json;
    // The kept object gets the normalised id too, so a line that came without one, or with one in
    // upper case or braces, is written back with the id used everywhere else.
    r.line.insert(RunIdKey, r.runId);
    *run = r;
    return true;
}

QJsonObject RecordedRun::toJson() const
{
    if (!line.isEmpty())
        return line;
    QJsonObject record;
    record.insert(RunIdKey, runId);
    record.insert(StartKey, timeText(startedAt));
    record.insert(EndKey, timeText(endedAt));
    record.insert(QStringLiteral("host"), host);
    record.insert(QStringLiteral("version"), version);

    QJsonObject port;
    port.insert(QStringLiteral("name"), portName);
    port.insert(QStringLiteral("location"), portLocation);
    // One known identifier is enough to write both; the unknown one goes out as "0x0000".
    if (usbVendorId >= 0 || usbProductId >= 0) {
        port.insert(QStringLiteral("vendorId"), identifierText(qMax(0, usbVendorId)));
        port.insert(QStringLiteral("productId"), identifierText(qMax(0, usbProductId)));
    }
    if (!adapterSerial.isEmpty())
        port.insert(QStringLiteral("serialNumber"), adapterSerial);
    record.insert(QStringLiteral("port"), port);

    const auto file = [](const QString &path, const QString &sha256) {
        QJsonObject entry;
        entry.insert(QStringLiteral("path"), path);
        entry.insert(QStringLiteral("sha256"), sha256);
        return entry;
    };
    record.insert(QStringLiteral("bootloader"), file(bootloaderPath, bootloaderSha256));
    record.insert(QStringLiteral("program"), file(programPath, programSha256));
    record.insert(QStringLiteral("switches"), QJsonArray::fromStringList(switches));
    record.insert(QStringLiteral("speed"), speed);
    record.insert(QStringLiteral("baud"), baud);

    QJsonArray stepArray;
    for (const Step &step : steps) {
        QJsonObject entry;
        entry.insert(QStringLiteral("step"), step.step);
        entry.insert(QStringLiteral("startMs"), step.startMs);
        entry.insert(QStringLiteral("durationMs"), step.durationMs);
        entry.insert(QStringLiteral("result"), step.result);
        stepArray.append(entry);
    }
    record.insert(QStringLiteral("steps"), stepArray);
    record.insert(QStringLiteral("result"), result);
    // Written for every result but "passed", even when the step and message are empty.
    if (!passed()) {
        QJsonObject failure;
        failure.insert(QStringLiteral("step"), failureStep);
        failure.insert(QStringLiteral("message"), failureMessage);
        failure.insert(QStringLiteral("values"), failureValues);
        record.insert(QStringLiteral("failure"), failure);
    }
    // The address goes out only along with a serial number. An unknown address is raised from -1
    // to 0 before the cast, which would otherwise make it 4294967295.
    if (boardSerial >= 0) {
        QJsonObject board;
        board.insert(QStringLiteral("serialNumber"), boardSerial);
        board.insert(QStringLiteral("address"), SerialNumberPatch::addressText(quint32(qMax<qint64>(0, serialAddress))));
        record.insert(QStringLiteral("board"), board);
    }
    // 0 is written and -1 is left out, which matches how fromJson tells them apart.
    if (blocksWritten >= 0)
        record.insert(QStringLiteral("blocksWritten"), blocksWritten);
    return record;
}
