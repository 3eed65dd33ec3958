#ifndef POSTGRESSERVER_H
#define POSTGRESSERVER_H

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

// A PostgreSQL cluster of a test's own: made with initdb in a temporary folder, listening on a Unix
// socket there and on 127.0.0.1 (or the address given) at a free port (or the one given), with
// one database (database()) owned by the superuser (user()). Local connections need no password;
// connections over TCP need the
// role's password (scram-sha-256), which setPassword gives. stop() ends the server as a crash would
// (pg_ctl stop -m immediate) and start() brings it back on the same socket and port. When the
// process runs as root, the cluster runs as the unprivileged user "nobody" (initdb refuses root).
// With TLS (setTls before create): ssl = on with a server certificate for localhost and 127.0.0.1,
// signed by a CA the test makes with openssl (caFile()); connections over 127.0.0.1 then need TLS
// (hostssl) besides the password. otherCaFile() is a CA that signed nothing of the server's.
// freeze() stops its processes (SIGSTOP), thaw() lets them go on. Removed, server and files, at the
// end, never left frozen. Every wait is bounded.
class PostgresServer
{
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;

    // The folder of initdb, pg_ctl and postgres (VELKORA_PG_BINDIR, or the newest under
    // /usr/lib/postgresql); empty when they are not installed.
    static QString binaryFolder();

    void setTls(bool on);
    // Before create: the loopback address to listen on (127.0.0.1 unless given; on Linux all of
    // 127.0.0.0/8 is loopback) and the port (0: a free one), so that two clusters can share a port.
    void setAddress(const QString &address, int port = 0);
    QString caFile() const;
    QString otherCaFile() const;

    // initdb, start, create the database. False with the reason.
    bool create(QString *error);
    bool start(QString *error = nullptr);
    bool stop(QString *error = nullptr);
    bool isRunning() const;

    QString socketFolder() const;
    int port() const;
    QString user() const;
    QString database() const;
    // postgresql://user@%2F...socket...:port/database
    QString socketUrl(const QString &database = QString()) const;
    // postgresql://user@ADDRESS:port/database
    QString tcpUrl(const QString &database = QString()) const;

    // Freezes the server as a hung machine would: SIGSTOP to the postmaster and every backend. The
    // kernel still takes connections and acknowledges what is sent, so no time-out or keepalive of
    // a client fires. thaw() (SIGCONT) brings it back; stop() and the destructor thaw it first.
    bool freeze(QString *error = nullptr);
    bool thaw();
    bool isFrozen() const;

    // Runs SQL as the superuser on the database (or another one); false with the reason.
    bool execute(const QString &sql, QString *error = nullptr, const QString &database = QString()) const;
    bool setPassword(const QString &password, QString *error = nullptr) const;

private:
    // A tool of the server's folder, or a program found in PATH (openssl).
    bool runTool(const QString &tool, const QStringList &arguments, int timeoutMs, QString *error) const;
    // The CAs and the server's key and certificate, in the temporary folder.
    bool makeCertificates(QString *error) const;

    QTemporaryDir m_dir;
    QVector<int> m_frozen; // the processes stopped, the postmaster first
    QString m_bin;
    int m_port = 0;
    int m_givenPort = 0;
    QString m_address = QStringLiteral("127.0.0.1");
    bool m_running = false;
    bool m_tls = false;
};

#endif // POSTGRESSERVER_H
