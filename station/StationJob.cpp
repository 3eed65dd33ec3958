#include "station/StationJob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>

#include "programmer/StepSwitch.h"
#include "station/LabelRule.h"
#include "station/SerialNumberPatch.h"
#include "station/StationFiles.h"
#include "station/SerialOption.h"

namespace {

const QString VersionKey = QStringLiteral("velkora_job");
const QString NameKey = QStringLiteral("name");
const QString ProductKey = QStringLiteral("product");
const QString LoaderKey = QStringLiteral("loader");
const QString ProgramKey = QStringLiteral("program");
const QString PathKey = QStringLiteral("path");
const QString Sha256Key = QStringLiteral("sha256");
const QString StepsKey = QStringLiteral("steps");
const QString SkipErasedKey = QStringLiteral("skip_erased_blocks");
const QString SpeedKey = QStringLiteral("speed");
const QString PortsKey = QStringLiteral("ports");
const QString RecordKey = QStringLiteral("record");
const QString SerialKey = QStringLiteral("serial");
const QString AddressKey = QStringLiteral("address");
const QString FirstKey = QStringLiteral("first");
const QString SeriesKey = QStringLiteral("series");
const QString OverwriteKey = QStringLiteral("overwrite");
const QString LabelKey = QStringLiteral("label");
const QString PatternKey = QStringLiteral("pattern");
const QString ReworkKey = QStringLiteral("rework");
const QString OperatorRequiredKey = QStringLiteral("operator_required");
const QString BellKey = QStringLiteral("bell");
const QString SlotsKey = QStringLiteral("slots");
const QString SlotNameKey = QStringLiteral("name");
const QString SlotPortKey = QStringLiteral("port");
const QString OnlySlotsKey = QStringLiteral("only_slots");

// A refusal of its own made part of the job's line: "Two slots..." as "two slots...", no full stop.
RunMessage fragment(const RunMessage &line)
{
    const auto part = [](QString text) {
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
        if (!text.isEmpty())
            text[0] = text.at(0).toLower();
        return text;
    };
    return RunMessage(part(line.text(true)), part(line.text(false)));
}
const QString LastKey = QStringLiteral("last");
const QString DataKey = QStringLiteral("data");
const QString DataOverwriteKey = QStringLiteral("data_overwrite");

RunMessage refusedJob(const QString &path, const RunMessage &what)
{
    const QString file = QDir::toNativeSeparators(path);
    return RunMessage(QStringLiteral("The job file %1 is refused: %2.").arg(file, what.text(true)),
                      QStringLiteral("Файл задания %1 отклонён: %2.").arg(file, what.text(false)));
}

bool isDigest(const QString &text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        if (!c.isDigit() && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')))
            return false;
    }
    return true;
}

// A file of the job: its path (relative paths from the job's folder) and its digest.
bool readFile(const QJsonObject &json, const QString &key, const QDir &folder, QString *path, QByteArray *sha256,
              RunMessage *what)
{
    const bool loader = key == LoaderKey;
    const QJsonObject file = json.value(key).toObject();
    const QString text = file.value(PathKey).toString();
    if (text.isEmpty()) {
        *what = loader ? RunMessage("no loader path", "нет пути загрузчика")
                       : RunMessage("no program path", "нет пути программы");
        return false;
    }
    const QString digest = file.value(Sha256Key).toString().toLower();
    if (!isDigest(digest)) {
        *what = loader ? RunMessage("the loader's sha256 is not 64 hexadecimal digits",
                                    "sha256 загрузчика — не 64 шестнадцатеричные цифры")
                       : RunMessage("the program's sha256 is not 64 hexadecimal digits",
                                    "sha256 программы — не 64 шестнадцатеричные цифры");
        return false;
    }
    *path = QDir::cleanPath(folder.absoluteFilePath(QDir::fromNativeSeparators(text)));
    *sha256 = digest.toLatin1();
    return true;
}

// A path as the job writes it: relative when the file lies in the job's folder or below.
QString jobPath(const QDir &folder, const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString relative = folder.relativeFilePath(absolute);
    return relative.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(relative) ? absolute : relative;
}

RunMessage unreadable(const QString &role, const QString &path)
{
    const QString file = QDir::toNativeSeparators(path);
    return RunMessage(QStringLiteral("The %1 %2 cannot be read.").arg(role, file),
                      QStringLiteral("Файл %1 не читается.").arg(file));
}

} // namespace

