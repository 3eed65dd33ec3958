#include "records/RecordTarget.h"

#include <QRegularExpression>
#include <QUrl>

#include "records/RecordStores.h"

namespace {

const QLatin1String SqlitePrefix("sqlite:");
const QLatin1String PostgresqlScheme("postgresql://");
const QLatin1String PostgresScheme("postgres://");

QString decoded(const QString &text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// The text with any password in it hidden: a refusal is printed and may be logged.
QString shown(const QString &text)
{
    QString masked = text;
    masked.replace(QRegularExpression(QStringLiteral("^([a-zA-Z]+://[^/@:?]*):[^/@]*@")), QStringLiteral("\\1:***@"));
    masked.replace(QRegularExpression(QStringLiteral("([?&]password=)[^&]*")), QStringLiteral("\\1***"));
    return masked;
}

// A time the server takes for statement_timeout or lock_timeout: milliseconds, or a number and a unit.
bool isDuration(const QString &value)
{
    static const QRegularExpression duration(QStringLiteral("^[0-9]+(us|ms|s|min|h|d)?$"));
    return duration.match(value).hasMatch();
}

} // namespace

bool RecordTarget::parse(const QString &text, RunMessage *error)
{
    *this = RecordTarget();
    m_text = text;
    const auto refuse = [&](const RunMessage &reason) {
        *error = RunMessage(QStringLiteral("The record \"%1\" is refused: %2.").arg(shown(text), reason.text(true)),
                            QStringLiteral("Журнал \"%1\" отвергнут: %2.").arg(shown(text), reason.text(false)));
        return false;
    };

    if (text.startsWith(PostgresqlScheme, Qt::CaseInsensitive) || text.startsWith(PostgresScheme, Qt::CaseInsensitive)) {
        m_kind = Kind::Postgresql;
#ifdef Q_OS_WIN
        return refuse(RunMessage("PostgreSQL records are not available in the Windows build",
                                 "журналы PostgreSQL недоступны в сборке для Windows"));
#else
        RunMessage reason;
        if (!parsePostgresql(text.mid(text.indexOf(QLatin1String("://")) + 3), &reason))
            return refuse(reason);
#endif
    } else if (text.startsWith(SqlitePrefix, Qt::CaseInsensitive)) {
        m_kind = Kind::Sqlite;
        m_path = text.mid(SqlitePrefix.size());
        if (m_path.isEmpty())
            return refuse(RunMessage("it names no file", "не указан файл"));
    } else {
        m_path = text;
        m_kind = text.endsWith(QLatin1String(".sqlite"), Qt::CaseInsensitive) || text.endsWith(QLatin1String(".db"), Qt::CaseInsensitive)
                     ? Kind::Sqlite
                     : Kind::JsonLines;
    }
    if (m_kind != Kind::JsonLines && !RecordStores::keepsDatabases())
        return refuse(RunMessage("this build keeps JSON Lines records only",
                                 "эта сборка ведёт журналы только в формате JSON Lines"));
    return true;
}

bool RecordTarget::parsePostgresql(const QString &rest, RunMessage *reason)
{
    QString main = rest;
    QString query;
    const int question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        main = rest.left(question);
        query = rest.mid(question + 1);
    }
    const int slash = main.indexOf(QLatin1Char('/'));
    const QString authority = slash >= 0 ? main.left(slash) : main;
    m_database = slash >= 0 ? decoded(main.mid(slash + 1)) : QString();

