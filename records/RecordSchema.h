#ifndef RECORDSCHEMA_H
#define RECORDSCHEMA_H

#include <QSqlDatabase>
#include <QString>

#include "programmer/RunMessage.h"

class QSqlError;
class RecordTarget;
class RecordedRun;

// The record database's tables (runs, run_steps, serial_series, schema_version), the same on SQLite
// and PostgreSQL, and what the station and the tools do with them. The schema is created or brought
// up to Version at open, in one transaction that every other opener waits for; a database made by a
// newer program is refused. Every write is one transaction, committed before the call returns.
class RecordSchema
{
public:
    static constexpr int Version = 2;
    static constexpr int SqliteBusyTimeoutMs = 10000;

    // Opens a connection named connectionName to the target's database (SQLite: write-ahead log,
    // full sync, a busy timeout so that stations take turns) and prepares the schema. False with the
    // reason in one line; the connection is then left closed (remove it with QSqlDatabase::removeDatabase).
    static bool open(const RecordTarget &target, const QString &connectionName, RunMessage *reason);
    // Creates or migrates the schema on an open connection.
    static bool prepare(QSqlDatabase &database, RunMessage *reason);
    // The schema version the database holds (0: none yet), or -1 with the reason.
    static int version(QSqlDatabase &database, QString *reason);

    // Inserts a run with its steps, one transaction. A run whose run_id is there already adds
    // nothing (*inserted false).
    static bool insertRun(QSqlDatabase &database, const RecordedRun &run, bool *inserted, RunMessage *reason);
    // Takes the next number of the series name in one committed transaction. A missing series
    // starts at first; numbers never go below first. *exhausted when every 32-bit number is given.
    static bool takeSerialNumber(QSqlDatabase &database, const QString &name, quint32 first, quint32 *number,
                                 bool *exhausted, RunMessage *reason);

    static bool isPostgresql(const QSqlDatabase &database);
    // The driver's or server's message in one line.
    static QString errorText(const QSqlError &error);
};

#endif // RECORDSCHEMA_H
