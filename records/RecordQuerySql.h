#ifndef RECORDQUERYSQL_H
#define RECORDQUERYSQL_H

#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "records/RecordQuery.h"
#include "records/RecordSchema.h"

// A query's criteria as SQL over the runs table, for SQLite or PostgreSQL: the same runs as
// RecordQuery::matches, each criterion in a form an index serves (the program's digits as a range
// of its lower-case digest, served by the index on that expression). A run whose number was taken
// and whose end never came (its row still "started") is an unfinished one.
class RecordQuerySql
{
public:
    // schemaVersion: the record's (a reader reads an older one as it is; before 3 no run has a
    // series).
    RecordQuerySql(const RecordQuery &query, bool postgresql, int schemaVersion = RecordSchema::Version);

    // " WHERE a AND b", with extra among them; empty when there is no condition.
    QString where(const QString &extra = QString()) const;
    const QVariantList &values() const { return m_values; }
    void bind(QSqlQuery &query) const;

    // A place holder for a time in the record's text ("2026-12-16T08:00:00.000Z").
    static QString timeValue(bool postgresql);
    // A time column as the record's text.
    static QString timeText(const QString &column, bool postgresql);
    // The run time in milliseconds, from start to end, never below 0.
    static QString durationMs(bool postgresql);
    // The runs that have a run time: not the unfinished ones.
    static QString endedCondition();
    // The start's day, UTC, as "2026-12-16".
    static QString startDay(bool postgresql);

private:
    QStringList m_conditions;
    QVariantList m_values;
};

#endif // RECORDQUERYSQL_H
