#ifndef RECORDSCHEMA_H
#define RECORDSCHEMA_H

#include <QSqlDatabase>
#include <QString>

#include "base/RunMessage.h"

class QSqlError;
class RecordTarget;
class RecordedRun;

// The record database's tables (runs, run_steps, serial_series, serial_series_moves, schema_version),
// the same on SQLite and PostgreSQL (there in the target's schema, "public" unless the URL names
// one), and what the station and the tools do with them. The schema is created or brought up to
// Version at open, in one transaction that every other opener waits for; a database made by a
// newer program is refused. Every write is one transaction, committed before the call returns.
class RecordSchema
{
public:
    static constexpr int Version = 4;
    static constexpr int SqliteBusyTimeoutMs = 10000;
    // The PostgreSQL advisory lock that the transaction creating or migrating the schema holds, so
    // that stations starting together do it once.
    static constexpr qint64 SchemaLockKey = 0x56656c6b6f7261; // "Velkora"
    // The result of a run's row while the run is under way: its number is taken, its end not yet
    // recorded. Read back, such a run is "unfinished".
    static constexpr const char *StartedResult = "started";

    // Why a write failed: the database refused that statement (a constraint, a type, a privilege:
    // the same write fails again), or the database did not answer it (a connection lost, a lock or
    // a statement bound, a file busy: it may pass later).
    enum class Failure { None, Refused, Connection };
    static Failure failureOf(const QSqlError &error, bool postgresql);

    // Opens a connection named connectionName to the target's database (SQLite: write-ahead log,
    // full sync, a busy timeout so that stations take turns) and prepares the schema. False with the
    // reason in one line; the connection is then left closed (remove it with QSqlDatabase::removeDatabase).
    static bool open(const RecordTarget &target, const QString &connectionName, RunMessage *reason);
    // Opens the connection for reading only (SQLite: the file read-only; PostgreSQL: read-only
    // transactions), never creating or migrating: a database without the record's tables, or with
    // a newer schema, is refused. *version: the schema version it holds.
    static bool openReader(const RecordTarget &target, const QString &connectionName, int *version, RunMessage *reason);
    // Creates or migrates the schema on an open connection.
    static bool prepare(QSqlDatabase &database, RunMessage *reason);
    // The schema version the database holds (0: none yet), or -1 with the reason.
    static int version(QSqlDatabase &database, QString *reason);

    // PostgreSQL: whether the role may do what a station does (insert and complete runs, take
    // numbers); false with the reason. SQLite: true.
    static bool checkWritable(QSqlDatabase &database, RunMessage *reason);

    // Inserts a run with its steps (in their order), one transaction. A run whose run_id is there
    // already adds nothing (*inserted false), unless its row is the one its number left (started):
    // that row is completed. Any other refusal is an error; *failure says which kind.
    static bool insertRun(QSqlDatabase &database, const RecordedRun &run, bool *inserted, RunMessage *reason,
                          Failure *failure = nullptr);
    // Takes the next number of the series name in one committed transaction. A missing series
    // starts at first; numbers never go below first. A first above an existing series' next moves
    // the series on: the same transaction adds a row to serial_series_moves (from that next to
    // first, the started run's host and run_id). *exhausted when every 32-bit number is given.
    // With started (the run as it begins, its run_id set), the same transaction inserts the run's
    // row (result started, the number and the series); asked again for the same run, the number it
    // has already is given.
    static bool takeSerialNumber(QSqlDatabase &database, const QString &name, quint32 first, quint32 *number,
                                 bool *exhausted, RunMessage *reason, const RecordedRun *started = nullptr);
    // Moves the series name on past the number past, never back (an import's runs).
    static bool advanceSeries(QSqlDatabase &database, const QString &name, qint64 past, RunMessage *reason);

    static bool isPostgresql(const QSqlDatabase &database);
    // The driver's or server's message in one line.
    static QString errorText(const QSqlError &error);
};

#endif // RECORDSCHEMA_H
