#include "records/RecordSummaryQuery.h"

#include <QMap>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "records/RecordQuerySql.h"
#include "records/RecordSchema.h"

namespace {

const QString AllKey = QStringLiteral("all");

QString keyColumn(RecordSummary::Grouping grouping, bool postgresql)
{
    switch (grouping) {
    case RecordSummary::None: return QStringLiteral("'all'");
    // SQLite would walk the station's index for the groups' order rather than the filters' index
    // ("+" keeps it from that); the groups are few and sorted after the filters' search.
    case RecordSummary::ByStation: return postgresql ? QStringLiteral("station_host") : QStringLiteral("+station_host");
    case RecordSummary::ByProgram: return QStringLiteral("lower(substr(COALESCE(program_sha256, ''), 1, 12))");
    case RecordSummary::ByDay: return RecordQuerySql::startDay(postgresql);
    case RecordSummary::ByPort: return QStringLiteral("station_host || '/' || COALESCE(port_name, '')");
    }
    return QStringLiteral("'all'");
}

// The counts: one row per key and failing step (none for the runs that passed).
QString countStatement(const QString &key, const QString &where)
{
    return QStringLiteral("SELECT %1 AS k, CASE WHEN result = 'passed' THEN NULL "
                          "WHEN failure_step IS NULL OR failure_step = '' THEN 'unknown' ELSE failure_step END AS f, "
                          "COUNT(*) FROM runs%2 GROUP BY 1, 2")
        .arg(key, where);
}

// The median and the 95th percentile per key: rows of key, median, p95 and 1 on the row of every
// run at once (withAll), 0 on a key's. where: the runs that ended (an unfinished one has no run time).
QString timesStatement(const QString &key, const QString &where, bool postgresql, bool withAll)
{
    const QString times = QStringLiteral("SELECT %1 AS k, %2 AS ms FROM runs%3").arg(key, RecordQuerySql::durationMs(postgresql), where);
    if (postgresql) {
        return QStringLiteral("SELECT k, percentile_disc(0.5) WITHIN GROUP (ORDER BY ms), "
                              "percentile_disc(0.95) WITHIN GROUP (ORDER BY ms), GROUPING(k) FROM (%1) AS t "
                              "GROUP BY %2")
            .arg(times, withAll ? QStringLiteral("GROUPING SETS ((k), ())") : QStringLiteral("k"));
    }
    // SQLite has no percentile: the runs are counted by key and run time (one sort of the runs, far
    // fewer rows after it), every run at once from those counts, and each rank is the first time
    // whose running count reaches it. Nearest rank: ceil(0.5 n) = (n + 1) / 2 and
    // ceil(0.95 n) = (95 n + 99) / 100 in integers.
    const QString everyRun = withAll ? QStringLiteral(" UNION ALL SELECT 1, NULL, ms, SUM(c) FROM h GROUP BY ms") : QString();
    return QStringLiteral("WITH h AS (SELECT k, ms, COUNT(*) AS c FROM (%1) GROUP BY k, ms), "
                          "b AS (SELECT 0 AS g, k, ms, c FROM h%2), "
                          "s AS (SELECT g, k, ms, SUM(c) OVER (PARTITION BY g, k ORDER BY ms ROWS UNBOUNDED PRECEDING) AS upto, "
                          "SUM(c) OVER (PARTITION BY g, k) AS n FROM b) "
                          "SELECT k, MIN(CASE WHEN upto >= (n + 1) / 2 THEN ms END), "
                          "MIN(CASE WHEN upto >= (95 * n + 99) / 100 THEN ms END), g FROM s GROUP BY g, k")
        .arg(times, everyRun);
}

// The file name of each program's latest run.
QString latestStatement(const QString &key, const QString &where)
{
    return QStringLiteral("SELECT k, program_path FROM (SELECT %1 AS k, program_path, ROW_NUMBER() OVER "
                          "(PARTITION BY %1 ORDER BY started_at DESC, run_id DESC) AS r FROM runs%2) AS t WHERE r = 1")
        .arg(key, where);
}

bool exec(QSqlQuery &query, const QString &statement, const RecordQuerySql &sql, QString *error)
{
    query.setForwardOnly(true);
    if (!query.prepare(statement)) {
        *error = RecordSchema::errorText(query.lastError());
        return false;
    }
    sql.bind(query);
    if (!query.exec()) {
        *error = RecordSchema::errorText(query.lastError());
        return false;
    }
    return true;
}

} // namespace

