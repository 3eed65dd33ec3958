#include "records/RecordQuerySql.h"

#include <QVariant>

namespace {

// An unfinished run: its row as its number left it, or one imported as unfinished.
QString unfinishedResults()
{
    return QStringLiteral("'unfinished', '%1'").arg(QLatin1String(RecordSchema::StartedResult));
}

} // namespace

RecordQuerySql::RecordQuerySql(const RecordQuery &query, bool postgresql, int schemaVersion)
{
    if (query.boardSerial >= 0) {
        m_conditions << QStringLiteral("board_serial = ?");
        m_values << query.boardSerial;
    }
    if (!query.adapterSerial.isEmpty()) {
        m_conditions << QStringLiteral("adapter_serial = ?");
        m_values << query.adapterSerial;
    }
    if (!query.portName.isEmpty()) {
        m_conditions << QStringLiteral("(port_name = ? OR port_location = ?)");
        m_values << query.portName << query.portName;
    }
    if (query.result == QLatin1String("unfinished")) {
        m_conditions << QStringLiteral("result IN (%1)").arg(unfinishedResults());
    } else if (!query.result.isEmpty()) {
        m_conditions << QStringLiteral("result = ?");
        m_values << query.result;
    }
    if (query.since.isValid()) {
        m_conditions << QStringLiteral("started_at >= ") + timeValue(postgresql);
        m_values << RecordedRun::timeText(query.since);
    }
    if (query.until.isValid()) {
        m_conditions << QStringLiteral("started_at < ") + timeValue(postgresql);
        m_values << RecordedRun::timeText(query.until);
    }
    if (!query.series.isEmpty()) {
        // No run of an older record has a series.
        m_conditions << (schemaVersion >= 3 ? QStringLiteral("series = ?") : QStringLiteral("1 = 0"));
        if (schemaVersion >= 3)
            m_values << query.series;
    }
    // Columns an older record lacks: no run of it matches.
    const auto exact = [this, schemaVersion](const QString &column, const QString &value, int since) {
        if (value.isEmpty())
            return;
        m_conditions << (schemaVersion >= since ? column + QStringLiteral(" = ?") : QStringLiteral("1 = 0"));
        if (schemaVersion >= since)
            m_values << value;
    };
    exact(QStringLiteral("label"), query.label, 5);
    exact(QStringLiteral("job_name"), query.jobName, 4);
    exact(QStringLiteral("operator_name"), query.operatorName, 5);
    if (!query.programPrefix.isEmpty()) {
        // Every digest that begins with the digits lies between them and the digits with the last
        // one raised by one, compared byte by byte (hexadecimal digits only, lower case).
        QString end = query.programPrefix;
        end[end.size() - 1] = QChar(end.at(end.size() - 1).unicode() + 1);
        const QString digest = postgresql ? QStringLiteral("lower(program_sha256) COLLATE \"C\"")
                                          : QStringLiteral("lower(program_sha256)");
        m_conditions << QStringLiteral("%1 >= ? AND %1 < ?").arg(digest);
        m_values << query.programPrefix << end;
    }
}

QString RecordQuerySql::where(const QString &extra) const
{
    QStringList all = m_conditions;
    if (!extra.isEmpty())
        all << extra;
    return all.isEmpty() ? QString() : QStringLiteral(" WHERE ") + all.join(QStringLiteral(" AND "));
}

void RecordQuerySql::bind(QSqlQuery &query) const
{
    for (const QVariant &value : m_values)
        query.addBindValue(value);
}

QString RecordQuerySql::timeValue(bool postgresql)
{
    // SQLite keeps the record's own text, whose order is the times' order.
    return postgresql ? QStringLiteral("CAST(? AS TIMESTAMPTZ)") : QStringLiteral("?");
}

QString RecordQuerySql::timeText(const QString &column, bool postgresql)
{
    return postgresql ? QStringLiteral("to_char(%1 AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')").arg(column)
                      : column;
}

QString RecordQuerySql::durationMs(bool postgresql)
{
    // SQLite's Julian day is a double whose error is far below a millisecond at these dates.
    return postgresql
        ? QStringLiteral("GREATEST(0, CAST(round(EXTRACT(EPOCH FROM (ended_at - started_at)) * 1000) AS BIGINT))")
        : QStringLiteral("MAX(0, CAST(round((julianday(ended_at) - julianday(started_at)) * 86400000.0) AS INTEGER))");
}

QString RecordQuerySql::endedCondition()
{
    return QStringLiteral("result NOT IN (%1)").arg(unfinishedResults());
}

QString RecordQuerySql::startDay(bool postgresql)
{
    return postgresql ? QStringLiteral("to_char(started_at AT TIME ZONE 'UTC', 'YYYY-MM-DD')")
                      : QStringLiteral("date(started_at)");
}
