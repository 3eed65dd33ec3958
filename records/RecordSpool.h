#ifndef RECORDSPOOL_H
#define RECORDSPOOL_H

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>

// Runs that the record database has not got yet, kept on the disk meanwhile: one JSON line per run,
// appended whole and flushed to the disk (fsync) as the record file's lines are. Lines leave only
// once the database has committed them: the remaining ones are written to a temporary file that is
// renamed over the spool. Stations that share a folder share its spool: they take turns by an
// exclusive lock on the file, and one that finds the file renamed under it opens it again.
// A spool belongs to one record: each line names it ("record"), and a spool given a record's name
// reads, sends and removes that record's lines only, whatever else a file shared by mistake holds.
// A line the record refuses (not a connection that failed: the run itself) is set aside in
// PATH.refused.jsonl with its reason, so that it holds up no other.
class RecordSpool
{
public:
    static constexpr const char *RecordKey = "record";
    static constexpr const char *ReasonKey = "refused";

    // record: the name its lines carry; empty: every line is read, and lines are kept as given.
    explicit RecordSpool(const QString &path, const QString &record = QString());

    QString path() const;
    QString refusedPath() const;
    // Appends line, given the record's name.
    bool append(const QByteArray &line, QString *error);
    // Appends line unless a line of this record with its run_id is there already (looked for under
    // the file's lock, so that two writers of the same run leave one line).
    bool appendOnce(const QByteArray &line, QString *error);
    // The complete lines of this record, oldest first (a last line without its line feed is left
    // out); none when there is no spool.
    bool read(QList<QByteArray> *lines, QString *error) const;
    // Drops the lines of the runs whose run_id is in sent, keeping every other line as it was; the
    // file is rewritten only when it holds one of them, and nothing is done when there is none.
    bool remove(const QSet<QString> &sent, QString *error);
    // Moves the lines of record in the spool at path into this one (given this one's record name),
    // then drops them there: a crash in between leaves them in both, and they are moved again, once.
    bool takeOver(const QString &path, const QString &record, QString *error);
    // Moves line out of the spool into refusedPath(), with the reason the record gave.
    bool setAside(const QByteArray &line, const QString &reason, QString *error);

    // The run_id of a spool line, or empty when the line is not a run's record.
    static QString runId(const QByteArray &line);
    // The record a spool line is for, or empty.
    static QString recordOf(const QByteArray &line);

private:
    bool appendLine(const QByteArray &line, bool once, QString *error);
    // Keeps the lines that keep() takes, removing the file when none is left.
    bool rewrite(const std::function<bool(const QByteArray &)> &keep, QString *error);
    bool ours(const QByteArray &line) const;

    QString m_path;
    QString m_record;
};

#endif // RECORDSPOOL_H
