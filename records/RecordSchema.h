#ifndef RECORDSCHEMA_H
#define RECORDSCHEMA_H

#include <QSqlDatabase>
#include <QString>

#include "base/RunMessage.h"
#include "records/RecordConnection.h"

class RecordTarget;

// The record database's tables (runs, run_steps, serial_series, serial_series_moves, schema_version,
// provisioning_lists, provisioning_rows, run_data),
// the same on SQLite and PostgreSQL (there in the target's schema, "public" unless the URL names
// one). The schema is created or brought up to Version at open, in one transaction that every other
// opener waits for; a database made by a newer program is refused. What is written to the tables is
// RecordWrites'; the connection and its settings are RecordConnection's. Used on the connection's
// thread.
class RecordSchema
{
public:
    static constexpr int Version = 6;
    static constexpr int SqliteBusyTimeoutMs = RecordConnection::SqliteBusyTimeoutMs;
    // The PostgreSQL advisory lock that the transaction creating or migrating the schema holds, so
    // that stations starting together do it once.
    static constexpr qint64 SchemaLockKey = 0x56656c6b6f7261; // "Velkora"
    // The result of a run's row while the run is under way: its number is taken, its end not yet
    // recorded. Read back, such a run is "unfinished".
    static constexpr const char *StartedResult = "started";

    // Opens a connection named connectionName to the target's database (RecordConnection) and
    // prepares the schema. False with the reason in one line; the connection is then left closed
    // (remove it with QSqlDatabase::removeDatabase).
    static bool open(const RecordTarget &target, const QString &connectionName, RunMessage *reason);
    // Opens the connection for reading only (SQLite: the file read-only; PostgreSQL: read-only
    // transactions), never creating or migrating: a database without the record's tables, or with
    // a newer schema, is refused. *version: the schema version it holds.
    static bool openReader(const RecordTarget &target, const QString &connectionName, int *version, RunMessage *reason);
    // Creates or migrates the schema on an open connection.
    static bool prepare(QSqlDatabase &database, RunMessage *reason);
    // The schema version the database holds (0: none yet), or -1 with the reason.
    static int version(QSqlDatabase &database, QString *reason);
};

#endif // RECORDSCHEMA_H
