/*
 * Runs the work on a thread of its own and posts the answer it returns to the receiver's event
 * loop. The shared receiver pointer, cleared by cancel, is tested before posting and again before
 * the answer runs.
 */
#include "base/OffThreadJob.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QObject>
#include <QThread>

OffThreadJob::OffThreadJob(QObject *receiver)
    : m_receiver(receiver)
{
}

std::shared_ptr<OffThreadJob> OffThreadJob::start(QObject *receiver, const QString &threadName, const Work &work)
{
    const std::shared_ptr<OffThreadJob> job(new OffThreadJob(receiver));
    QThread *thread = QThread::create([job, work] {
        const std::function<void()> answer = work();
        // Taken only after the work returns, so cancel never waits for the work itself, and held
        // while posting so the receiver cannot be cleared between check and use.
        QMutexLocker lock(&job->m_mutex);
        if (!job->m_receiver)
            return;
        // Dropped by Qt when the receiver goes first; skipped when the job is let go after this.
        QMetaObject::invokeMethod(
            job->m_receiver,
            [job, answer] {
                if (job->m_receiver)
                    answer();
            },
            Qt::QueuedConnection);
    });
    thread->setObjectName(threadName);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return job;
}

void OffThreadJob::cancel()
{
    QMutexLocker lock(&m_mutex);
    m_receiver = nullptr;
}
