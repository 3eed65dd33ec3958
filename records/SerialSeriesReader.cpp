/*
 * Loads the series first, sorts them, and then hangs each recorded move on its series through a
 * name-to-position index. The schema version decides whether the moves are queried at all. The
 * caller's vector is assigned only at the end, so a failure on the way leaves it as it was.
 */
#include "records/SerialSeriesReader.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

#include "records/RecordQuerySql.h"
#include "records/RecordConnection.h"
#include "records/RecordSchema.h"

namespace {

// Runs statement, with "WHERE column = name" when a name is given; false with the reason.
bool select(QSqlQuery &query, const QString &statement, const QString &column, const QString &name,
            const QString &order, QString *error)
{
    // Rows are only walked once from first to last, so the driver need not keep them for going
    // back; this has to be set before the query runs.
    query.setForwardOnly(true);
    // The column and the order are pasted into the SQL text, so they must be fixed names from this
    // code; the name to look for is bound as a value instead.
    query.prepare(statement + (name.isEmpty() ? QString() : QStringLiteral(" WHERE %1 = ?").arg(column)) + order);
    if (!name.isEmpty())
        query.addBindValue(name);
    if (!query.exec()) {
        *error = RecordConnection::errorText(query.lastError());
        return false;
    }
    return true;
}

} // namespace

bool SerialSeriesReader::read(QSqlDatabase &database, const QString &name, QVector<SerialSeries> *series, QString *error)
{
    const bool postgresql = RecordConnection::isPostgresql(database);
    // Read as it is: a reader never migrates.
    const int schemaVersion = RecordSchema::version(database, error);
    if (schemaVersion < 0)
        return false;
    QVector<SerialSeries> read;
    {
        // The inner block ends this query, and frees its result, before the moves are asked for on
        // the same connection.
        QSqlQuery rows(database);
        if (!select(rows, QStringLiteral("SELECT name, next FROM serial_series"), QStringLiteral("name"), name, QString(), error))
            return false;
        while (rows.next()) {
            SerialSeries entry;
            entry.name = rows.value(0).toString();
            entry.next = rows.value(1).toLongLong();
            read.append(entry);
        }
    }
    // By name, byte by byte, whatever the database's collation.
    std::sort(read.begin(), read.end(), [](const SerialSeries &a, const SerialSeries &b) { return a.name < b.name; });
    // The index holds positions in the sorted vector, so it is built after the sort and nothing
    // may reorder the vector later.
    QHash<QString, int> byName;
    for (int i = 0; i < read.size(); ++i)
        byName.insert(read.at(i).name, i);
    // Below version 4 the moves are not queried and the series are returned without them. With no
    // series found, as for an unknown name, the result is an empty list and still true.
    if (schemaVersion >= 4 && !read.isEmpty()) {
        QSqlQuery moves(database);
        // A series' next never goes back, so a later move starts further on: the tie-break of two
        // moves in one millisecond.
        if (!select(moves, QStringLiteral("SELECT series, %1, from_next, to_next, station_host, run_id FROM serial_series_moves")
                               .arg(RecordQuerySql::timeText(QStringLiteral("moved_at"), postgresql)),
                    QStringLiteral("series"), name, QStringLiteral(" ORDER BY moved_at, from_next"), error))
            return false;
        while (moves.next()) {
            const auto found = byName.constFind(moves.value(0).toString());
            // The two queries run one after the other, so a move may name a series the first did
            // not return; it is skipped.
            if (found == byName.constEnd())
                continue;
            SerialSeries::Move move;
            move.movedAt = QDateTime::fromString(moves.value(1).toString(), Qt::ISODateWithMs).toUTC();
            move.fromNext = moves.value(2).toLongLong();
            move.toNext = moves.value(3).toLongLong();
            move.stationHost = moves.value(4).toString();
            move.runId = moves.value(5).toString();
            // Rows come in time order across all series, so appending keeps each series' own moves
            // oldest first.
            read[found.value()].moves.append(move);
        }
    }
    *series = read;
    return true;
}
