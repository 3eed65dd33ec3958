/*
 * Builds a throwaway PostgreSQL cluster in a temporary folder and drives it through the server's
 * own command-line tools. create() does the whole setup: certificates if TLS is on, initdb, the
 * settings files, the first start and the records database; so setTls() and setAddress() must come
 * before it. Afterwards start() and stop() cycle the same cluster, while freeze() and thaw()
 * suspend and resume its processes with signals. SQL goes through the Unix socket in that folder,
 * which asks for no password, while TCP clients must log in with one.
 */
#include "support/PostgresServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char *const Superuser = "velkora";
const char *const DatabaseName = "velkora_records";
// PostgreSQL refuses to run as root, so a test run by root hands the folder to this account and
// runs the tools as it.
const char *const Unprivileged = "nobody";

// A TCP port on 127.0.0.1 that nothing listens on now.
int freePort()
{
    // Binding to port 0 lets the kernel choose a free port, and getsockname reads the choice back.
    // The socket is closed before returning so that the server can bind the same number. A result
    // of 0 means that a step failed.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Creates the file if it is missing, and counts a short write as a failure.
bool appendText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(text) == text.size();
}

} // namespace

PostgresServer::PostgresServer()
    : m_bin(binaryFolder())
{
}

PostgresServer::~PostgresServer()
{
    thaw();
    if (m_running)
        stop();
}

