#ifndef RECORDCONNECTION_H
#define RECORDCONNECTION_H

#include <QSqlDatabase>
#include <QString>

#include "base/RunMessage.h"

class QSqlError;
class RecordTarget;

// A Qt SQL connection to the record database a target names, with the settings every user of the
// record shares: SQLite in write-ahead log mode with full sync, foreign keys and a busy timeout so
// that stations take turns; PostgreSQL finding the record's tables in the target's schema only. A
// connection belongs to the thread that opened it.
class RecordConnection
{
public:
    // How long SQLite waits for another station's lock before a statement fails (SQLITE_BUSY).
    static constexpr int SqliteBusyTimeoutMs = 10000;

    // Connects connectionName (added when it is not there) to the target's database; readOnly:
    // SQLite's file opened read-only, PostgreSQL's transactions read-only. False with the reason in
    // one line; the connection is then closed.
    static bool connectTarget(const RecordTarget &target, const QString &connectionName, bool readOnly, RunMessage *reason);
    static bool isPostgresql(const QSqlDatabase &database);
    // The driver's or server's message in one line.
    static QString errorText(const QSqlError &error);
};

#endif // RECORDCONNECTION_H
