#include "records/RecordSummaryQuery.h"

#include <QMap>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "records/RecordQuerySql.h"
#include "records/RecordConnection.h"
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
    case RecordSummary::ByJob: return QStringLiteral("COALESCE(job_name, '')");
    case RecordSummary::ByOperator: return QStringLiteral("COALESCE(operator_name, '')");
    }
    return QStringLiteral("'all'");
}

// Runs stopped before their end: by the operator or the station's end, or never ended.
QString interruptedCondition()
{
    return QStringLiteral("result IN ('interrupted', 'unfinished', '%1')").arg(QLatin1String(RecordSchema::StartedResult));
}

// How a run counts: 0 passed, 1 failed, 2 interrupted.
QString outcome()
{
    return QStringLiteral("CASE WHEN result = 'passed' THEN 0 WHEN %1 THEN 2 ELSE 1 END").arg(interruptedCondition());
}

// A failed run's failing step, "unknown" when it names none; none for the others.
QString failingStep()
{
    return QStringLiteral("CASE WHEN result = 'passed' OR %1 THEN NULL "
                          "WHEN failure_step IS NULL OR failure_step = '' THEN 'unknown' ELSE failure_step END")
        .arg(interruptedCondition());
}

// The counts: one row per key, outcome and failing step.
QString countStatement(const QString &key, const QString &where)
{
    return QStringLiteral("SELECT %1 AS k, %2 AS o, %3 AS f, COUNT(*) FROM runs%4 GROUP BY 1, 2, 3")
        .arg(key, outcome(), failingStep(), where);
}

// The labelled boards: one row per key of a board's first counted run (c 1 passed, 0 not) and per
// key of the runs after it (c 2), each with its count. Of runs that started together the first is
// the smaller run_id, as RecordSummary has it.
QString boardsStatement(const QString &key, RecordSummary::Grouping grouping, const QString &where)
{
    const QString board = grouping == RecordSummary::ByJob ? QStringLiteral("label, COALESCE(job_name, '')")
                                                           : QStringLiteral("label");
    return QStringLiteral("SELECT k, CASE WHEN n > 1 THEN 2 WHEN result = 'passed' THEN 1 ELSE 0 END AS c, COUNT(*) "
                          "FROM (SELECT %1 AS k, result, ROW_NUMBER() OVER (PARTITION BY %2 ORDER BY started_at, run_id) "
                          "AS n FROM runs%3) AS t GROUP BY 1, 2")
        .arg(key, board, where);
}

// The median and the 95th percentile per key (PostgreSQL): rows of key, median, p95 and
// GROUPING(k), 1 on the row of every run at once (withAll). where: the runs that ended (an
// unfinished one has no run time).
QString timesStatement(const QString &key, const QString &where, bool withAll)
{
    const QString times = QStringLiteral("SELECT %1 AS k, %2 AS ms FROM runs%3").arg(key, RecordQuerySql::durationMs(true), where);
    return QStringLiteral("SELECT k, percentile_disc(0.5) WITHIN GROUP (ORDER BY ms), "
                          "percentile_disc(0.95) WITHIN GROUP (ORDER BY ms), GROUPING(k) FROM (%1) AS t "
                          "GROUP BY %2")
        .arg(times, withAll ? QStringLiteral("GROUPING SETS ((k), ())") : QStringLiteral("k"));
}

// SQLite has no percentile, and its window functions cost more than the sort: the runs are
// counted by key, whether they ended, run time and failing step in one pass, in that order, and
// the ranks are found in those counts (far fewer rows than runs where a group is large).
QString countedStatement(const QString &key, const QString &where)
{
    return QStringLiteral("SELECT k, e, ms, o, f, COUNT(*) FROM (SELECT %1 AS k, CASE WHEN %2 THEN 1 ELSE 0 END AS e, "
                          "CASE WHEN %2 THEN %3 END AS ms, %4 AS o, %5 AS f FROM runs%6) GROUP BY k, e, ms, o, f "
                          "ORDER BY k, e, ms, o, f")
        .arg(key, RecordQuerySql::endedCondition(), RecordQuerySql::durationMs(false), outcome(), failingStep(), where);
}

// The run times of a group, in order, each with how many runs took it.
using Times = QVector<QPair<qint64, qint64>>;

// The time at the nearest rank of a fraction of a group's n times, as RecordSummary has it.
qint64 nearestRank(const Times &times, qint64 n, double fraction)
{
    const qint64 rank = RecordSummary::rank(n, fraction);
    qint64 upTo = 0;
    for (const auto &entry : times) {
        upTo += entry.second;
        if (upTo >= rank)
            return entry.first;
    }
    return 0;
}