bool StationJob::read(const QString &path, StationSettings *settings, RunMessage *refusal)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const QString reason = file.errorString();
        *refusal = refusedJob(path, RunMessage(QStringLiteral("cannot be read (%1)").arg(reason),
                                               QStringLiteral("не читается (%1)").arg(reason)));
        return false;
    }
    const QByteArray bytes = file.readAll();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        const QString reason = QStringLiteral("%1 at byte %2").arg(parseError.errorString()).arg(parseError.offset);
        *refusal = refusedJob(path, RunMessage(QStringLiteral("not JSON (%1)").arg(reason),
                                               QStringLiteral("не JSON (%1)").arg(reason)));
        return false;
    }
    if (!document.isObject()) {
        *refusal = refusedJob(path, RunMessage("not a JSON object", "не объект JSON"));
        return false;
    }
    const QJsonObject json = document.object();
    const QJsonValue version = json.value(VersionKey);
    if (!version.isDouble()) {
        *refusal = refusedJob(path, RunMessage("no \"velkora_job\" version", "нет версии \"velkora_job\""));
        return false;
    }
    if (version.toDouble() != Version) {
        const QString number = QString::number(version.toDouble());
        *refusal = refusedJob(path, RunMessage(QStringLiteral("version %1 is unknown (this station reads version %2)")
                                                   .arg(number).arg(Version),
                                               QStringLiteral("версия %1 неизвестна (эта станция читает версию %2)")
                                                   .arg(number).arg(Version)));
        return false;
    }

    StationSettings job;
    job.programmer.english = settings->programmer.english;
    job.once = settings->once;
    job.list = settings->list;
    job.job.path = QFileInfo(path).absoluteFilePath();
    job.job.name = json.value(NameKey).toString().trimmed();
    job.job.product = json.value(ProductKey).toString();
    if (job.job.name.isEmpty()) {
        *refusal = refusedJob(path, RunMessage("no name", "нет названия"));
        return false;
    }
    const QDir folder = QFileInfo(path).absoluteDir();
    RunMessage what;
    if (!readFile(json, LoaderKey, folder, &job.programmer.bootloaderPath, &job.job.bootloaderSha256, &what)
        || !readFile(json, ProgramKey, folder, &job.programmer.programPath, &job.job.programSha256, &what)) {
        *refusal = refusedJob(path, what);
        return false;
    }
    job.pathsGiven = true;

    // The steps by the names of the switches that ask for them.
    for (const QJsonValue &step : json.value(StepsKey).toArray()) {
        const StepSwitch *known = StepSwitch::find(step.toString());
        if (known) {
            job.programmer.options |= known->flag;
        } else {
            const QString name = step.toString();
            *refusal = refusedJob(path, RunMessage(QStringLiteral("the step \"%1\" is unknown").arg(name),
                                                   QStringLiteral("шаг \"%1\" неизвестен").arg(name)));
            return false;
        }
    }
    const QJsonValue speed = json.value(SpeedKey);
    if (!speed.isUndefined() && !speed.isDouble()) {
        *refusal = refusedJob(path, RunMessage("the speed is not a number", "скорость — не число"));
        return false;
    }
    // The programmer checks the range at start, with its own message.
    job.programmer.speedMultiplier = speed.toInt(0);
    job.skipErasedBlocks = json.value(SkipErasedKey).toBool(false);
    for (const QJsonValue &pattern : json.value(PortsKey).toArray())
        job.portPatterns << pattern.toString();
    if (json.contains(RecordKey))
        job.recordPath = json.value(RecordKey).toString();
    // The jig's places, in their order: {"name": "1", "port": "/dev/serial/by-path/..."}.
    for (const QJsonValue &entry : json.value(SlotsKey).toArray()) {
        const QJsonObject place = entry.toObject();
        StationSlot slot;
        RunMessage slotRefusal;
        if (!StationSlot::parse(place.value(SlotNameKey).toString() + QLatin1Char('=') + place.value(SlotPortKey).toString(),
                                &slot, &slotRefusal)) {
            *refusal = refusedJob(path, fragment(slotRefusal));
            return false;
        }
        job.jigSlots << slot;
    }
    const RunMessage slotsRefusal = StationSlot::check(job.jigSlots);
    if (!slotsRefusal.isEmpty()) {
        *refusal = refusedJob(path, fragment(slotsRefusal));
        return false;
    }
    job.onlySlots = json.value(OnlySlotsKey).toBool(false);

    const QJsonValue serial = json.value(SerialKey);
    if (serial.isObject()) {
        const QJsonObject numbers = serial.toObject();
        const auto numberText = [](const QJsonValue &value) {
            return value.isDouble() ? QString::number(value.toVariant().toLongLong()) : value.toString();
        };
        QString range = numberText(numbers.value(FirstKey));
        if (numbers.contains(LastKey))
            range += QLatin1Char('-') + numberText(numbers.value(LastKey));
        const QString option = SerialOption::join(numbers.value(AddressKey).toString(), range);
        const RunMessage serialRefusal = SerialOption::check(option, &job.serialAddress, &job.serialFirst, &job.serialLast);
        if (!serialRefusal.isEmpty()) {
            *refusal = refusedJob(path, serialRefusal);
            return false;
        }
        job.serialNumbers = true;
        job.serialOverwrite = numbers.value(OverwriteKey).toBool(false);
        job.serialSeries = numbers.value(SeriesKey).toString(job.serialSeries);
    }
    const QJsonValue label = json.value(LabelKey);
    if (!label.isUndefined()) {
        const QJsonObject rule = label.toObject();
        const QJsonValue pattern = rule.value(PatternKey);
        if (!label.isObject() || !pattern.isString()) {
            *refusal = refusedJob(path, RunMessage("the label has no pattern", "у этикетки нет шаблона"));
            return false;
        }
        const RunMessage wrong = LabelRule::checkPattern(pattern.toString());
        if (!wrong.isEmpty()) {
            *refusal = refusedJob(path, wrong);
            return false;
        }
        job.labelAsked = true;
        job.labelPattern = pattern.toString();
        job.reworkAllowed = rule.value(ReworkKey).toBool(false);
    }
    job.operatorRequired = json.value(OperatorRequiredKey).toBool(false);
    job.bell = json.value(BellKey).toBool(true);
    // Who runs the station is the shift's, not the job's.
    job.operatorName = settings->operatorName;
    // The board's own data beside its number.
    const QJsonValue data = json.value(DataKey);
    if (!data.isUndefined() && !data.isArray()) {
        *refusal = refusedJob(path, RunMessage("\"data\" is not a list", "\"data\" — не список"));
        return false;
    }
    for (const QJsonValue &entry : data.toArray()) {
        BoardDataField field;
        RunMessage what;
        if (!BoardDataField::fromJson(entry.toObject(), &field, &what)) {
            *refusal = refusedJob(path, what);
            return false;
        }
        job.dataFields.append(field);
    }
    job.dataOverwrite = json.value(DataOverwriteKey).toBool(false);
    job.job.sha256 = StationFiles::sha256(bytes);
    *settings = job;
    return true;
}

