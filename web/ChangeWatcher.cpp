/*
 * Watches a record from a background thread and raises a shared counter that wakes the threads
 * waiting on it. The constructor works out the kind of record, and start runs either a loop that
 * compares file fingerprints or an event loop that asks a server for its newest run and, where
 * built in, listens for announcements. Both loops report through raise, which also gives the desk
 * the new number, and both end once the stopping flag is set.
 */
#include "web/ChangeWatcher.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include "base/RunMessage.h"
#include "records/RecordTarget.h"
#include "web/RecordDesk.h"
#ifdef VELKORA_WEB_LISTEN
#include "web/RunListener.h"
#endif

namespace {

constexpr int TickMs = 100;
constexpr int FirstRetryMs = 1000;

// A server database's newest run as one text; empty when it is away or busy: the next look tells.
QString newest(RecordDesk *desk)
{
    QString text;
    QString error;
    if (desk->newestRun(&text, &error) != RecordDesk::Status::Done)
        return QString();
    return text;
}

// Existence, size and modification time of each file make one text, such as "1 4096
// 1700000000000;". In write-ahead mode an SQLite commit can leave the main file unchanged for a
// while, so the "-wal" file is part of it.
QString fileFingerprint(const QString &path, bool sqlite)
{
    QString text;
    for (const QString &file : sqlite ? QStringList {path, path + QStringLiteral("-wal")} : QStringList {path}) {
        const QFileInfo info(file);
        text += QStringLiteral("%1 %2 %3;").arg(info.exists() ? 1 : 0).arg(info.size())
                    .arg(info.lastModified().toMSecsSinceEpoch());
    }
    return text;
}

} // namespace

ChangeWatcher::ChangeWatcher(RecordDesk *desk) : m_desk(desk), m_state(std::make_shared<State>())
{
    RecordTarget target;
    RunMessage refusal;
    if (target.parse(desk->record(), &refusal)) {
        m_server = target.kind() == RecordTarget::Kind::Postgresql;
        m_sqlite = target.kind() == RecordTarget::Kind::Sqlite;
        m_path = target.path();
    }
}

ChangeWatcher::~ChangeWatcher()
{
    stop();
}

void ChangeWatcher::start()
{
    // The thread gets copies and does not capture this, since stop may detach it and the watcher's
    // members may then be gone.
    std::shared_ptr<State> state = m_state;
    RecordDesk *desk = m_desk;
    const QString path = m_path;
    const bool sqlite = m_sqlite;
    const bool server = m_server;
    m_thread = std::thread([state, desk, path, sqlite, server] {
        if (server)
            watchServer(state, desk);
        else
            watchFiles(state, desk, path, sqlite);
        // Setting finished under the mutex means stop cannot miss it between testing its condition
        // and going to sleep.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->finished = true;
        state->changed.notify_all();
    });
}

void ChangeWatcher::stop()
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->stopping = true;
    m_state->changed.notify_all();
    // A watcher that was not started, or was already stopped, ends here; the destructor calls stop
    // again after an explicit one.
    if (!m_thread.joinable())
        return;
    // A thread held by a server frozen keeps its state and is left to the end of the process.
    const bool finished = m_state->changed.wait_for(lock, std::chrono::milliseconds(StopWaitMs),
                                                    [this] { return m_state->finished; });
    lock.unlock();
    if (finished)
        m_thread.join();
    else
        m_thread.detach();
}

quint64 ChangeWatcher::waitForChange(quint64 seen, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    // The condition is tested before sleeping, so a change made between two calls is answered at
    // once. The counter begins at 1, so passing 0 returns immediately; after a timeout the result
    // equals seen.
    m_state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_state->stopping || m_state->generation != seen; });
    return m_state->generation;
}

void ChangeWatcher::raise(State &state, RecordDesk *desk)
{
    // The caller must not hold this mutex, as it is not recursive.
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.generation;
    // The desk learns the number before the waiters wake, so a woken thread that asks the desk is
    // not given an answer kept for the previous generation.
    desk->setGeneration(state.generation);
    state.changed.notify_all();
}