QStringList RecordSummaryQuery::statements(const RecordQuery &query, RecordSummary::Grouping grouping, bool postgresql,
                                           int schemaVersion)
{
    const RecordQuerySql sql(query, postgresql, schemaVersion);
    const QString where = sql.where();
    const QString ended = sql.where(RecordQuerySql::endedCondition());
    const QString key = keyColumn(grouping, postgresql);
    QStringList all {countStatement(key, where), timesStatement(key, ended, postgresql, grouping != RecordSummary::None)};
    if (grouping == RecordSummary::ByProgram)
        all << latestStatement(key, where);
    return all;
}

bool RecordSummaryQuery::summarize(QSqlDatabase &database, const RecordQuery &query, RecordSummary::Grouping grouping,
                                   QVector<RecordSummary::Group> *groups, QString *error)
{
    const bool postgresql = RecordSchema::isPostgresql(database);
    // Read as it is: a reader never migrates, and an older record has no series.
    const int schemaVersion = RecordSchema::version(database, error);
    if (schemaVersion < 0)
        return false;
    const RecordQuerySql sql(query, postgresql, schemaVersion);
    const QStringList statements = RecordSummaryQuery::statements(query, grouping, postgresql, schemaVersion);

    // By key, in QString's order as RecordSummary orders them (not the database's collation).
    QMap<QString, RecordSummary::Group> byKey;
    RecordSummary::Group all;
    {
        QSqlQuery counts(database);
        if (!exec(counts, statements.at(0), sql, error))
            return false;
        while (counts.next()) {
            const int number = counts.value(2).toInt();
            RecordSummary::Group *targets[2] = {&all, grouping == RecordSummary::None ? nullptr : &byKey[counts.value(0).toString()]};
            for (RecordSummary::Group *group : targets) {
                if (!group)
                    continue;
                group->runs += number;
                if (counts.value(1).isNull())
                    group->passed += number;
                else
                    group->failuresByStep[counts.value(1).toString()] += number;
            }
        }
    }
    for (int i = 1; i < statements.size(); ++i) {
        const bool latest = grouping == RecordSummary::ByProgram && i == statements.size() - 1;
        QSqlQuery rows(database);
        if (!exec(rows, statements.at(i), sql, error))
            return false;
        while (rows.next()) {
            if (latest) {
                byKey[rows.value(0).toString()].label = RecordSummary::groupLabel(rows.value(0).toString(), grouping,
                                                                                   rows.value(1).toString());
                continue;
            }
            if (rows.value(1).isNull())
                continue; // no run (PostgreSQL's empty "all")
            const bool isAll = grouping == RecordSummary::None || rows.value(3).toInt() == 1;
            RecordSummary::Group &group = isAll ? all : byKey[rows.value(0).toString()];
            group.medianMs = rows.value(1).toLongLong();
            group.percentile95Ms = rows.value(2).toLongLong();
        }
    }
    QVector<RecordSummary::Group> result;
    for (auto it = byKey.begin(); it != byKey.end(); ++it) {
        RecordSummary::Group group = it.value();
        if (group.label.isEmpty())
            group.label = it.key();
        group.failed = group.runs - group.passed;
        result.append(group);
    }
    all.label = AllKey;
    all.failed = all.runs - all.passed;
    result.append(all);
    *groups = result;
    return true;
}
