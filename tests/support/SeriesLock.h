#ifndef SERIESLOCK_H
#define SERIESLOCK_H

#include <QString>

class PostgresServer;

// Another session of the server's, holding the series' rows locked in an open transaction (as a
// station whose cable was pulled between its UPDATE and its COMMIT leaves them), on the test's own
// connection; and a second one that watches for sessions waiting on a lock. Released at the end.
class SeriesLock
{
public:
    SeriesLock(const PostgresServer &server, const QString &database);
    ~SeriesLock();
    SeriesLock(const SeriesLock &) = delete;
    SeriesLock &operator=(const SeriesLock &) = delete;

    // The series' row made (committed), then locked until release().
    bool hold(const QString &series, quint32 next);
    bool isHeld() const;
    void release();
    // Whether another session waits for a lock now.
    bool someoneWaits() const;
    bool waitForWaiter(int timeoutMs = 60000) const;

private:
    QString m_holder;
    QString m_watcher;
    bool m_held = false;
};

#endif // SERIESLOCK_H