// The environment variable decides alone: if its folder has no initdb, the result is empty and the
// installed versions are not tried. An empty result makes create() fail with a message.
QString PostgresServer::binaryFolder()
{
    const QString given = qEnvironmentVariable("VELKORA_PG_BINDIR");
    if (!given.isEmpty())
        return QFile::exists(given + QStringLiteral("/initdb")) ? given : QString();
    QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList names = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Newest first, compared as numbers: 16 comes before 9, which a comparison of strings would
    // turn round. A name such as "9.6" is no integer, counts as 0 and goes last.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    for (const QString &name : names) {
        const QString bin = versions.filePath(name + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    return QString();
}

// Runs a tool to its end and succeeds only on a normal exit with code 0. On failure the tool's
// merged stdout and stderr become the error text; error may be null here.
bool PostgresServer::runTool(const QString &tool, const QStringList &arguments, int timeoutMs, QString *error) const
{
    QProcess process;
    // The tools start in a folder that the unprivileged account owns, wherever the test itself was
    // started.
    process.setWorkingDirectory(m_dir.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The server's own programs come from m_bin; others, such as openssl, are looked up in PATH.
    const QString program = QFile::exists(m_bin + QLatin1Char('/') + tool) ? m_bin + QLatin1Char('/') + tool
                                                                        : QStandardPaths::findExecutable(tool);
    // The "--" ends runuser's own options, so that the tool's options, such as -D, reach the tool.
    if (::geteuid() == 0)
        process.start(QStringLiteral("runuser"), QStringList {QStringLiteral("-u"), QString::fromLatin1(Unprivileged),
                                                              QStringLiteral("--"), program} + arguments);
    else
        process.start(program, arguments);
    if (!process.waitForStarted(30000) || !process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(10000);
        if (error)
            *error = QStringLiteral("%1 did not finish: %2").arg(tool, QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("%1 failed: %2").arg(tool, QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

// The steps build on each other: the folder changes owner before a tool writes in it, and the
// settings are in place before the first start. error must not be null, as it is written here
// without a check.
bool PostgresServer::create(QString *error)
{
    if (m_bin.isEmpty()) {
        *error = QStringLiteral("the PostgreSQL server's programs (initdb, pg_ctl) are not installed");
        return false;
    }
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    // initdb runs as the other account and creates the data folder inside this one, so that
    // account must own it.
    if (::geteuid() == 0) {
        const passwd *entry = ::getpwnam(Unprivileged);
        if (!entry || ::chown(QFile::encodeName(m_dir.path()).constData(), entry->pw_uid, entry->pw_gid) != 0) {
            *error = QStringLiteral("cannot hand the temporary folder to the user %1").arg(QLatin1String(Unprivileged));
            return false;
        }
    }
    if (m_tls && !makeCertificates(error))
        return false;
    // A port from setAddress() wins; 0 or less means that a free one is chosen.
    m_port = m_givenPort > 0 ? m_givenPort : freePort();
    const QString data = m_dir.filePath(QStringLiteral("data"));
    // The superuser gets no password here. Skipping the sync saves time, and a cluster this
    // short-lived does not need it.
    if (!runTool(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), data, QStringLiteral("-U"), QString::fromLatin1(Superuser),
                  QStringLiteral("--auth-local=trust"), QStringLiteral("--auth-host=scram-sha-256"),
                  QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-sync"), QStringLiteral("--no-locale")},
                 120000, error))
        return false;
    // The first arg() fills %1 with the port; the second fills %2 with the folder and %3 with the
    // address, although %3 stands first in the text. The socket goes into the temporary folder, so
    // no system folder has to be writable.
    const QByteArray settings = QStringLiteral("\nlisten_addresses = '%3'\nport = %1\n"
                                               "unix_socket_directories = '%2'\nmax_connections = 60\n"
                                               "shared_buffers = 16MB\n")
                                    .arg(m_port)
                                    .arg(m_dir.path(), m_address)
                                    .toUtf8()
        + (m_tls ? QStringLiteral("ssl = on\nssl_cert_file = '%1'\nssl_key_file = '%2'\n")
                       .arg(m_dir.filePath(QStringLiteral("server.crt")), m_dir.filePath(QStringLiteral("server.key")))
                       .toUtf8()
                 : QByteArray());
    // A client's connection to another loopback address comes from 127.0.0.1.
    const QString clients = m_address == QLatin1String("127.0.0.1") ? QStringLiteral("127.0.0.1/32") : QStringLiteral("127.0.0.0/8");
    // With TLS the TCP line is hostssl, which matches encrypted connections only: a plain TCP
    // login then finds no matching line and is refused. The local line keeps execute() working in
    // both cases.
    const QByteArray access = QStringLiteral("local all all trust\n%1 all all %2 scram-sha-256\n")
                                  .arg(m_tls ? QStringLiteral("hostssl") : QStringLiteral("host"), clients)
                                  .toUtf8();
    // In pg_hba.conf the first matching line decides, so initdb's lines must go before these are
    // written. In postgresql.conf the last value of a setting wins, so appending is enough there.
    QFile::remove(data + QStringLiteral("/pg_hba.conf"));
    if (!appendText(data + QStringLiteral("/postgresql.conf"), settings)
        || !appendText(data + QStringLiteral("/pg_hba.conf"), access)) {
        *error = QStringLiteral("cannot write the cluster's settings");
        return false;
    }
    // pg_hba.conf was created anew by this process and belongs to root; postgresql.conf was only
    // appended to and keeps the owner that initdb gave it.
    if (::geteuid() == 0) {
        const passwd *entry = ::getpwnam(Unprivileged);
        if (!entry || ::chown(QFile::encodeName(data + QStringLiteral("/pg_hba.conf")).constData(), entry->pw_uid, entry->pw_gid) != 0) {
            *error = QStringLiteral("cannot hand pg_hba.conf to the user %1").arg(QLatin1String(Unprivileged));
            return false;
        }
    }
    // The records database does not exist yet, so the statement runs in "postgres", which initdb
    // creates.
    return start(error) && execute(QStringLiteral("CREATE DATABASE %1").arg(QLatin1String(DatabaseName)), error,
                                   QStringLiteral("postgres"));
}

// Only create() reads this flag; switching it later leaves an existing cluster as it is.
void PostgresServer::setTls(bool on)
{
    m_tls = on;
}

// The authority that signs the server's certificate; the file exists only after create() with TLS
// on.
QString PostgresServer::caFile() const
{
    return m_dir.filePath(QStringLiteral("ca.crt"));
}

// An authority that did not sign the server's certificate: a client that trusts only this one must
// reject the server.
QString PostgresServer::otherCaFile() const
{
    return m_dir.filePath(QStringLiteral("other-ca.crt"));
}

// Makes two self-signed authorities, then a server key with a signing request, and signs that
// request with the first authority.
bool PostgresServer::makeCertificates(QString *error) const
{
    // Elliptic-curve keys: made at once.
    const QByteArray settings = "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = Velkora test CA\n"
                                "[ca]\nbasicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign, cRLSign\n"
                                "subjectKeyIdentifier = hash\n"
                                "[server]\nbasicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature, keyEncipherment\n"
                                "extendedKeyUsage = serverAuth\nsubjectAltName = DNS:localhost, IP:127.0.0.1\n";
    const QString config = m_dir.filePath(QStringLiteral("tls.cnf"));
    if (!appendText(config, settings)) {
        *error = QStringLiteral("cannot write %1").arg(config);
        return false;
    }
    // -nodes leaves the keys unencrypted, so neither openssl nor the starting server asks for a
    // pass phrase.
    const QStringList key {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                           QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    const QString openssl = QStringLiteral("openssl");
    // -x509 makes req write a self-signed certificate instead of a request, with the extensions of
    // the [ca] section.
    for (const QString &ca : {QStringLiteral("ca"), QStringLiteral("other-ca")}) {
        if (!runTool(openssl,
                     QStringList {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-config"), config,
                                  QStringLiteral("-extensions"), QStringLiteral("ca"), QStringLiteral("-days"),
                                  QStringLiteral("3650"), QStringLiteral("-subj"), QStringLiteral("/CN=Velkora test %1").arg(ca),
                                  QStringLiteral("-keyout"), m_dir.filePath(ca + QStringLiteral(".key")),
                                  QStringLiteral("-out"), m_dir.filePath(ca + QStringLiteral(".crt"))}
                         + key,
                     60000, error))
            return false;
    }
    const bool made =
        runTool(openssl,
                QStringList {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-config"), config,
                             QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-keyout"),
                             m_dir.filePath(QStringLiteral("server.key")), QStringLiteral("-out"),
                             m_dir.filePath(QStringLiteral("server.csr"))}
                    + key,
                60000, error)
        && runTool(openssl,
                   {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), m_dir.filePath(QStringLiteral("server.csr")),
                    QStringLiteral("-CA"), caFile(), QStringLiteral("-CAkey"), m_dir.filePath(QStringLiteral("ca.key")),
                    QStringLiteral("-set_serial"), QStringLiteral("1"), QStringLiteral("-days"), QStringLiteral("3650"),
                    QStringLiteral("-extfile"), config, QStringLiteral("-extensions"), QStringLiteral("server"),
                    QStringLiteral("-out"), m_dir.filePath(QStringLiteral("server.crt"))},
                   60000, error);
    // The server refuses a key that others may read.
    if (made && !QFile::setPermissions(m_dir.filePath(QStringLiteral("server.key")), QFile::ReadOwner | QFile::WriteOwner)) {
        *error = QStringLiteral("cannot make the server's key private");
        return false;
    }
    return made;
}

// Does nothing on a running server. After stop() it starts the same data folder again, on the port
// chosen in create().
bool PostgresServer::start(QString *error)
{
    if (m_running)
        return true;
    // -w waits until the server is ready, for at most the 60 s of -t. That is below runTool's 90
    // s, so pg_ctl gets to report a slow start itself. -l sends the server's output to a file
    // instead of runTool's pipe.
    m_running = runTool(QStringLiteral("pg_ctl"),
                        {QStringLiteral("start"), QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")),
                         QStringLiteral("-l"), m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
                         QStringLiteral("-t"), QStringLiteral("60")},
                        90000, error);
    return m_running;
}

// SIGSTOP cannot be caught, so the server falls silent while its connections stay open: clients
// see a server that hangs, not one that has gone.
bool PostgresServer::freeze(QString *error)
{
    if (!m_frozen.isEmpty())
        return true;
    // The first line of postmaster.pid is the process id of the postmaster.
    QFile pidFile(m_dir.filePath(QStringLiteral("data/postmaster.pid")));
    const int postmaster = pidFile.open(QIODevice::ReadOnly) ? pidFile.readLine().trimmed().toInt() : 0;
    if (postmaster <= 0) {
        if (error)
            *error = QStringLiteral("no postmaster.pid");
        return false;
    }
    // The postmaster first, so that it starts no new backend; then each of its children.
    if (::kill(postmaster, SIGSTOP) != 0) {
        if (error)
            *error = QStringLiteral("cannot stop the postmaster %1").arg(postmaster);
        return false;
    }
    // The postmaster must be the first entry, because thaw() walks the list from its end to wake
    // it last.
    m_frozen << postmaster;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        // A process may end between the listing and this read; it is then passed over.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, the last ')' ends it.
        const QByteArray line = stat.readAll();
        // For "812 (postgres) S 800 ..." the text after ") " is "S 800 ...", so field 0 is the
        // state and field 1 the parent's id, 800.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toInt() == postmaster && ::kill(pid, SIGSTOP) == 0)
            m_frozen << pid;
    }
    return true;
}

bool PostgresServer::thaw()
{
    // In the loop kill() stands left of &&, so each process gets its signal even after one has
    // failed.
    bool all = true;
    // The backends first, then the postmaster.
    for (int i = m_frozen.size() - 1; i >= 0; --i)
        all = ::kill(m_frozen.at(i), SIGCONT) == 0 && all;
    // Emptied even after a failure, so a second call has nothing to do and returns true.
    m_frozen.clear();
    return all;
}

bool PostgresServer::isFrozen() const
{
    return !m_frozen.isEmpty();
}

bool PostgresServer::stop(QString *error)
{
    // A stopped process does not act on the signal that pg_ctl sends, so the processes must be
    // resumed first.
    thaw();
    if (!m_running)
        return true;
    // The immediate mode cuts off clients and skips the shutdown checkpoint; the next start()
    // recovers from the write-ahead log.
    const bool stopped = runTool(QStringLiteral("pg_ctl"),
                                 {QStringLiteral("stop"), QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")),
                                  QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"),
                                  QStringLiteral("-t"), QStringLiteral("60")},
                                 90000, error);
    // After a failed stop the server still counts as running, so that a later call or the
    // destructor tries again.
    m_running = !stopped;
    return stopped;
}

bool PostgresServer::isRunning() const
{
    return m_running;
}

QString PostgresServer::socketFolder() const
{
    return m_dir.path();
}

// To be called before create(), which writes both values into the settings.
void PostgresServer::setAddress(const QString &address, int port)
{
    m_address = address;
    m_givenPort = port;
}

int PostgresServer::port() const
{
    return m_port;
}

QString PostgresServer::user() const
{
    return QString::fromLatin1(Superuser);
}

QString PostgresServer::database() const
{
    return QString::fromLatin1(DatabaseName);
}

// The folder stands in the host's place with its slashes encoded, /tmp/x as %2Ftmp%2Fx; libpq
// takes a host that begins with a slash as a socket folder.
QString PostgresServer::socketUrl(const QString &database) const
{
    // Put together, not with arg(): the encoded folder holds "%2F".
    return QStringLiteral("postgresql://") + user() + QLatin1Char('@')
        + QString::fromLatin1(QUrl::toPercentEncoding(m_dir.path())) + QLatin1Char(':') + QString::number(m_port)
        + QLatin1Char('/') + (database.isEmpty() ? this->database() : database);
}

// The URL holds no password; the client has to supply it another way.
QString PostgresServer::tcpUrl(const QString &database) const
{
    return QStringLiteral("postgresql://%1@%2:%3/%4")
        .arg(user(), m_address)
        .arg(m_port)
        .arg(database.isEmpty() ? this->database() : database);
}

// Runs one statement over the Unix socket, so it needs neither a password nor TLS. An empty
// database name means the records database.
bool PostgresServer::execute(const QString &sql, QString *error, const QString &database) const
{
    // Connection names are shared by the whole process, and adding one that exists would replace
    // it; the UUID keeps each call apart.
    const QString name = QStringLiteral("postgres-server-") + QUuid::createUuid().toString();
    bool done = false;
    {
        // The inner block destroys the query and the connection before removeDatabase() below,
        // which must not run while either is in use.
        QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        connection.setHostName(m_dir.path());
        connection.setPort(m_port);
        connection.setUserName(user());
        connection.setDatabaseName(database.isEmpty() ? this->database() : database);
        // Bounds the wait for a server that does not answer, such as a frozen one; the statement
        // itself has no time limit.
        connection.setConnectOptions(QStringLiteral("connect_timeout=10"));
        if (connection.open()) {
            QSqlQuery query(connection);
            done = query.exec(sql);
            if (!done && error)
                *error = query.lastError().text();
        } else if (error) {
            *error = connection.lastError().text();
        }
        connection.close();
    }
    QSqlDatabase::removeDatabase(name);
    return done;
}

// TCP logins fail until this has run, as their access line asks for a password and create() sets
// none.
bool PostgresServer::setPassword(const QString &password, QString *error) const
{
    return execute(QStringLiteral("ALTER ROLE %1 PASSWORD '%2'").arg(user(), password), error);
}
