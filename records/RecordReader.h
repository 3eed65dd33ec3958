#ifndef RECORDREADER_H
#define RECORDREADER_H

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

#include "records/RecordQuery.h"
#include "records/RecordSummary.h"
#include "records/RecordedRun.h"

// Reads the runs a record holds: any record the station keeps (a JSON Lines path, sqlite:PATH or a
// path ending in .sqlite or .db, a postgresql:// URL). Errors are one line: the record is refused,
// missing, unreadable, not a database, or made by a newer program.
class RecordReader
{
public:
    enum class Order { OldestFirst, NewestFirst };
    using Visit = std::function<bool(const RecordedRun &)>;

    // Every run that matches, in memory, in the order they were recorded (a database: oldest
    // first). For import, which reads a record whole before it writes.
    static bool read(const QString &record, const RecordQuery &query, QVector<RecordedRun> *runs, QString *error);

    // The runs that match go to visit one at a time, by start (of runs that started together, the
    // one recorded later is the newer), in memory that does not grow with them: a database is
    // read a page at a time, a JSON Lines file a line at a time and then each match's line again
    // in order (its start and place, 24 bytes a match, are what is kept). measure, when given,
    // sees every run first, without its steps, before visit sees any (a table's widths). Nothing
    // goes to visit when a line is not a run. visit returning false stops (visit says why).
    static bool forEach(const QString &record, const RecordQuery &query, Order order, const Visit &visit,
                        QString *error, const Visit &measure = Visit());

    // The summary of the runs that match: a database computes it, a JSON Lines file is read once,
    // a line at a time.
    static bool summarize(const QString &record, const RecordQuery &query, RecordSummary::Grouping grouping,
                          QVector<RecordSummary::Group> *groups, QString *error);

    // A JSON Lines file as the station writes it. An empty line is skipped, and so is a last line
    // without its line feed (a station may be writing it). A line without a "run_id" (written
    // before runs had one) gets the id RecordedRun::derivedRunId makes. False with "PATH: reason" when the file
    // cannot be read, or "PATH line N: reason" for a line that is not a run.
    static bool readJsonLines(const QString &path, QVector<RecordedRun> *runs, QString *error);
    // The same for the file's bytes; errors name the line only.
    static bool parseJsonLines(const QByteArray &bytes, QVector<RecordedRun> *runs, QString *error);
};

#endif // RECORDREADER_H
