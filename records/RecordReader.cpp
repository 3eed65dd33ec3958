#include "records/RecordReader.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

bool RecordReader::readJsonLines(const QString &path, QVector<RecordedRun> *runs, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    QString lineError;
    if (!parseJsonLines(bytes, runs, &lineError)) {
        *error = QStringLiteral("%1 %2").arg(path, lineError);
        return false;
    }
    return true;
}

bool RecordReader::parseJsonLines(const QByteArray &bytes, QVector<RecordedRun> *runs, QString *error)
{
    QVector<RecordedRun> read;
    int lineNumber = 0;
    int from = 0;
    while (from < bytes.size()) {
        const int end = bytes.indexOf('\n', from);
        ++lineNumber;
        if (end < 0)
            break; // still being written
        const QByteArray line = bytes.mid(from, end - from).trimmed();
        from = end + 1;
        if (line.isEmpty())
            continue;
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
        QString reason;
        RecordedRun run;
        if (parseError.error != QJsonParseError::NoError)
            reason = QStringLiteral("not JSON (%1)").arg(parseError.errorString());
        else if (!document.isObject())
            reason = QStringLiteral("not a JSON object");
        else if (RecordedRun::fromJson(document.object(), &run, &reason))
            read.append(run);
        if (!reason.isEmpty()) {
            *error = QStringLiteral("line %1: not a run: %2").arg(lineNumber).arg(reason);
            return false;
        }
    }
    *runs = read;
    return true;
}
