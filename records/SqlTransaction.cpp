/*
 * Runs one write transaction by two routes: PostgreSQL through QSqlDatabase's transaction calls,
 * SQLite through BEGIN IMMEDIATE, COMMIT and ROLLBACK as plain statements. m_open, set by begin()
 * and cleared by commit() or rollback(), tells the destructor whether anything is left to undo.
 * Errors from begin(), exec() and commit() go through failed().
 */
#include "records/SqlTransaction.h"

#include <QDeadlineTimer>
#include <QSqlQuery>
#include <QThread>

#include "records/RecordConnection.h"

SqlTransaction::SqlTransaction(const QSqlDatabase &database)
    : m_database(database), m_postgresql(RecordConnection::isPostgresql(database))
{
}

SqlTransaction::~SqlTransaction()
{
    rollback();
}

bool SqlTransaction::failed(const QSqlError &error)
{
    // Later errors are often mere consequences: PostgreSQL refuses further statements once one has
    // failed.
    if (!m_error.isValid())
        m_error = error;
    // False, so that callers can write "ok || failed(error)".
    return false;
}

bool SqlTransaction::begin()
{
    if (m_postgresql) {
        m_open = m_database.transaction();
        return m_open || failed(m_database.lastError());
    }
    QDeadlineTimer deadline(RecordConnection::SqliteBusyTimeoutMs);
    QSqlQuery query(m_database);
    while (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        if (!RecordFailure::timedOut(query.lastError().nativeErrorCode(), false) || deadline.hasExpired())
            return failed(query.lastError());
        QThread::msleep(20);
    }
    m_open = true;
    return true;
}

bool SqlTransaction::exec(const QString &statement)
{
    QSqlQuery query(m_database);
    return query.exec(statement) || failed(query.lastError());
}

bool SqlTransaction::exec(QSqlQuery &query)
{
    return query.exec() || failed(query.lastError());
}

bool SqlTransaction::commit()
{
    if (!m_open)
        return failed(QSqlError(QStringLiteral("no transaction"), QString(), QSqlError::TransactionError));
    // A commit that fails leaves m_open set, so the destructor still rolls back.
    if (m_postgresql) {
        if (!m_database.commit())
            return failed(m_database.lastError());
    } else {
        QSqlQuery query(m_database);
        if (!query.exec(QStringLiteral("COMMIT")))
            return failed(query.lastError());
    }
    m_open = false;
    return true;
}

void SqlTransaction::rollback()
{
    if (!m_open)
        return;
    // Cleared first, so that the destructor does nothing after an explicit rollback().
    m_open = false;
    if (!m_database.isOpen())
        return;
    if (m_postgresql) {
        m_database.rollback();
    } else {
        QSqlQuery query(m_database);
        query.exec(QStringLiteral("ROLLBACK"));
    }
}

bool SqlTransaction::isPostgresql() const
{
    return m_postgresql;
}

QSqlError SqlTransaction::error() const
{
    return m_error;
}

QString SqlTransaction::errorText() const
{
    return RecordConnection::errorText(m_error);
}

RecordFailure SqlTransaction::failure() const
{
    return RecordFailure(m_error, m_postgresql);
}
