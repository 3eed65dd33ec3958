#ifndef RECORDSERVICE_H
#define RECORDSERVICE_H

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "base/RunMessage.h"
#include "records/RecordStore.h"
#include "records/RecordedRun.h"

class QThread;

// The station's record on a thread of its own: every call of the store (a number taken, a run
// stored, the spool sent, a connection opened again) runs there, one at a time in the order asked,
// and its answer comes back as a signal on the thread that asked. The thread that draws and takes
// Stop never waits for a database, whatever the server does. At the end, a worker still held by
// the database (a statement within its bound) is not waited for: it is left to the end of the
// process, and runs it had not kept yet are appended to the spool from here (a run sent twice is
// kept once).
class RecordService : public QObject
{
    Q_OBJECT
public:
    static constexpr int EndWaitMs = 1000;

    explicit RecordService(std::unique_ptr<RecordStore> store, QObject *parent = nullptr);
    ~RecordService() override;

    QString name() const;
    QString waitingPlace() const;

    // Answered by numberTaken. started: the run the number is for, as it begins: the record keeps
    // its row with the number, in the same transaction.
    void takeNumber(const RecordedRun &started);
    // Answered by stored.
    void store(const RecordedRun &run);
    // Sends a batch of what waits and reconnects when needed; answered by retried. More batches
    // follow by themselves while runs wait and the record answers, each behind what was asked first.
    void retry();
    // Answered by nextNumber.
    void readNextNumber();

    // Runs waiting in the spool, as last told; runs set aside in this session.
    int waiting() const;
    int setAside() const;
    // Runs handed to store() and not answered yet.
    int storing() const;
    // Waits, no longer than timeoutMs, until the worker has done what was asked before, and then
    // answers at once (the signals come before this returns): false when the time ran out.
    bool waitForAnswers(int timeoutMs);
    // Keeps in the spool, from this thread, every run handed to store() and not answered yet (the
    // worker is held): true when there are none left unkept.
    bool keepUnanswered(QString *error);

signals:
    void numberTaken(RecordStore::Take take, quint32 number, const RunMessage &error);
    void stored(const QString &runId, bool kept, const RunMessage &error);
    void retried(bool answered);
    void nextNumber(qint64 next);
    // A line of the store's own (a run refused and set aside).
    void notice(const RunMessage &line);
    // waiting() or setAside() changed.
    void changed();

private:
    struct Link;
    // Runs job on the worker, then answer on this thread (dropped once this is gone).
    void post(const std::function<std::function<void()>(RecordStore *)> &job);
    void report(int waiting, int setAside, const QVector<RunMessage> &notices);

    std::shared_ptr<Link> m_link;
    QThread *m_thread;
    QString m_name;
    QString m_waitingPlace;
    QString m_waitingRecord;
    int m_waiting = 0;
    int m_setAside = 0;
    bool m_retrying = false;
    QHash<QString, RecordedRun> m_storing;
};

#endif // RECORDSERVICE_H