bool StationJob::write(const QString &path, const StationSettings &settings, RunMessage *refusal)
{
    const ProgrammerSettings &programmer = settings.programmer;
    // The digests of the bytes read now, each file read once.
    const StationFiles files = StationFiles::read(programmer);
    if (!files.bytes().loader || !QFileInfo(programmer.bootloaderPath).isReadable()) {
        *refusal = unreadable(QStringLiteral("loader"), programmer.bootloaderPath);
        return false;
    }
    if (!files.bytes().program || !QFileInfo(programmer.programPath).isReadable()) {
        *refusal = unreadable(QStringLiteral("program"), programmer.programPath);
        return false;
    }
    const QDir folder = QFileInfo(path).absoluteDir();
    const auto entry = [&folder](const QString &file, const QByteArray &sha256) {
        QJsonObject object;
        object.insert(PathKey, jobPath(folder, file));
        object.insert(Sha256Key, QString::fromLatin1(sha256));
        return object;
    };
    QJsonObject json;
    json.insert(VersionKey, Version);
    json.insert(NameKey, settings.job.name);
    json.insert(ProductKey, settings.job.product);
    json.insert(LoaderKey, entry(programmer.bootloaderPath, files.loaderSha256()));
    json.insert(ProgramKey, entry(programmer.programPath, files.programSha256()));
    json.insert(StepsKey, QJsonArray::fromStringList(StepSwitch::names(programmer.options)));
    json.insert(SkipErasedKey, settings.skipErasedBlocks.value_or(false));
    json.insert(SpeedKey, programmer.speedMultiplier);
    json.insert(PortsKey, QJsonArray::fromStringList(settings.portPatterns));
    json.insert(RecordKey, settings.recordPath);
    if (!settings.jigSlots.isEmpty()) {
        QJsonArray places;
        for (const StationSlot &slot : settings.jigSlots) {
            QJsonObject place;
            place.insert(SlotNameKey, slot.name);
            place.insert(SlotPortKey, slot.port);
            places.append(place);
        }
        json.insert(SlotsKey, places);
        json.insert(OnlySlotsKey, settings.onlySlots);
    }
    if (settings.serialNumbers) {
        QJsonObject serial;
        serial.insert(AddressKey, SerialNumberPatch::addressText(settings.serialAddress));
        serial.insert(FirstKey, qint64(settings.serialFirst));
        serial.insert(SeriesKey, settings.serialSeries);
        serial.insert(OverwriteKey, settings.serialOverwrite);
        if (settings.serialLast)
            serial.insert(LastKey, qint64(*settings.serialLast));
        json.insert(SerialKey, serial);
    }
    // Written only when asked, so that a job without them reads as before.
    if (settings.labelAsked) {
        QJsonObject label;
        label.insert(PatternKey, settings.labelPattern);
        label.insert(ReworkKey, settings.reworkAllowed);
        json.insert(LabelKey, label);
    }
    if (settings.operatorRequired)
        json.insert(OperatorRequiredKey, true);
    if (!settings.bell)
        json.insert(BellKey, false);
    if (!settings.dataFields.isEmpty()) {
        QJsonArray data;
        for (const BoardDataField &field : settings.dataFields)
            data.append(field.toJson());
        json.insert(DataKey, data);
        json.insert(DataOverwriteKey, settings.dataOverwrite);
    }

    // Written whole or not at all: an operator's job is never left half-written.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(json).toJson(QJsonDocument::Indented)) < 0
        || !file.commit()) {
        const QString name = QDir::toNativeSeparators(path);
        const QString reason = file.errorString();
        *refusal = RunMessage(QStringLiteral("The job file %1 cannot be written: %2.").arg(name, reason),
                              QStringLiteral("Файл задания %1 не записывается: %2.").arg(name, reason));
        return false;
    }
    return true;
}

RunMessage StationJob::checkFiles(const StationSettings &settings)
{
    return StationFiles::read(settings.programmer).checkPins(settings.job);
}
