#ifndef RECORDSUMMARYQUERY_H
#define RECORDSUMMARYQUERY_H

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include "records/RecordQuery.h"
#include "records/RecordSchema.h"
#include "records/RecordSummary.h"

// A summary computed by the record database itself: the counts and the failures by step by one
// GROUP BY, the median and the 95th percentile by the database's ordering of each group's times
// (percentile_disc on PostgreSQL; on SQLite the runs counted by run time in order, the ranks found
// in those counts), the program's latest file name and each labelled board's first run by a window.
// Only the groups' rows (and on SQLite one row per group and distinct run time) come back, and the
// figures are those RecordSummary computes from the same runs (an unfinished run counts as
// interrupted, without a run time).
class RecordSummaryQuery
{
public:
    static bool summarize(QSqlDatabase &database, const RecordQuery &query, RecordSummary::Grouping grouping,
                          QVector<RecordSummary::Group> *groups, QString *error);

    // The statements summarize runs, each taking the query's values; schemaVersion: the record's.
    static QStringList statements(const RecordQuery &query, RecordSummary::Grouping grouping, bool postgresql,
                                  int schemaVersion = RecordSchema::Version);
};

#endif // RECORDSUMMARYQUERY_H
