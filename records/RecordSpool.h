#ifndef RECORDSPOOL_H
#define RECORDSPOOL_H

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

// Runs that the record database has not got yet, kept on the disk meanwhile: one JSON line per run,
// appended whole and flushed to the disk (fsync) as the record file's lines are. Lines leave only
// once the database has committed them: the remaining ones are written to a temporary file that is
// renamed over the spool. Stations that share a folder share its spool: they take turns by an
// exclusive lock on the file, and one that finds the file renamed under it opens it again.
class RecordSpool
{
public:
    static constexpr const char *DefaultFileName = "velkora-station.spool.jsonl";

    explicit RecordSpool(const QString &path = QString::fromLatin1(DefaultFileName));

    QString path() const;
    bool append(const QByteArray &line, QString *error);
    // The complete lines, oldest first (a last line without its line feed is left out); none when
    // there is no spool.
    bool read(QList<QByteArray> *lines, QString *error) const;
    // Drops the lines of the runs whose run_id is in sent, keeping every other line as it was.
    bool remove(const QSet<QString> &sent, QString *error);

    // The run_id of a spool line, or empty when the line is not a run's record.
    static QString runId(const QByteArray &line);

private:
    QString m_path;
};

#endif // RECORDSPOOL_H
