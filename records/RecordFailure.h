#ifndef RECORDFAILURE_H
#define RECORDFAILURE_H

#include <QSqlError>
#include <QString>

// How a failed write to the record database is handled, told by its code alone (PostgreSQL's
// SQLSTATE, SQLite's extended result code), never by the message's words: a server speaks the
// language of its lc_messages. One table for every write:
//   WaitOut: the database is away or busy for a moment: a lost connection (no code), a connection
//     exception (class 08), a lock or statement time-out (55P03, 57014), a serialization failure or
//     a deadlock (40001, 40P01), a read-only transaction (25006), a server shutting down or not yet
//     taking connections (57P01..57P03), resources or the system (classes 53, 58), and every code
//     not named below; SQLite's BUSY and LOCKED, its I/O codes, a full disk. The run waits in the
//     spool, no number is given meanwhile, and both are tried again.
//   PrivilegeMissing: the role lacks a grant (42501; SQLite: PERM, AUTH). No number is given (the
//     caller is told which grants a station needs); runs wait in the spool, sent once the grant is
//     back: the run itself is sound.
//   Broken: the database is not in a state to take any write (another 42xxx: a table missing, the
//     statement's syntax; a feature, a catalog or a schema missing: 0A, 3D, 3F; a program limit,
//     54; SQLite's ERROR, CORRUPT, NOTADB). Numbering is broken: no number is given. Runs wait in
//     the spool rather than being set aside, since every run would be: the line's record would
//     lose them all.
//   RunRefused: what the run itself carries (data, class 22; an integrity constraint, class 23; a
//     view's check, 44; SQLite's TOOBIG, CONSTRAINT, MISMATCH, RANGE): the same run fails again
//     whatever the database's state, so it is set aside and holds up no other.
// A plain value, used on the thread that made it.
class RecordFailure
{
public:
    enum class Handling { None, WaitOut, PrivilegeMissing, Broken, RunRefused };

    // No failure.
    RecordFailure() = default;
    // A failed statement's error, on PostgreSQL or SQLite.
    RecordFailure(const QSqlError &error, bool postgresql);
    // A run refused before any statement (it has no run_id).
    static RecordFailure runRefused();

    Handling handling() const;
    // A bound the statement ran into (lock_timeout, statement_timeout, SQLite's busy timeout): the
    // database is there but did not finish in time.
    bool timedOut() const;
    QSqlError error() const;

    // The table: a code's handling. code: an SQLSTATE, or SQLite's (extended) result code in digits.
    static Handling handlingOf(const QString &code, bool postgresql);
    static bool timedOut(const QString &code, bool postgresql);

private:
    Handling m_handling = Handling::None;
    QSqlError m_error;
    bool m_postgresql = false;
};

#endif // RECORDFAILURE_H
