#include "records/RecordReader.h"

#include <QFile>

#include "records/RecordTarget.h"

#ifdef VELKORA_SQL_RECORDS
#include <QSqlDatabase>

#include "records/RecordDatabaseReader.h"
#include "records/RecordSchema.h"
#endif

bool RecordReader::read(const QString &record, const RecordQuery &query, QVector<RecordedRun> *runs, QString *error)
{
    RecordTarget target;
    if (!target.parse(record, true, error))
        return false;
    if (target.kind() == RecordTarget::Kind::JsonLines)
        return readJsonLines(target.path(), runs, error);
#ifdef VELKORA_SQL_RECORDS
    if (target.kind() == RecordTarget::Kind::Sqlite) {
        // Opening would make a new, empty database: a question about a file that is not there is
        // a mistake to report.
        QFile file(target.path());
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1: %2").arg(target.path(), file.errorString());
            return false;
        }
    }
    const QString connection = QStringLiteral("velkora-records-read");
    bool done = false;
    {
        QString reason;
        if (RecordSchema::open(target, connection, true, &reason)) {
            QSqlDatabase database = QSqlDatabase::database(connection, false);
            done = RecordDatabaseReader::read(database, query, runs, &reason);
            database.close();
        }
        if (!done)
            *error = QStringLiteral("%1: %2").arg(record, reason);
    }
    QSqlDatabase::removeDatabase(connection);
    return done;
#else
    Q_UNUSED(query)
    *error = QStringLiteral("%1: this build reads JSON Lines records only").arg(record);
    return false;
#endif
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