void ChangeWatcher::watchFiles(const std::shared_ptr<State> &state, RecordDesk *desk, const QString &path, bool sqlite)
{
    QString last = fileFingerprint(path, sqlite);
    std::unique_lock<std::mutex> lock(state->mutex);
    while (!state->stopping) {
        // Normally this runs into its timeout and so sets the polling pace; a stop cuts it short.
        state->changed.wait_for(lock, std::chrono::milliseconds(PollMs), [&] { return bool(state->stopping); });
        if (state->stopping)
            break;
        // Released because raise locks it again, and so that waiters are not held up by the file
        // access.
        lock.unlock();
        const QString now = fileFingerprint(path, sqlite);
        // Several writes between two looks count as one change.
        if (now != last) {
            last = now;
            raise(*state, desk);
        }
        lock.lock();
    }
}

void ChangeWatcher::watchServer(const std::shared_ptr<State> &state, RecordDesk *desk)
{
    QEventLoop loop; // this thread's event dispatcher, for the listener's socket
    QSet<QString> heard; // the runs announced since the last look: told already
#ifdef VELKORA_WEB_LISTEN
    RunListener listener(desk->record(), [&](const QString &runId) {
        raise(*state, desk);
        heard.insert(runId);
    });
#endif
    // The starting point for comparison: the runs already in the record are not reported as a
    // change when this read succeeds.
    QString last = newest(desk);
    QElapsedTimer clock;
    clock.start();
    qint64 nextTry = 0;
    qint64 retryMs = FirstRetryMs;
    qint64 lastCheck = 0;
    qint64 lastPoll = 0;
    QTimer tick;
    tick.setInterval(TickMs);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (state->stopping) {
            loop.quit();
            return;
        }
        const qint64 now = clock.elapsed();
        bool look = now - lastPoll >= FallbackPollMs;
#ifdef VELKORA_WEB_LISTEN
        if (!listener.listening()) {
            QString error;
            // The first try is due at once because nextTry starts at 0. Repeated failures wait
            // 1000, 2000, 4000 and then 5000 ms, and a success resets the wait.
            if (now >= nextTry && listener.listen(&error)) {
                retryMs = FirstRetryMs;
                lastCheck = now;
                look = true; // what was committed while it did not listen
            } else if (now >= nextTry) {
                nextTry = now + retryMs;
                retryMs = qMin<qint64>(retryMs * 2, RetryMaxMs);
            }
        } else if (now - lastCheck >= CheckMs) {
            lastCheck = now;
            // A failed check has closed the connection, so later ticks take the branch above and
            // connect again.
            if (!listener.check())
                nextTry = clock.elapsed() + FirstRetryMs;
        }
#else
        Q_UNUSED(nextTry)
        Q_UNUSED(retryMs)
        Q_UNUSED(lastCheck)
#endif
        if (!heard.isEmpty() || look) {
            // A newest run announced is not told twice; any other change is.
            const QString seen = newest(desk);
            // The run's id is the part before the first space. If "r7" was announced and is still
            // the newest, it was raised already; if the newest is "r8", unannounced, it is raised
            // here.
            if (!seen.isEmpty() && seen != last && !heard.contains(seen.section(QLatin1Char(' '), 0, 0)))
                raise(*state, desk);
            // An empty text may mean a failed read, so the last known run is kept for the next
            // comparison.
            if (!seen.isEmpty())
                last = seen;
            heard.clear();
            // The clock is read again because the look may have waited long for its turn at the
            // desk.
            lastPoll = clock.elapsed();
        }
    });
    tick.start();
    // Blocks until a tick sees the stopping flag. The timer and the listener are locals, so they
    // are destroyed on the thread that made them, as Qt requires of timers and database
    // connections.
    loop.exec();
}
