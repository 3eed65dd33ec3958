#ifndef RECORDTARGET_H
#define RECORDTARGET_H

#include <QMap>
#include <QString>
#include <QStringList>

#include "base/RunMessage.h"

// Where the station's record goes, from the --record text: a JSON Lines file (a path, the default),
// an SQLite file ("sqlite:PATH", or a path ending in .sqlite or .db) or a PostgreSQL database
// ("postgresql://[user@]host[:port]/dbname[?param=value...]", also "postgres://"). A PostgreSQL URL
// never carries a secret (a password in the user part, password=, sslpassword= or any parameter
// whose name holds "pass"): libpq finds it (~/.pgpass, on Windows %APPDATA%\postgresql\pgpass.conf,
// PGPASSFILE, PGPASSWORD). Its other parameters (sslmode, sslrootcert, ...) go to libpq. Every PostgreSQL
// connection has a connect_timeout (DefaultConnectTimeout when the URL gives none), so a silent
// server ends an attempt instead of holding the station, and a tcp_user_timeout (DefaultSilenceTimeoutMs),
// so that one that goes silent over TCP in the middle of a statement ends it, TCP keepalives, so
// that a connection left half open is found out, and a statement_timeout and a lock_timeout sent to
// the server, so that no statement is waited for without end (each overridable in the URL).
class RecordTarget
{
public:
    enum class Kind { JsonLines, Sqlite, Postgresql };
    static constexpr int DefaultConnectTimeout = 5;       // seconds
    static constexpr int DefaultSilenceTimeoutMs = 10000; // libpq's tcp_user_timeout
    static constexpr int DefaultKeepaliveIdle = 10;       // seconds, libpq's keepalives_idle
    static constexpr int DefaultKeepaliveInterval = 5;    // seconds
    static constexpr int DefaultKeepaliveCount = 3;
    static constexpr int DefaultStatementTimeoutMs = 30000;
    static constexpr int DefaultLockTimeoutMs = 10000;

    // False, with one line in *error, when the text is not a record this build can keep.
    bool parse(const QString &text, RunMessage *error);

    Kind kind() const;
    bool isDatabase() const;
    // The text as given (a URL's password, were there one, never shows: such a URL is refused).
    QString text() const;
    // JSON Lines and SQLite: the file.
    QString path() const;
    // PostgreSQL: empty host (libpq's default), a name or address, or a Unix-socket folder ("/...").
    QString host() const;
    int port() const;                 // -1: libpq's default
    QString user() const;             // empty: libpq's default
    QString database() const;
    // PostgreSQL: the schema that holds the record's tables ("schema=" in the URL, not passed to
    // libpq; "public" by default), the same for every role of a line whatever its search_path.
    QString schema() const;
    // libpq's connection parameters beyond those above, "name=value" each, connect_timeout among them;
    // a value with a backslash, a quote or a blank is quoted as libpq's connection string wants it.
    QStringList connectOptions() const;
    // A libpq parameter the URL gives beyond those above (hostaddr, service, ...), decoded; empty when not given.
    QString parameter(const QString &name) const;
    // The Qt SQL driver's name: QSQLITE or QPSQL; empty for JSON Lines.
    QString driverName() const;

private:
    bool parsePostgresql(const QString &rest, RunMessage *reason);

    Kind m_kind = Kind::JsonLines;
    QString m_text;
    QString m_path;
    QString m_host;
    int m_port = -1;
    QString m_user;
    QString m_database;
    QString m_schema = QStringLiteral("public");
    QStringList m_options;
    QMap<QString, QString> m_parameters;
};

#endif // RECORDTARGET_H
