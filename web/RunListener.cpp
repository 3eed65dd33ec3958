/*
 * Keeps a database connection subscribed to one notification channel and hands each payload to a
 * callback. Listening starts by closing what was open, so the same object can be used again after
 * a lost connection. The listening flag is set once the subscription succeeds and cleared by
 * close, which a failed check also calls. The owning thread must run an event loop for
 * notifications to arrive.
 */
#include "web/RunListener.h"

#include <QAtomicInteger>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>

#include "base/RunMessage.h"
#include "records/RecordConnection.h"
#include "records/RecordTarget.h"
#include "records/RecordWrites.h"

const char *const RunListener::Channel = RecordWrites::RunsChannel;

namespace {

QString connectionName()
{
    static QAtomicInteger<int> count;
    // Qt keeps connections by name for the whole process, and adding one under a name in use
    // replaces it, so each listener takes the next number.
    return QStringLiteral("velkora-web-listener-%1").arg(count.fetchAndAddRelaxed(1));
}

} // namespace

RunListener::RunListener(const QString &record, std::function<void(const QString &)> heard)
    : m_record(record), m_connection(connectionName()), m_heard(std::move(heard))
{
}

RunListener::~RunListener()
{
    close();
    // The handle must be let go before removeDatabase, which expects no QSqlDatabase object to be
    // using the connection.
    m_database = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
}

bool RunListener::listen(QString *error)
{
    close();
    RecordTarget target;
    RunMessage reason;
    if (!target.parse(m_record, &reason) || !RecordConnection::connectTarget(target, m_connection, true, &reason)) {
        *error = reason.text(true);
        return false;
    }
    // The false asks for the handle without opening the connection; connectTarget has dealt with
    // that.
    m_database = QSqlDatabase::database(m_connection, false);
    QSqlDriver *driver = m_database.driver();
    QObject::connect(driver, QOverload<const QString &, QSqlDriver::NotificationSource, const QVariant &>::of(&QSqlDriver::notification),
                     driver, [this](const QString &name, QSqlDriver::NotificationSource, const QVariant &payload) {
        if (name == QLatin1String(Channel))
            m_heard(payload.toString());
    });
    if (!driver->subscribeToNotification(QString::fromLatin1(Channel))) {
        *error = RecordConnection::errorText(driver->lastError());
        close();
        return false;
    }
    m_listening = true;
    return true;
}

bool RunListener::check()
{
    if (!m_listening)
        return false;
    // LISTEN again changes nothing on a live connection and fails on a lost one; it also leaves
    // the listener's backend known by its last statement.
    QSqlQuery query(m_database);
    if (query.exec(QStringLiteral("LISTEN ") + QString::fromLatin1(Channel)))
        return true;
    close();
    return false;
}

void RunListener::close()
{
    // Cleared first and in every case, so calling close twice or before listen does no harm.
    m_listening = false;
    if (m_database.isValid() && m_database.isOpen()) {
        // Removes the handler, which captures this, before the connection is closed; listen
        // attaches a new one.
        m_database.driver()->disconnect();
        m_database.close();
    }
}
