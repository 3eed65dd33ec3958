#ifndef RECORDREADER_H
#define RECORDREADER_H

#include <QByteArray>
#include <QString>
#include <QVector>

#include "records/RecordQuery.h"
#include "records/RecordedRun.h"

// Loads the runs a record holds, in the order they were recorded.
class RecordReader
{
public:
    // Any record the station keeps (a JSON Lines path, sqlite:PATH or a path ending in .sqlite or
    // .db, a postgresql:// URL). A database is asked for the runs that match query only; a JSON
    // Lines file gives all its runs. False with one line: the record is refused, missing,
    // unreadable, not a database, or made by a newer program.
    static bool read(const QString &record, const RecordQuery &query, QVector<RecordedRun> *runs, QString *error);
    // A JSON Lines file as the station writes it. An empty line is skipped, and so is a last line
    // without its line feed (a station may be writing it). A line without a "run_id" (written
    // before runs had one) gets the id RecordedRun::derivedRunId makes. False with "PATH: reason" when the file
    // cannot be read, or "PATH line N: reason" for a line that is not a run.
    static bool readJsonLines(const QString &path, QVector<RecordedRun> *runs, QString *error);
    // The same for the file's bytes; errors name the line only.
    static bool parseJsonLines(const QByteArray &bytes, QVector<RecordedRun> *runs, QString *error);
};

#endif // RECORDREADER_H
