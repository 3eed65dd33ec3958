/*
 * Sorts database error codes into the few ways a failed write is handled. The constructor fixes
 * the handling once, through handlingOf, and keeps the error so that timedOut can look at its code
 * again. Codes that aren't recognized fall to WaitOut, so an unknown failure never sets a run
 * aside.
 */
#include "records/RecordFailure.h"

namespace {

// SQLite's primary result codes (the low byte of an extended one).
enum SqliteCode {
    SqliteError = 1,
    SqlitePerm = 3,
    SqliteBusy = 5,
    SqliteLocked = 6,
    SqliteCorrupt = 11,
    SqliteTooBig = 18,
    SqliteConstraint = 19,
    SqliteMismatch = 20,
    SqliteAuth = 23,
    SqliteRange = 25,
    SqliteNotADatabase = 26,
};

} // namespace

RecordFailure::RecordFailure(const QSqlError &error, bool postgresql)
    : m_handling(handlingOf(error.nativeErrorCode(), postgresql)), m_error(error), m_postgresql(postgresql)
{
}

// There is no statement error here, so error() is a default QSqlError and timedOut() is false.
RecordFailure RecordFailure::runRefused()
{
    RecordFailure failure;
    failure.m_handling = Handling::RunRefused;
    return failure;
}

RecordFailure::Handling RecordFailure::handling() const
{
    return m_handling;
}

bool RecordFailure::timedOut() const
{
    return m_handling != Handling::None && timedOut(m_error.nativeErrorCode(), m_postgresql);
}

QSqlError RecordFailure::error() const
{
    return m_error;
}

RecordFailure::Handling RecordFailure::handlingOf(const QString &code, bool postgresql)
{
    const QString trimmed = code.trimmed();
    if (postgresql) {
        const QString sqlClass = trimmed.left(2);
        if (sqlClass == QLatin1String("22") || sqlClass == QLatin1String("23") || sqlClass == QLatin1String("44"))
            return Handling::RunRefused;
        // Must come before the test of class 42, which would otherwise make a missing grant
        // Broken.
        if (trimmed == QLatin1String("42501"))
            return Handling::PrivilegeMissing;
        if (sqlClass == QLatin1String("42") || sqlClass == QLatin1String("0A") || sqlClass == QLatin1String("3D")
            || sqlClass == QLatin1String("3F") || sqlClass == QLatin1String("54"))
            return Handling::Broken;
        // No code (the connection lost), 08, 25006, 40, 53, 55, 57, 58 and anything else: waited out,
        // which loses nothing.
        return Handling::WaitOut;
    }
    bool number = false;
    // The low byte holds the primary code: extended 2067 & 0xff is 19, a constraint, so the run is
    // refused. Empty or non-numeric text leaves number false and is waited out.
    const int primary = trimmed.toInt(&number) & 0xff;
    if (!number)
        return Handling::WaitOut;
    switch (primary) {
    case SqliteTooBig:
    case SqliteConstraint:
    case SqliteMismatch:
    case SqliteRange: return Handling::RunRefused;
    case SqlitePerm:
    case SqliteAuth: return Handling::PrivilegeMissing;
    case SqliteError:
    case SqliteCorrupt:
    case SqliteNotADatabase: return Handling::Broken;
    default: return Handling::WaitOut; // BUSY, LOCKED, IOERR, FULL, CANTOPEN, READONLY...
    }
}

bool RecordFailure::timedOut(const QString &code, bool postgresql)
{
    const QString trimmed = code.trimmed();
    if (postgresql)
        return trimmed == QLatin1String("55P03") || trimmed == QLatin1String("57014");
    bool number = false;
    // Extended codes count too: 517 & 0xff is 5, SqliteBusy.
    const int primary = trimmed.toInt(&number) & 0xff;
    return number && (primary == SqliteBusy || primary == SqliteLocked);
}
