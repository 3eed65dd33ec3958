/*
 * Blocks other sessions on the rows of serial_series and tells when one is waiting. Two named
 * connections share the work: the holder keeps a transaction open with the row locks in it, and
 * the watcher queries the server's activity view without touching that transaction. A test calls
 * hold(), starts what should block, calls waitForWaiter() and then release().
 */
#include "support/SeriesLock.h"

#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>
#include <QtDebug>

#include "support/PostgresServer.h"

SeriesLock::SeriesLock(const PostgresServer &server, const QString &database)
    : m_holder(QStringLiteral("series-lock-holder-") + database),
      m_watcher(QStringLiteral("series-lock-watcher-") + database)
{
    for (const QString &name : {m_holder, m_watcher}) {
        QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        connection.setHostName(server.socketFolder());
        connection.setPort(server.port());
        connection.setUserName(server.user());
        connection.setDatabaseName(database);
        if (!connection.open())
            qWarning() << connection.lastError().text();
    }
}

SeriesLock::~SeriesLock()
{
    release();
    QSqlDatabase::database(m_holder, false).close();
    QSqlDatabase::database(m_watcher, false).close();
    // The connection has to be out of use before its name is removed, so the handles above are
    // temporaries that are gone by now.
    QSqlDatabase::removeDatabase(m_holder);
    QSqlDatabase::removeDatabase(m_watcher);
}

bool SeriesLock::hold(const QString &series, quint32 next)
{
    QSqlDatabase connection = QSqlDatabase::database(m_holder, false);
    QSqlQuery query(connection);
    query.prepare(QStringLiteral("INSERT INTO serial_series (name, next) VALUES (?, ?) ON CONFLICT (name) DO NOTHING"));
    query.addBindValue(series);
    query.addBindValue(qint64(next));
    // The INSERT runs before the transaction opens and so commits by itself: the row outlives the
    // rollback in release(). An existing row keeps its next. The SELECT has no WHERE and locks
    // every row of the table.
    if (!query.exec() || !connection.transaction()
        || !query.exec(QStringLiteral("SELECT next FROM serial_series FOR UPDATE"))) {
        qWarning() << query.lastError().text();
        return false;
    }
    m_held = true;
    return true;
}

bool SeriesLock::isHeld() const
{
    return m_held;
}

void SeriesLock::release()
{
    if (m_held)
        QSqlDatabase::database(m_holder, false).rollback();
    m_held = false;
}

bool SeriesLock::someoneWaits() const
{
    QSqlQuery query(QSqlDatabase::database(m_watcher, false));
    // The view covers the whole server, so a session waiting in another database counts as well.
    return query.exec(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'")) && query.next()
        && query.value(0).toInt() > 0;
}

bool SeriesLock::waitForWaiter(int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (!someoneWaits()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}
