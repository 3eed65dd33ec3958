#ifndef CHANGEWATCHER_H
#define CHANGEWATCHER_H

#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class RecordDesk;

// Tells when the record changes, on a thread of its own that looks every PollMs: a JSON Lines
// file's size and modification time, an SQLite file's and its write-ahead log's, a server
// database's newest run (asked through the desk, in its turns). Each change raises the generation
// and wakes every waiter. Its thread is its own; generation and wait from any thread.
class ChangeWatcher
{
public:
    explicit ChangeWatcher(RecordDesk *desk);
    ~ChangeWatcher();

    void start();
    void stop();

    quint64 generation() const { return m_generation; }
    // Waits at most timeoutMs for a generation other than seen; the generation then. A stopped
    // watcher answers at once.
    quint64 waitForChange(quint64 seen, int timeoutMs);
    bool stopped() const { return m_stopping; }

    static constexpr int PollMs = 500;

private:
    void watch();
    QString fingerprint();

    RecordDesk *m_desk;
    QString m_path;
    bool m_server = false;
    bool m_sqlite = false;
    std::atomic<quint64> m_generation {1};
    std::atomic<bool> m_stopping {false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
};

#endif // CHANGEWATCHER_H
