#ifndef CHANGEWATCHER_H
#define CHANGEWATCHER_H

#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class RecordDesk;

// Tells when the record changes, on a thread of its own. A JSON Lines file's size and modification
// time, an SQLite file's and its write-ahead log's are looked at every PollMs. A PostgreSQL
// record's commits come as they happen: the thread LISTENs (RunListener) with an event loop of its
// own, checks its connection every CheckMs and connects again when it is lost (after 1 s, then
// twice as long each time, RetryMaxMs at most); the newest run is also asked every FallbackPollMs
// (through the desk, in its turns) for what no notification tells (a connection lost, a station
// of a version that does not announce its runs). Each change raises the generation and wakes every
// waiter. stop() waits StopWaitMs at most: a thread held by a server frozen is left to the end of
// the process. Its thread is its own; generation and wait from any thread.
class ChangeWatcher
{
public:
    explicit ChangeWatcher(RecordDesk *desk);
    ~ChangeWatcher();

    void start();
    void stop();

    quint64 generation() const { return m_state->generation; }
    // Waits at most timeoutMs for a generation other than seen; the generation then. A stopped
    // watcher answers at once.
    quint64 waitForChange(quint64 seen, int timeoutMs);
    bool stopped() const { return m_state->stopping; }

    static constexpr int PollMs = 500;
    static constexpr int FallbackPollMs = 5000;
    static constexpr int CheckMs = 2000;
    static constexpr int RetryMaxMs = 5000;
    static constexpr int StopWaitMs = 1000;

private:
    // What the thread shares with the watcher, kept by both: a thread left keeps it alive.
    struct State
    {
        std::atomic<quint64> generation {1};
        std::atomic<bool> stopping {false};
        bool finished = false;
        std::mutex mutex;
        std::condition_variable changed;
    };

    static void watchFiles(const std::shared_ptr<State> &state, RecordDesk *desk, const QString &path, bool sqlite);
    static void watchServer(const std::shared_ptr<State> &state, RecordDesk *desk);
    static void raise(State &state, RecordDesk *desk);

    RecordDesk *m_desk;
    QString m_path;
    bool m_server = false;
    bool m_sqlite = false;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

#endif // CHANGEWATCHER_H
