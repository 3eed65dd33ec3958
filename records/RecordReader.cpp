#include "records/RecordReader.h"

#include <QFile>

#include "records/RecordStores.h"
#include "records/RecordTarget.h"

bool RecordReader::read(const QString &record, const RecordQuery &query, QVector<RecordedRun> *runs, QString *error)
{
    RecordTarget target;
    RunMessage refusal;
    if (!target.parse(record, &refusal)) {
        *error = refusal.text(true);
        return false;
    }
    if (target.kind() == RecordTarget::Kind::JsonLines)
        return readJsonLines(target.path(), runs, error);
    return RecordStores::readDatabase(target, query, runs, error);
}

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
        QString reason;
        RecordedRun run;
        if (RecordedRun::fromLine(line, &run, &reason)) {
            if (run.runId.isEmpty())
                run.runId = RecordedRun::derivedRunId(line);
            read.append(run);
        } else {
            *error = QStringLiteral("line %1: not a run: %2").arg(QString::number(lineNumber), reason);
            return false;
        }
    }
    *runs = read;
    return true;
}