void setTimes(RecordSummary::Group *group, const Times &times)
{
    qint64 n = 0;
    for (const auto &entry : times)
        n += entry.second;
    if (n == 0)
        return;
    group->medianMs = nearestRank(times, n, 0.5);
    group->percentile95Ms = nearestRank(times, n, 0.95);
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
        *error = RecordConnection::errorText(query.lastError());
        return false;
    }
    sql.bind(query);
    if (!query.exec()) {
        *error = RecordConnection::errorText(query.lastError());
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
    QStringList all;
    if (postgresql)
        all << countStatement(key, where) << timesStatement(key, ended, grouping != RecordSummary::None);
    else
        all << countedStatement(key, where);
    if (grouping == RecordSummary::ByProgram)
        all << latestStatement(key, where);
    // An older record has no labels.
    if (schemaVersion >= 5)
        all << boardsStatement(key, grouping,
                               sql.where(QStringLiteral("label IS NOT NULL AND label <> '' AND NOT ")
                                         + interruptedCondition()));
    return all;
}

bool RecordSummaryQuery::summarize(QSqlDatabase &database, const RecordQuery &query, RecordSummary::Grouping grouping,
                                   QVector<RecordSummary::Group> *groups, QString *error)
{
    const bool postgresql = RecordConnection::isPostgresql(database);
    // Read as it is: a reader never migrates, and an older record has no series.
    const int schemaVersion = RecordSchema::version(database, error);
    if (schemaVersion < 0)
        return false;
    const RecordQuerySql sql(query, postgresql, schemaVersion);
    const QStringList statements = RecordSummaryQuery::statements(query, grouping, postgresql, schemaVersion);

    // By key, in QString's order as RecordSummary orders them (not the database's collation).
    QMap<QString, RecordSummary::Group> byKey;
    RecordSummary::Group all;
    const auto targets = [&](const QString &key) {
        return QVector<RecordSummary::Group *> {&all, grouping == RecordSummary::None ? nullptr : &byKey[key]};
    };
    const auto count = [&](const QString &key, int outcome, const QVariant &step, int number) {
        for (RecordSummary::Group *group : targets(key)) {
            if (!group)
                continue;
            group->runs += number;
            if (outcome == 0)
                group->passed += number;
            else if (outcome == 2)
                group->interrupted += number;
            else
                group->failuresByStep[step.toString()] += number;
        }
    };
    {
        QSqlQuery counts(database);
        if (!exec(counts, statements.at(0), sql, error))
            return false;
        if (postgresql) {
            while (counts.next())
                count(counts.value(0).toString(), counts.value(1).toInt(), counts.value(2), counts.value(3).toInt());
        } else {
            // Rows of key, ended, run time, failing step and runs, in that order: a key's times
            // come together and in order. Every run at once is counted by time across the keys.
            QMap<qint64, qint64> allTimes;
            Times times;
            QString key;
            bool first = true;
            const auto keyDone = [&]() {
                if (!first && grouping != RecordSummary::None)
                    setTimes(&byKey[key], times);
                times.clear();
            };
            while (counts.next()) {
                const QString rowKey = counts.value(0).toString();
                if (first || rowKey != key) {
                    keyDone();
                    key = rowKey;
                    first = false;
                }
                const int number = counts.value(5).toInt();
                count(key, counts.value(3).toInt(), counts.value(4), number);
                if (counts.value(1).toInt() == 0)
                    continue;
                // A run that ended without an end time took no time, as RecordSummary has it.
                const qint64 ms = counts.value(2).isNull() ? 0 : counts.value(2).toLongLong();
                if (!times.isEmpty() && times.last().first == ms)
                    times.last().second += number;
                else
                    times.append({ms, number});
                allTimes[ms] += number;
            }
            keyDone();
            Times every;
            every.reserve(allTimes.size());
            for (auto it = allTimes.cbegin(); it != allTimes.cend(); ++it)
                every.append({it.key(), it.value()});
            setTimes(&all, every);
        }
    }
    const int boardsAt = schemaVersion >= 5 ? statements.size() - 1 : -1;
    const int latestAt = grouping == RecordSummary::ByProgram ? statements.size() - (boardsAt >= 0 ? 2 : 1) : -1;
    for (int i = 1; i < statements.size(); ++i) {
        const bool latest = i == latestAt;
        QSqlQuery rows(database);
        if (!exec(rows, statements.at(i), sql, error))
            return false;
        while (rows.next()) {
            if (i == boardsAt) {
                const int kind = rows.value(1).toInt();
                const int number = rows.value(2).toInt();
                for (RecordSummary::Group *group : targets(rows.value(0).toString())) {
                    if (!group)
                        continue;
                    if (kind == 2) {
                        group->reworked += number;
                    } else {
                        group->boards += number;
                        group->firstPassed += kind == 1 ? number : 0;
                    }
                }
                continue;
            }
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
            group.label = RecordSummary::groupLabel(it.key(), grouping, QString());
        group.failed = group.runs - group.passed - group.interrupted;
        result.append(group);
    }
    all.label = AllKey;
    all.failed = all.runs - all.passed - all.interrupted;
    result.append(all);
    *groups = result;
    return true;
}
