#include "station/RecordService.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>
#include <QVector>

#include "records/RecordSpool.h"

namespace {

// Threads still held at the end (by a database, a disk), left to the end of the process.
void leaveRunning(QThread *thread)
{
    static QVector<QThread *> *leftRunning = new QVector<QThread *>;
    leftRunning->append(thread);
}

} // namespace

// What the threads and this side share: the store and the spool, and whether answers are still
// wanted. The store is used on the record thread only, the spool on the disk thread only.
struct RecordService::Link
{
    QMutex mutex;
    RecordService *receiver = nullptr; // null once the service is gone
    std::unique_ptr<RecordStore> store;
    std::unique_ptr<RecordSpool> spool;
    QObject worker;                    // lives on the record thread: the context of its jobs
    QObject disk;                      // lives on the disk thread
    QAtomicInt busy;                   // record jobs asked and not done

    // Runs answer on the receiver's thread, when there is still one.
    void answer(const std::function<void(RecordService *)> &answer)
    {
        QMutexLocker lock(&mutex);
        if (!receiver)
            return;
        RecordService *service = receiver;
        QMetaObject::invokeMethod(service, [service, answer] { answer(service); }, Qt::QueuedConnection);
    }
};

RecordService::RecordService(std::unique_ptr<RecordStore> store, QObject *parent)
    : StationRecord(parent),
      m_link(std::make_shared<Link>()),
      m_thread(new QThread)
{
    m_name = store->name();
    m_waitingPlace = store->waitingPlace();
    m_waiting = store->waitingCount();
    m_setAside = store->setAsideCount();
    if (!m_waitingPlace.isEmpty()) {
        m_link->spool.reset(new RecordSpool(m_waitingPlace, store->waitingRecord()));
        m_diskThread = new QThread;
        m_diskThread->setObjectName(QStringLiteral("record-disk"));
        m_link->disk.moveToThread(m_diskThread);
        m_diskThread->start();
    }
    m_link->store = std::move(store);
    m_link->receiver = this;
    m_link->worker.moveToThread(m_thread);
    m_thread->setObjectName(QStringLiteral("record"));
    m_thread->start();
}

RecordService::~RecordService()
{
    {
        QMutexLocker lock(&m_link->mutex);
        m_link->receiver = nullptr;
    }
    const std::shared_ptr<Link> link = m_link;
    // The disk first: the runs it hands on reach the record thread before that thread's end.
    if (m_diskThread) {
        QThread *disk = m_diskThread;
        QMetaObject::invokeMethod(
            &m_link->disk,
            [link, disk] {
                link->spool.reset();
                link->disk.moveToThread(nullptr);
                disk->quit();
            },
            Qt::QueuedConnection);
        if (m_diskThread->wait(QDeadlineTimer(EndWaitMs)))
            delete m_diskThread;
        else
            leaveRunning(m_diskThread);
    }
    // The store goes on its own thread, its connection with it; then the thread ends. One held by
    // the database is not waited for.
    const bool held = m_link->busy.loadAcquire() > 0;
    QThread *thread = m_thread;
    QMetaObject::invokeMethod(
        &m_link->worker,
        [link, thread] {
            link->store.reset();
            link->worker.moveToThread(nullptr);
            thread->quit();
        },
        Qt::QueuedConnection);
    if (m_thread->wait(QDeadlineTimer(held ? 0 : EndWaitMs))) {
        delete m_thread;
        return;
    }
    leaveRunning(m_thread);
}

QString RecordService::name() const
{
    return m_name;
}

QString RecordService::waitingPlace() const
{
    return m_waitingPlace;
}

int RecordService::waiting() const
{
    return m_waiting;
}

int RecordService::setAside() const
{
    return m_setAside;
}

int RecordService::storing() const
{
    return m_storing.size();
}

int RecordService::notRecorded() const
{
    if (m_storing.isEmpty())
        return m_waiting;
    // Runs not answered are on the disk too (or on their way there): each counted once.
    if (m_counted) {
        QSet<QString> runs = m_onDisk;
        for (auto it = m_storing.cbegin(); it != m_storing.cend(); ++it)
            runs.insert(it.key());
        return runs.size();
    }
    return m_waiting + m_storing.size();
}

void RecordService::execute(const std::shared_ptr<Link> &link, const Job &job)
{
    RecordStore *store = link->store.get();
    if (!store) {
        link->busy.fetchAndSubAcquire(1);
        return;
    }
    const std::function<void()> answer = job(store);
    const int waiting = store->waitingCount();
    const int setAside = store->setAsideCount();
    const QVector<RunMessage> notices = store->takeNotices();
    link->busy.fetchAndSubAcquire(1);
    link->answer([answer, waiting, setAside, notices](RecordService *service) {
        service->answered(waiting, setAside, notices);
        answer();
    });
}

void RecordService::post(const Job &job)
{
    const std::shared_ptr<Link> link = m_link;
    link->busy.fetchAndAddAcquire(1);
    QMetaObject::invokeMethod(&m_link->worker, [link, job] { execute(link, job); }, Qt::QueuedConnection);
}

