#ifndef RECORDDATABASEREADER_H
#define RECORDDATABASEREADER_H

#include <QSqlDatabase>
#include <QString>
#include <QVector>

#include "records/RecordQuery.h"
#include "records/RecordedRun.h"

// Loads runs from a record database (SQLite or PostgreSQL, the runs and run_steps tables) in the
// order they started. The query's criteria go into the SELECT, so that a question about one board
// reads that board's rows only; what comes back still matches the query as a whole.
class RecordDatabaseReader
{
public:
    static bool read(QSqlDatabase &database, const RecordQuery &query, QVector<RecordedRun> *runs, QString *error);
};

#endif // RECORDDATABASEREADER_H
