#ifndef RUNDATATABLE_H
#define RUNDATATABLE_H

#include <QHash>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QStringList>

class RecordedRun;
class SqlTransaction;

// The table run_data: a run's data fields as written into its board, a row per field (its name and
// its value as the run's line holds it, in JSON), so that find and export give them back. Used on
// the connection's thread.
class RunDataTable
{
public:
    // Within transaction: the run's fields (none: nothing written); a run sent again adds nothing.
    static bool insert(SqlTransaction &transaction, QSqlDatabase &database, const RecordedRun &run);
    // The fields of the runs named, by run_id (runs without any left out); empty when the table
    // cannot be read (a record older than it).
    static QHash<QString, QJsonObject> read(QSqlDatabase &database, const QStringList &runIds);
};

#endif // RUNDATATABLE_H
