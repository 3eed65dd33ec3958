#ifndef RUNLISTENER_H
#define RUNLISTENER_H

#include <QSqlDatabase>
#include <QString>

#include <functional>

// A PostgreSQL record's runs as they are committed: LISTEN on the channel the stations' NOTIFY
// speaks on (RecordWrites), over a connection of its own that lives as long as the listener. The
// notifications come through the thread's event loop; each calls heard with the run's run_id. listen() connects (within
// libpq's connect_timeout) and listens; check() makes one round trip on the connection, which
// tells a connection lost (a server restarted, the backend ended) and closes it, for listen() to
// try again. On a server frozen either waits until it answers. The thread that made it owns it.
class RunListener
{
public:
    RunListener(const QString &record, std::function<void(const QString &runId)> heard);
    ~RunListener();
    RunListener(const RunListener &) = delete;
    RunListener &operator=(const RunListener &) = delete;

    bool listen(QString *error);
    bool check();
    void close();
    bool listening() const { return m_listening; }

    static const char *const Channel;

private:
    QString m_record;
    QString m_connection;
    // Held while it listens: a thread left in a statement (a server frozen) keeps its connection
    // from being closed under it when the process ends.
    QSqlDatabase m_database;
    std::function<void(const QString &)> m_heard;
    bool m_listening = false;
};

#endif // RUNLISTENER_H
