#include "records/ImportSource.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextCodec>
#include <QUuid>

#include <cmath>

#include "records/JsonLinesReader.h"
#include "records/RecordQuery.h"
#include "records/RecordReader.h"
#include "records/RecordTarget.h"

namespace {

constexpr qint64 WordMax = 0xFFFFFFFFLL;

// A whole number from low to high, as a station writes it; empty, or why not.
QString wholeFault(const QJsonValue &value, const QString &name, qint64 low, qint64 high)
{
    if (!value.isDouble())
        return QStringLiteral("\"%1\" is not a number").arg(name);
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number)
        return QStringLiteral("\"%1\" is not a whole number").arg(name);
    if (number < double(low) || number > double(high))
        return QStringLiteral("\"%1\" is not from %2 to %3").arg(name, QString::number(low), QString::number(high));
    return QString();
}

QString stringFault(const QJsonObject &object, const QString &name, bool required = false)
{
    if (!object.contains(name))
        return required ? QStringLiteral("no \"%1\"").arg(name) : QString();
    return object.value(name).isString() ? QString() : QStringLiteral("\"%1\" is not a text").arg(name);
}

QString objectFault(const QJsonObject &object, const QString &name)
{
    return !object.contains(name) || object.value(name).isObject() ? QString() : QStringLiteral("\"%1\" is not an object").arg(name);
}

// A NUL character anywhere in the line's texts (a database would refuse it, or cut the text short).
bool holdsNul(const QJsonValue &value)
{
    if (value.isString())
        return value.toString().contains(QChar(0));
    if (value.isArray()) {
        for (const QJsonValue &entry : value.toArray()) {
            if (holdsNul(entry))
                return true;
        }
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key().contains(QChar(0)) || holdsNul(it.value()))
                return true;
        }
    }
    return false;
}

QString stepFault(const QJsonValue &value)
{
    if (!value.isObject())
        return QStringLiteral("a step is not an object");
    const QJsonObject step = value.toObject();
    QString fault = stringFault(step, QStringLiteral("step"), true);
    if (fault.isEmpty())
        fault = stringFault(step, QStringLiteral("result"));
    if (fault.isEmpty())
        fault = wholeFault(step.value(QStringLiteral("startMs")), QStringLiteral("startMs"), 0, ImportSource::MaxMs);
    if (fault.isEmpty())
        fault = wholeFault(step.value(QStringLiteral("durationMs")), QStringLiteral("durationMs"), 0, ImportSource::MaxMs);
    return fault.isEmpty() ? fault : QStringLiteral("a step's ") + fault;
}

} // namespace

