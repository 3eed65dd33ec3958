#include "station/RecordService.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSemaphore>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QVector>

#include "records/RecordSpool.h"

// What the worker and this side share: the store, and whether answers are still wanted.
struct RecordService::Link
{
    QMutex mutex;
    RecordService *receiver = nullptr; // null once the service is gone
    std::unique_ptr<RecordStore> store;
    QObject worker;                    // lives on the thread: the context of its jobs
};

RecordService::RecordService(std::unique_ptr<RecordStore> store, QObject *parent)
    : QObject(parent),
      m_link(std::make_shared<Link>()),
      m_thread(new QThread)
{
    m_name = store->name();
    m_waitingPlace = store->waitingPlace();
    m_waitingRecord = store->waitingRecord();
    m_waiting = store->waitingCount();
    m_setAside = store->setAsideCount();
    store->handOver();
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
    // The store goes on its own thread, its connection with it; then the thread ends.
    const std::shared_ptr<Link> link = m_link;
    QThread *thread = m_thread;
    QMetaObject::invokeMethod(
        &m_link->worker,
        [link, thread] {
            link->store.reset();
            link->worker.moveToThread(nullptr);
            thread->quit();
        },
        Qt::QueuedConnection);
    if (m_thread->wait(QDeadlineTimer(EndWaitMs))) {
        delete m_thread;
        return;
    }
    // A worker still held by the database is left to the end of the process, as a run's thread is:
    // it ends by itself once its statement does.
    static QVector<QThread *> *leftRunning = new QVector<QThread *>;
    leftRunning->append(m_thread);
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

void RecordService::post(const std::function<std::function<void()>(RecordStore *)> &job)
{
    const std::shared_ptr<Link> link = m_link;
    QMetaObject::invokeMethod(
        &m_link->worker,
        [link, job] {
            RecordStore *store = link->store.get();
            if (!store)
                return;
            const std::function<void()> answer = job(store);
            const int waiting = store->waitingCount();
            const int setAside = store->setAsideCount();
            const QVector<RunMessage> notices = store->takeNotices();
            QMutexLocker lock(&link->mutex);
            if (!link->receiver)
                return;
            RecordService *service = link->receiver;
            QMetaObject::invokeMethod(
                service,
                [service, answer, waiting, setAside, notices] {
                    service->report(waiting, setAside, notices);
                    answer();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void RecordService::report(int waiting, int setAside, const QVector<RunMessage> &notices)
{
    for (const RunMessage &line : notices)
        emit notice(line);
    if (waiting == m_waiting && setAside == m_setAside)
        return;
    m_waiting = waiting;
    m_setAside = setAside;
    emit changed();
}

void RecordService::takeNumber(const RecordedRun &started)
{
    post([this, started](RecordStore *store) -> std::function<void()> {
        quint32 number = 0;
        RunMessage error;
        const RecordStore::Take take = store->takeSerialNumber(&number, &error, started);
        return [this, take, number, error] { emit numberTaken(take, number, error); };
    });
}

void RecordService::store(const RecordedRun &run)
{
    m_storing.insert(run.runId, run);
    post([this, run](RecordStore *store) -> std::function<void()> {
        RunMessage error;
        const bool kept = store->store(run, &error);
        const QString runId = run.runId;
        return [this, runId, kept, error] {
            m_storing.remove(runId);
            emit stored(runId, kept, error);
        };
    });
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

bool RecordService::waitForAnswers(int timeoutMs)
{
    // Done by the worker after everything asked before it, as its jobs run in order.
    const std::shared_ptr<QSemaphore> reached = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(&m_link->worker, [reached] { reached->release(); }, Qt::QueuedConnection);
    if (!reached->tryAcquire(1, timeoutMs))
        return false;
    // The answers are posted to this object by then.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return true;
}

bool RecordService::keepUnanswered(QString *error)
{
    if (m_storing.isEmpty())
        return true;
    if (m_waitingPlace.isEmpty()) {
        *error = QStringLiteral("the record's worker does not answer");
        return false;
    }
    RecordSpool spool(m_waitingPlace, m_waitingRecord);
    bool kept = true;
    for (const RecordedRun &run : qAsConst(m_storing))
        kept = spool.append(run.toLine(), error) && kept;
    // Answers that come later find nothing to tell.
    if (kept)
        m_storing.clear();
    return kept;
}