void RecordService::answered(int waiting, int setAside, const QVector<RunMessage> &notices)
{
    for (const RunMessage &line : notices)
        emit notice(line);
    if (waiting == m_waiting && setAside == m_setAside)
        return;
    m_waiting = waiting;
    m_setAside = setAside;
    emit changed();
}

void RecordService::open()
{
    post([this](RecordStore *store) -> std::function<void()> {
        RunMessage refusal;
        const bool ready = store->open(&refusal) && store->checkWritable(&refusal);
        const RunMessage notice = ready ? store->openNotice() : RunMessage();
        return [this, ready, refusal, notice] { emit opened(ready, refusal, notice); };
    });
}

void RecordService::takeNumber(const RecordedRun &started)
{
    post([this, started](RecordStore *store) -> std::function<void()> {
        quint32 number = 0;
        RunMessage error;
        const RecordStore::Take take = store->takeSerialNumber(&number, &error, started);
        const ProvisioningRow row = take == RecordStore::Take::Taken ? store->takenRow() : ProvisioningRow();
        return [this, take, number, error, row] {
            if (!row.isEmpty())
                emit rowTaken(row);
            emit numberTaken(take, number, error);
        };
    });
}

void RecordService::findPassedLabel(const QString &label, const QString &jobSha256)
{
    post([this, label, jobSha256](RecordStore *store) -> std::function<void()> {
        bool found = false;
        RunMessage error;
        if (!store->findPassedLabel(label, jobSha256, &found, &error))
            return [this, label, error] { emit labelFound(label, false, error); };
        return [this, label, found] { emit labelFound(label, found, RunMessage()); };
    });
}

void RecordService::store(const RecordedRun &run)
{
    m_storing.insert(run.runId, run);
    m_counted = false;
    const Job job = [this, run](RecordStore *store) -> std::function<void()> {
        RunMessage error;
        const bool kept = store->store(run, &error);
        const QString runId = run.runId;
        return [this, runId, kept, error] {
            m_storing.remove(runId);
            emit stored(runId, kept, error);
        };
    };
    if (!m_diskThread) {
        post(job);
        return;
    }
    // On the disk before the database is asked; the record thread takes it from there.
    const std::shared_ptr<Link> link = m_link;
    link->busy.fetchAndAddAcquire(1);
    QMetaObject::invokeMethod(
        &m_link->disk,
        [link, run, job] {
            // When the disk refuses it, the store's own spool is tried if the commit fails too.
            QString error;
            link->spool->appendOnce(run.toLine(), &error);
            QMetaObject::invokeMethod(&link->worker, [link, job] { execute(link, job); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void RecordService::retry()
{
    // One at a time: a retry asked while one is on its way adds nothing.
    if (m_retrying)
        return;
    m_retrying = true;
    post([this](RecordStore *store) -> std::function<void()> {
        const int before = store->waitingCount();
        const bool answered = store->retry();
        const bool more = !answered && store->waitingCount() < before && store->waitingCount() > 0;
        return [this, answered, more] {
            m_retrying = false;
            emit retried(answered);
            // The next batch, behind what was asked meanwhile.
            if (more)
                retry();
        };
    });
}

void RecordService::readNextNumber()
{
    post([this](RecordStore *store) -> std::function<void()> {
        const qint64 next = store->nextSerialNumber();
        return [this, next] { emit nextNumber(next); };
    });
}

void RecordService::recount()
{
    if (!m_diskThread)
        return;
    const std::shared_ptr<Link> link = m_link;
    QMetaObject::invokeMethod(
        &m_link->disk,
        [link] {
            QList<QByteArray> lines;
            QString error;
            if (!link->spool->read(&lines, &error))
                return;
            QSet<QString> runs;
            for (const QByteArray &line : qAsConst(lines)) {
                const QString runId = RecordSpool::runId(line);
                if (!runId.isEmpty())
                    runs.insert(runId);
            }
            link->answer([runs](RecordService *service) {
                service->m_onDisk = runs;
                service->m_counted = true;
                emit service->changed();
            });
        },
        Qt::QueuedConnection);
}

bool RecordService::waitForAnswers(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Reached by each thread after everything asked of it before, as its jobs run in order; the
    // disk hands the record thread its mark behind the runs it handed on.
    const std::shared_ptr<QSemaphore> onDisk = std::make_shared<QSemaphore>();
    const std::shared_ptr<QSemaphore> reached = std::make_shared<QSemaphore>();
    const std::shared_ptr<Link> link = m_link;
    const auto toRecord = [link, reached] {
        QMetaObject::invokeMethod(&link->worker, [reached] { reached->release(); }, Qt::QueuedConnection);
    };
    if (m_diskThread) {
        QMetaObject::invokeMethod(
            &m_link->disk,
            [onDisk, toRecord] {
                onDisk->release();
                toRecord();
            },
            Qt::QueuedConnection);
        if (!onDisk->tryAcquire(1, int(qMax<qint64>(0, deadline.remainingTime()))))
            return false;
    } else {
        toRecord();
    }
    const bool answered = reached->tryAcquire(1, int(qMax<qint64>(0, deadline.remainingTime())));
    // The answers are posted to this object by then.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return answered;
}