QString ImportSource::lineFault(const QByteArray &line)
{
    if (line.contains('\0'))
        return QStringLiteral("it holds a NUL character");
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(line.constData(), line.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return QStringLiteral("it is not UTF-8 text");
    const QJsonObject json = QJsonDocument::fromJson(line).object();
    if (holdsNul(json))
        return QStringLiteral("it holds a NUL character");
    if (json.contains(QStringLiteral("run_id"))) {
        const QJsonValue id = json.value(QStringLiteral("run_id"));
        if (!id.isString() || QUuid(id.toString()).isNull())
            return QStringLiteral("its \"run_id\" is not a UUID");
    }
    for (const char *name : {"host", "version", "result"}) {
        const QString fault = stringFault(json, QLatin1String(name));
        if (!fault.isEmpty())
            return fault;
    }
    for (const char *name : {"port", "bootloader", "program", "failure", "job", "board"}) {
        const QString fault = objectFault(json, QLatin1String(name));
        if (!fault.isEmpty())
            return fault;
    }
    for (const char *name : {"speed", "baud", "blocksWritten"}) {
        if (!json.contains(QLatin1String(name)))
            continue;
        const QString fault = wholeFault(json.value(QLatin1String(name)), QLatin1String(name), 0, WordMax);
        if (!fault.isEmpty())
            return fault;
    }
    if (json.contains(QStringLiteral("board"))) {
        const QJsonObject board = json.value(QStringLiteral("board")).toObject();
        // The number a station writes into the board: one 32-bit word.
        if (board.contains(QStringLiteral("serialNumber"))) {
            const QString fault = wholeFault(board.value(QStringLiteral("serialNumber")), QStringLiteral("serialNumber"), 0, WordMax);
            if (!fault.isEmpty())
                return QStringLiteral("the board's ") + fault;
        }
        const QString fault = stringFault(board, QStringLiteral("series"));
        if (!fault.isEmpty())
            return QStringLiteral("the board's ") + fault;
    }
    if (json.contains(QStringLiteral("steps"))) {
        if (!json.value(QStringLiteral("steps")).isArray())
            return QStringLiteral("\"steps\" is not a list");
        for (const QJsonValue &step : json.value(QStringLiteral("steps")).toArray()) {
            const QString fault = stepFault(step);
            if (!fault.isEmpty())
                return fault;
        }
    }
    if (json.contains(QStringLiteral("switches")) && !json.value(QStringLiteral("switches")).isArray())
        return QStringLiteral("\"switches\" is not a list");
    return QString();
}

QString ImportSource::runFault(const RecordedRun &run)
{
    if (run.boardSerial > WordMax)
        return QStringLiteral("the board's \"serialNumber\" is not from 0 to %1").arg(WordMax);
    for (const RecordedRun::Step &step : run.steps) {
        if (step.startMs < 0 || step.startMs > MaxMs || step.durationMs < 0 || step.durationMs > MaxMs)
            return QStringLiteral("a step's time is not from 0 to %1 ms").arg(MaxMs);
        if (step.step.contains(QChar(0)) || step.result.contains(QChar(0)))
            return QStringLiteral("it holds a NUL character");
    }
    if (holdsNul(run.toJson()))
        return QStringLiteral("it holds a NUL character");
    return QString();
}

bool ImportSource::read(const QString &record, QVector<RecordedRun> *runs, QStringList *refused, QString *error)
{
    runs->clear();
    refused->clear();
    RecordTarget target;
    RunMessage refusal;
    if (!target.parse(record, &refusal)) {
        *error = refusal.text(true);
        return false;
    }
    if (target.kind() != RecordTarget::Kind::JsonLines) {
        QVector<RecordedRun> read;
        if (!RecordReader::read(record, RecordQuery(), &read, error))
            return false;
        for (const RecordedRun &run : qAsConst(read)) {
            const QString fault = runFault(run);
            if (fault.isEmpty())
                runs->append(run);
            else
                refused->append(QStringLiteral("%1 run %2: %3").arg(record, run.runId, fault));
        }
        return true;
    }
    // Line by line as JsonLinesReader reads them: an empty line skipped, a last one without its
    // line feed left (a station may be writing it).
    QFile file(target.path());
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(target.path(), file.errorString());
        return false;
    }
    int number = 0;
    for (;;) {
        const QByteArray bytes = file.readLine();
        if (bytes.isEmpty()) {
            if (file.error() != QFileDevice::NoError) {
                *error = QStringLiteral("%1: %2").arg(target.path(), file.errorString());
                return false;
            }
            return true;
        }
        ++number;
        if (!bytes.endsWith('\n'))
            return true;
        const QByteArray line = bytes.trimmed();
        if (line.isEmpty())
            continue;
        // Bytes no station writes are told in words, before JSON would call them a syntax error.
        QString fault = line.contains('\0') ? lineFault(line) : QString();
        if (fault.isEmpty()) {
            RecordedRun run;
            QString reason;
            if (!JsonLinesReader::parseLine(line, &run, &reason)) {
                const QString words = lineFault(line);
                if (words.isEmpty()) {
                    *error = QStringLiteral("%1 line %2: %3").arg(target.path(), QString::number(number), reason);
                    return false;
                }
                fault = words;
            } else {
                fault = lineFault(line);
                if (fault.isEmpty())
                    fault = runFault(run);
                if (fault.isEmpty()) {
                    runs->append(run);
                    continue;
                }
            }
        }
        refused->append(QStringLiteral("%1 line %2: %3").arg(target.path(), QString::number(number), fault));
    }
}
