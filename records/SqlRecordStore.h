#ifndef SQLRECORDSTORE_H
#define SQLRECORDSTORE_H

#include <QElapsedTimer>
#include <QString>

#include "records/RecordSpool.h"
#include "records/RecordStore.h"
#include "records/RecordTarget.h"

class QSqlDatabase;

// The record in an SQLite file or a PostgreSQL database (RecordSchema's tables), through a Qt SQL
// connection of the store's own. Each run is one transaction (the run and its steps); each serial
// number another, of the series named, committed before the board's run starts. A database that
// cannot be reached (a server restarting, a network gone, a file locked for too long) is waited out:
// runs go to the spool and are sent, oldest first and each once, when it answers again; no number is
// given meanwhile (Take::Waiting). A failed statement closes the connection; the next attempt opens
// a new one, at most one attempt every RetryIntervalMs outside retry(), each bounded by libpq's
// connect_timeout or SQLite's busy timeout.
class SqlRecordStore : public RecordStore
{
public:
    static constexpr int RetryIntervalMs = 2000;

    // first, series: where serial numbers come from, when they are taken.
    SqlRecordStore(const RecordTarget &target, const QString &spoolPath, quint32 first, const QString &series,
                   bool english);
    ~SqlRecordStore() override;
    SqlRecordStore(const SqlRecordStore &) = delete;
    SqlRecordStore &operator=(const SqlRecordStore &) = delete;

    bool open(QString *error) override;
    bool store(const RunRecord &record, QString *error) override;
    Take takeSerialNumber(quint32 *number, QString *error) override;
    int waitingCount() const override;
    bool retry() override;
    QString name() const override;
    QString spoolPath() const;

private:
    QSqlDatabase database() const;
    // Opens the connection when it is closed; without force, not again within RetryIntervalMs of a
    // failed attempt.
    bool connectDatabase(bool force, QString *reason);
    void disconnectDatabase();
    // Sends the spooled runs, oldest first; true when none waits.
    bool sendSpool(QString *reason);
    void countWaiting();
    QString unreachable(const QString &reason) const;

    RecordTarget m_target;
    RecordSpool m_spool;
    quint32 m_first;
    QString m_series;
    bool m_english;
    QString m_connectionName;
    bool m_connected = false;
    bool m_failedBefore = false;
    QElapsedTimer m_lastFailure;
    QString m_lastReason;
    int m_waiting = 0;
};

#endif // SQLRECORDSTORE_H
