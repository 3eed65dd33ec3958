#ifndef OFFTHREADJOB_H
#define OFFTHREADJOB_H

#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

class QObject;

// Work that may wait on a disk or a database, run on a short thread of its own so that the thread
// that asked (one that draws or takes Stop) never waits for it: its answer is told on the asking
// object's thread, unless the job was let go (cancel(), or the object destroyed) meanwhile. The
// thread is not waited for by anyone: it ends by itself once its work does. Made and let go on the
// asking object's thread.
class OffThreadJob
{
public:
    // Runs off this thread; gives the answer, which then runs on the receiver's thread.
    using Work = std::function<std::function<void()>()>;

    static std::shared_ptr<OffThreadJob> start(QObject *receiver, const QString &threadName, const Work &work);
    // No answer comes from now on.
    void cancel();

private:
    explicit OffThreadJob(QObject *receiver);

    QMutex m_mutex;
    QObject *m_receiver; // null once let go
};

#endif // OFFTHREADJOB_H
