#ifndef RECORDDATABASEREADER_H
#define RECORDDATABASEREADER_H

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

#include "records/RecordQuery.h"
#include "records/RecordSchema.h"
#include "records/RecordedRun.h"

// Reads runs from a record database (SQLite or PostgreSQL, the runs and run_steps tables) in the
// order they started. The query's criteria go into the SELECT, so that a question about one board
// reads that board's rows only; what comes back still matches the query as a whole.
class RecordDatabaseReader
{
public:
    // Runs go to visit a page at a time (PageSize runs, then their steps), each page a query of its
    // own that starts after the last run of the one before: memory stays the same however many
    // runs match, and no cursor stays open between pages. visit returning false stops the reading
    // (a true return, visit having said why). newestFirst: by start, then run_id, descending.
    static bool forEach(QSqlDatabase &database, const RecordQuery &query, bool newestFirst, bool withSteps,
                        const std::function<bool(const RecordedRun &)> &visit, QString *error);
    // Every matching run at once, oldest first.
    static bool read(QSqlDatabase &database, const RecordQuery &query, QVector<RecordedRun> *runs, QString *error);

    // The SELECT of a page of runs: the first page (after false) or a later one, whose two last
    // place holders are the previous page's last start and run_id after the query's own values.
    // schemaVersion: the record's, whose columns it reads.
    static QString pageStatement(const RecordQuery &query, bool postgresql, bool newestFirst, bool after,
                                 int schemaVersion = RecordSchema::Version);

    static constexpr int PageSize = 500;
};

#endif // RECORDDATABASEREADER_H
