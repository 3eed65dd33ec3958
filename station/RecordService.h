#ifndef RECORDSERVICE_H
#define RECORDSERVICE_H

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

#include "station/StationRecord.h"

class QThread;

// The station's record, its one owner: the store on a thread of its own ("record"), where every
// call of the store runs (its opening first, then a number taken, a run stored, the spool sent, a connection opened again),
// one at a time in the order asked; and, for a record that keeps runs aside (a database: its
// spool), a second thread ("record-disk") that never waits for the database. Each run handed to
// store() is appended to the spool there and flushed to the disk first, and only then handed to the
// record thread, which commits it and takes it out of the spool (RecordStore's contract): a run is
// safe on the disk before its commit is tried, whatever the server does, and a process killed at
// any moment after leaves it for the next station on this record. A JSON Lines record's line is its
// disk write, made on the record thread. Answers come back as signals on the thread that asked (the
// main thread), which never waits for a disk or a database. At the end, a record thread still held
// by the database (a statement within its bound, or a server frozen) is not waited for: it is left
// to the end of the process, and what it had not committed waits in the spool.
class RecordService : public StationRecord
{
    Q_OBJECT
public:
    static constexpr int EndWaitMs = 1000;

    // store: not opened yet; open() opens it on the record thread.
    explicit RecordService(std::unique_ptr<RecordStore> store, QObject *parent = nullptr);
    ~RecordService() override;

    // The first job: the store opened, checked, created or migrated, and whether the station may
    // write it, on the record thread; answered by opened().
    void open();

    QString name() const override;
    QString waitingPlace() const override;

    void takeNumber(const RecordedRun &started) override;
    void store(const RecordedRun &run) override;
    // More batches follow by themselves while runs wait and the record answers, each behind what
    // was asked first.
    void retry() override;
    void readNextNumber() override;
    void recount() override;
    void findPassedLabel(const QString &label, const QString &jobSha256) override;

    int waiting() const override;
    int setAside() const override;
    int storing() const override;
    int notRecorded() const override;
    bool waitForAnswers(int timeoutMs) override;

signals:
    // refusal: the one line why the record cannot be used; notice: a line about something put right
    // at open, or empty.
    void opened(bool ready, const RunMessage &refusal, const RunMessage &notice);

private:
    struct Link;
    using Job = std::function<std::function<void()>(RecordStore *)>;
    // Runs job on the record thread, then its answer on this thread (dropped once this is gone).
    void post(const Job &job);
    static void execute(const std::shared_ptr<Link> &link, const Job &job);
    void answered(int waiting, int setAside, const QVector<RunMessage> &notices);

    std::shared_ptr<Link> m_link;
    QThread *m_thread;
    QThread *m_diskThread = nullptr; // none when no run ever waits (a JSON Lines record)
    QString m_name;
    QString m_waitingPlace;
    int m_waiting = 0;
    int m_setAside = 0;
    bool m_retrying = false;
    QHash<QString, RecordedRun> m_storing;
    // The runs the spool held when the disk last counted them, and whether none was handed over since.
    QSet<QString> m_onDisk;
    bool m_counted = false;
};

#endif // RECORDSERVICE_H