    QString hostPort = authority;
    const int at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        const QString userInfo = authority.left(at);
        hostPort = authority.mid(at + 1);
        if (userInfo.contains(QLatin1Char(':'))) {
            *reason = RunMessage("a password does not belong in the URL; libpq reads it from ~/.pgpass, "
                                 "PGPASSFILE or PGPASSWORD",
                                 "пароль не пишут в URL; libpq берёт его из ~/.pgpass, PGPASSFILE или "
                                 "PGPASSWORD");
            return false;
        }
        m_user = decoded(userInfo);
    }
    QString portText;
    if (hostPort.startsWith(QLatin1Char('['))) {
        const int close = hostPort.indexOf(QLatin1Char(']'));
        if (close < 0) {
            *reason = RunMessage("the host's address is not closed by ]", "адрес сервера не закрыт скобкой ]");
            return false;
        }
        m_host = hostPort.mid(1, close - 1);
        if (hostPort.size() > close + 1) {
            if (hostPort.at(close + 1) != QLatin1Char(':')) {
                *reason = RunMessage("the host's address is not followed by :PORT",
                                     "за адресом сервера должно следовать :ПОРТ");
                return false;
            }
            portText = hostPort.mid(close + 2);
        }
    } else {
        const int colon = hostPort.lastIndexOf(QLatin1Char(':'));
        m_host = decoded(colon >= 0 ? hostPort.left(colon) : hostPort);
        if (colon >= 0)
            portText = hostPort.mid(colon + 1);
    }

    bool timeoutGiven = false;
    bool silenceGiven = false;
    bool keepalivesGiven = false;
    // Session settings of the server's own, bounding every statement: sent in libpq's options.
    QString statementTimeout = QString::number(DefaultStatementTimeoutMs);
    QString lockTimeout = QString::number(DefaultLockTimeoutMs);
    QString serverOptions;
    for (const QString &pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const int equals = pair.indexOf(QLatin1Char('='));
        const QString name = decoded(equals >= 0 ? pair.left(equals) : pair);
        const QString value = equals >= 0 ? decoded(pair.mid(equals + 1)) : QString();
        if (name == QLatin1String("password")) {
            *reason = RunMessage("a password does not belong in the URL; libpq reads it from ~/.pgpass, "
                                 "PGPASSFILE or PGPASSWORD",
                                 "пароль не пишут в URL; libpq берёт его из ~/.pgpass, PGPASSFILE или "
                                 "PGPASSWORD");
            return false;
        }
        if (name == QLatin1String("host"))
            m_host = value;
        else if (name == QLatin1String("port"))
            portText = value;
        else if (name == QLatin1String("user"))
            m_user = value;
        else if (name == QLatin1String("dbname"))
            m_database = value;
        else if (name == QLatin1String("statement_timeout") && isDuration(value))
            statementTimeout = value;
        else if (name == QLatin1String("lock_timeout") && isDuration(value))
            lockTimeout = value;
        else if (name == QLatin1String("options"))
            serverOptions = value;
        else if (name.isEmpty() || value.isEmpty() || value.contains(QLatin1Char(';')) || value.contains(QLatin1Char(' '))) {
            *reason = RunMessage(QStringLiteral("the parameter \"%1\" is not name=value").arg(pair),
                                 QStringLiteral("параметр \"%1\" не в виде имя=значение").arg(pair));
            return false;
        } else {
            timeoutGiven = timeoutGiven || name == QLatin1String("connect_timeout");
            silenceGiven = silenceGiven || name == QLatin1String("tcp_user_timeout");
            keepalivesGiven = keepalivesGiven || name.startsWith(QLatin1String("keepalives"));
            m_options << name + QLatin1Char('=') + value;
        }
    }
    if (!portText.isEmpty()) {
        bool ok = false;
        m_port = portText.toInt(&ok, 10);
        if (!ok || m_port < 1 || m_port > 65535) {
            *reason = RunMessage(QStringLiteral("the port \"%1\" is not a number from 1 to 65535").arg(portText),
                                 QStringLiteral("порт \"%1\" не число от 1 до 65535").arg(portText));
            return false;
        }
    }
    if (m_database.isEmpty()) {
        *reason = RunMessage("the URL names no database (postgresql://[user@]host[:port]/dbname)",
                             "в URL не указана база данных (postgresql://[user@]host[:port]/dbname)");
        return false;
    }
    if (!timeoutGiven)
        m_options << QStringLiteral("connect_timeout=%1").arg(DefaultConnectTimeout);
    // A server that goes silent in the middle of a statement (a cable pulled) ends it, as a refused one would.
    if (!silenceGiven)
        m_options << QStringLiteral("tcp_user_timeout=%1").arg(DefaultSilenceTimeoutMs);
    // A connection left half open (a station's cable pulled, a server's host gone) is found out in
    // seconds, not after the system's two hours.
    if (!keepalivesGiven) {
        m_options << QStringLiteral("keepalives=1") << QStringLiteral("keepalives_idle=%1").arg(DefaultKeepaliveIdle)
                  << QStringLiteral("keepalives_interval=%1").arg(DefaultKeepaliveInterval)
                  << QStringLiteral("keepalives_count=%1").arg(DefaultKeepaliveCount);
    }
    // A statement the server holds (a row locked by a session that went away, a stalled disk) ends
    // as a failure instead of being waited for without end.
    m_options << QStringLiteral("options='%1-c statement_timeout=%2 -c lock_timeout=%3'")
                     .arg(serverOptions.isEmpty() ? QString() : serverOptions + QLatin1Char(' '), statementTimeout, lockTimeout);
    return true;
}

RecordTarget::Kind RecordTarget::kind() const
{
    return m_kind;
}

bool RecordTarget::isDatabase() const
{
    return m_kind != Kind::JsonLines;
}

QString RecordTarget::text() const
{
    return m_text;
}

QString RecordTarget::path() const
{
    return m_path;
}

QString RecordTarget::host() const
{
    return m_host;
}

int RecordTarget::port() const
{
    return m_port;
}

QString RecordTarget::user() const
{
    return m_user;
}

QString RecordTarget::database() const
{
    return m_database;
}

QStringList RecordTarget::connectOptions() const
{
    return m_options;
}

QString RecordTarget::driverName() const
{
    switch (m_kind) {
    case Kind::Sqlite: return QStringLiteral("QSQLITE");
    case Kind::Postgresql: return QStringLiteral("QPSQL");
    case Kind::JsonLines: break;
    }
    return QString();
}
