#ifndef SQLRECORDSTORE_H
#define SQLRECORDSTORE_H

#include <QString>

#include <atomic>
#include <memory>

#include "records/RecordFailure.h"
#include "records/RecordSpool.h"
#include "records/RecordStore.h"
#include "records/RecordTarget.h"

class QSqlDatabase;
class QThread;

// The record in an SQLite file or a PostgreSQL database (RecordSchema's tables), through a Qt SQL
// connection of the store's own. Each run is one transaction (the run and its steps); each serial
// number another, of the series named, committed before the board's run starts. A database that
// cannot be reached (a server restarting, a network gone, a file locked for too long) is waited out:
// runs go to the spool and are sent, oldest first and each once, when it answers again; no number is
// given meanwhile (Take::Waiting). A failed statement closes the connection and opens a new one at
// once (a server that restarted); when that fails too the database is away. While it is away, the
// caller's thread never waits for a connection: whether it answers again is asked on a thread of
// its own (a probe, bounded by libpq's connect_timeout or SQLite's busy timeout), started and
// looked at by retry(). Waiting runs are sent a batch at a time (SpoolBatch), so that a long spool
// holds up the next request for one batch only. How a failed write is handled is told by its code
// (RecordFailure): a run the database refuses for what it holds (a value out of its range) is set
// aside with its reason, told in a notice, and holds up no other; a statement that ran into its
// bound (statement_timeout, lock_timeout, SQLite's busy timeout), a moment of read-only or a
// server shutting down is a database away, as a lost connection is; a grant taken away or a
// database not fit for writes (a table missing) gives no more numbers (Take::Refused, the grants
// a station needs named) and keeps the runs in the spool, sent once it is put right.
// store() and the spool: a run may be in the spool already when store() is called (its caller
// keeps every ended run there first); it leaves the spool once committed or set aside, and is
// added to it, once, while the database cannot take it. Used from one thread at a time.
class SqlRecordStore : public RecordStore
{
public:

    static constexpr int SpoolBatch = 20;

    // first, series: where serial numbers come from, when they are taken. The spool's lines carry
    // the record's identity(), and only those are sent.
    SqlRecordStore(const RecordTarget &target, const QString &spoolPath, quint32 first, const QString &series);
    ~SqlRecordStore() override;
    SqlRecordStore(const SqlRecordStore &) = delete;
    SqlRecordStore &operator=(const SqlRecordStore &) = delete;

    bool open(RunMessage *error) override;
    bool store(const RecordedRun &run, RunMessage *error) override;
    using RecordStore::takeSerialNumber;
    Take takeSerialNumber(quint32 *number, RunMessage *error, const RecordedRun &started) override;
    bool findPassedLabel(const QString &label, const QString &jobSha256, bool *found, RunMessage *error) override;
    int waitingCount() const override;
    bool retry() override;
    bool checkWritable(RunMessage *error) override;
    QVector<RunMessage> takeNotices() override;
    int setAsideCount() const override;
    QString waitingPlace() const override;
    QString waitingRecord() const override;
    qint64 nextSerialNumber() override;
    QString name() const override;
    QString spoolPath() const;
    // How the last write the store tried failed (its handling None when it passed).
    RecordFailure lastFailure() const;

    // The database a target names, the same for every way of writing it: an SQLite file's absolute
    // path, or a PostgreSQL server's host, port and database.
    static QString identity(const RecordTarget &target);
    // A spool an earlier version kept this record's runs in, under the record name it gave them:
    // its runs are moved into this store's spool when it opens.
    void takeOverSpool(const QString &path, const QString &record);

private:
    QSqlDatabase database() const;
    // Opens the connection when it is closed; without force, not while the database is away.
    bool connectDatabase(bool force, RunMessage *reason);
    // The probe: started when none runs; true once one has found the database answering.
    bool probeAnswered(RunMessage *reason);
    void endProbe();
    void disconnectDatabase();
    // Sends up to limit spooled runs, oldest first; true when none waits.
    bool sendSpool(int limit, RunMessage *reason);
    // False when the line stays where it is (the refused file could not be written).
    bool setAside(const QByteArray &line, const RunMessage &reason);
    // The run kept in the spool (once) while the database does not take it.
    bool keepWaiting(const RecordedRun &run, const RunMessage &reason, RunMessage *error);
    // The run's line gone from the spool, if it is there, once the database has it.
    void leaveSpool(const QString &runId);
    // A database that answers but takes no run now (a grant missing, a table gone): told once.
    void notTaking(const RunMessage &reason);
    // After a failure whose handling is PrivilegeMissing: the grants a station needs, in one line,
    // or the server's reason when they cannot be told.
    RunMessage grantsNeeded(const RunMessage &reason);
    void countWaiting();
    RunMessage unreachable(const RunMessage &reason, bool timedOut) const;

    RecordTarget m_target;
    RecordSpool m_spool;
    QString m_earlierSpool;
    QString m_earlierRecord;
    quint32 m_first;
    QString m_series;
    QString m_connectionName;
    bool m_connected = false;
    bool m_away = false;
    RunMessage m_lastReason;
    RecordFailure m_lastFailure;
    bool m_notTaking = false; // told that the database takes no run now
    struct Probe
    {
        std::atomic<int> answer {0}; // 0 while asking, 1 answered, 2 did not
        RunMessage reason;           // written before answer
    };
    std::shared_ptr<Probe> m_probeState;
    QThread *m_probe = nullptr;
    int m_waiting = 0;
    int m_setAside = 0;
    QVector<RunMessage> m_notices;

public:
    void useList(const QString &name) override;
    ProvisioningRow takenRow() const override;
    void setLastNumber(qint64 last) override;

private:
    QString m_list;         // the provisioning list whose rows go with the numbers
    ProvisioningRow m_row;  // given with the last number
    qint64 m_last = -1;     // the line's last number, -1: none given here
};

#endif // SQLRECORDSTORE_H
