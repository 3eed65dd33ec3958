#ifndef SQLTRANSACTION_H
#define SQLTRANSACTION_H

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include "records/RecordFailure.h"

class QSqlQuery;

// One write transaction on an open connection, used on the connection's thread. begin() on SQLite
// takes the write lock at once (BEGIN IMMEDIATE), so that two stations never deadlock upgrading a
// read to a write; the few busy answers SQLite gives at once (a file another station is creating,
// its log being set up) are tried again within the busy bound. What is not committed is rolled
// back when the transaction goes. The first failed statement's error is kept, for the reason and
// for its code (failure()).
class SqlTransaction
{
public:
    explicit SqlTransaction(const QSqlDatabase &database);
    ~SqlTransaction();
    SqlTransaction(const SqlTransaction &) = delete;
    SqlTransaction &operator=(const SqlTransaction &) = delete;

    bool begin();
    // One statement, or a prepared query, within the transaction.
    bool exec(const QString &statement);
    bool exec(QSqlQuery &query);
    bool commit();
    void rollback();

    bool isPostgresql() const;
    QSqlError error() const;
    // The error in one line.
    QString errorText() const;
    RecordFailure failure() const;

private:
    bool failed(const QSqlError &error);

    QSqlDatabase m_database;
    bool m_postgresql = false;
    bool m_open = false;
    QSqlError m_error;
};

#endif // SQLTRANSACTION_H
