#include "records/RecordTarget.h"

#include <QRegularExpression>
#include <QUrl>

#include "records/RecordStores.h"

namespace {

const QLatin1String SqlitePrefix("sqlite:");
const QLatin1String PostgresqlScheme("postgresql://");
const QLatin1String PostgresScheme("postgres://");

// Called on pieces already cut apart, so an encoded delimiter stays inside its piece: %40 in a
// user name does not end the user part.
QString decoded(const QString &text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// Where libpq looks for the password, named as the platform's users know the places.
RunMessage passwordRefusal()
{
#ifdef Q_OS_WIN
    return RunMessage("a password does not belong in the URL; libpq reads it from "
                      "%APPDATA%\\postgresql\\pgpass.conf, PGPASSFILE or PGPASSWORD",
                      "пароль не пишут в URL; libpq берёт его из %APPDATA%\\postgresql\\pgpass.conf, "
                      "PGPASSFILE или PGPASSWORD");
#else
    return RunMessage("a password does not belong in the URL; libpq reads it from ~/.pgpass, "
                      "PGPASSFILE or PGPASSWORD",
                      "пароль не пишут в URL; libpq берёт его из ~/.pgpass, PGPASSFILE или "
                      "PGPASSWORD");
#endif
}

// A value as libpq's connection string takes it: quoted, with \ and ' escaped, when it holds one of
// them or a blank (a Windows path such as C:\Line\ca.crt, whose \ libpq would read as escapes).
QString connectionValue(const QString &value)
{
    if (!value.contains(QLatin1Char('\\')) && !value.contains(QLatin1Char('\'')) && !value.contains(QLatin1Char(' ')))
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// A libpq parameter that carries a secret: password, sslpassword, and any other whose name says so.
bool secretName(const QString &name)
{
    return name.contains(QLatin1String("pass"), Qt::CaseInsensitive);
}

// Where the password of a URL's user part begins ("user:" before the first '@' of what follows
// the scheme; the password may hold any character, '/', ':', '@' and '?' among them), or -1. A
// "host:PORT/" before an '@' further on (one in the database's name or a parameter) is no password,
// nor is a ':' in a parameter's value.
int passwordStart(const QString &afterScheme)
{
    const int at = afterScheme.indexOf(QLatin1Char('@'));
    const int colon = at >= 0 ? afterScheme.left(at).indexOf(QLatin1Char(':')) : -1;
    // A user's name holds no '/' or '?': a ':' after one is in the database's name or a parameter
    // (a Windows path, "C:/certs").
    if (colon < 0 || afterScheme.left(colon).contains(QRegularExpression(QStringLiteral("[/?]"))))
        return -1;
    const int slash = afterScheme.indexOf(QLatin1Char('/'), colon);
    if (slash >= 0 && slash < at) {
        const QString port = afterScheme.mid(colon + 1, slash - colon - 1);
        if (!port.isEmpty() && QRegularExpression(QStringLiteral("^[0-9]+$")).match(port).hasMatch())
            return -1;
    }
    return colon;
}

// A name or value as every layer that could decode it again would read it: "%2561" is "%61" to one
// and "a" to the next, so a secret is looked for in what is left once nothing more decodes.
QString fullyDecoded(const QString &text)
{
    QString current = text;
    for (int round = 0; round < 8; ++round) {
        const QString next = decoded(current);
        if (next == current)
            break;
        current = next;
    }
    return current;
}

// A value that holds a secret of its own: a connection string's "password=..." (libpq expands some).
bool secretValue(const QString &value)
{
    static const QRegularExpression secret(QStringLiteral("pass[^=&\\s]*\\s*="), QRegularExpression::CaseInsensitiveOption);
    return secret.match(fullyDecoded(value)).hasMatch();
}

// A name=value pair of the URL's query that carries a secret, tested as it is decoded.
bool secretPair(const QString &pair)
{
    const int equals = pair.indexOf(QLatin1Char('='));
    const QString name = equals >= 0 ? pair.left(equals) : pair;
    return secretName(fullyDecoded(name)) || (equals >= 0 && secretValue(pair.mid(equals + 1)));
}

// The text with any secret in it hidden: a refusal is printed and may be logged. What follows a
// password up to the last '@' (a password may hold one), and a secret parameter's value to the end
// of the text (its value may hold '&'), is hidden whole. Names and values are tested decoded, as the
// refusal tests them, so that no form of a secret (encoded, doubled, in any case) shows.
QString shown(const QString &text)
{
    const int scheme = text.indexOf(QLatin1String("://"));
    if (scheme < 0)
        return text;
    QString masked = text;
    const QString rest = masked.mid(scheme + 3);
    const int colon = passwordStart(rest);
    if (colon >= 0) {
        const int at = rest.lastIndexOf(QLatin1Char('@'));
        masked = masked.left(scheme + 3) + rest.left(colon + 1) + QStringLiteral("***") + rest.mid(at);
    }
    const int question = masked.indexOf(QLatin1Char('?'), scheme + 3);
    if (question < 0) {
        // A database name that reads as a connection string with a secret in it.
        const int slash = masked.indexOf(QLatin1Char('/'), scheme + 3);
        if (slash >= 0 && secretValue(masked.mid(slash + 1)))
            masked = masked.left(slash + 1) + QStringLiteral("***");
        return masked;
    }
    const int slash = masked.indexOf(QLatin1Char('/'), scheme + 3);
    if (slash >= 0 && slash < question && secretValue(masked.mid(slash + 1, question - slash - 1)))
        return masked.left(slash + 1) + QStringLiteral("***");
    int start = question + 1;
    while (start <= masked.size()) {
        int end = masked.indexOf(QLatin1Char('&'), start);
        if (end < 0)
            end = masked.size();
        const QString pair = masked.mid(start, end - start);
        if (secretPair(pair)) {
            const int equals = pair.indexOf(QLatin1Char('='));
            return masked.left(equals < 0 ? start : start + equals + 1) + QStringLiteral("***");
        }
        start = end + 1;
    }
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
        RunMessage reason;
        if (!parsePostgresql(text.mid(text.indexOf(QLatin1String("://")) + 3), &reason))
            return refuse(reason);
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
    // Before anything else is read of it: a password in the user part may hold any character.
    if (passwordStart(rest) >= 0) {
        *reason = passwordRefusal();
        return false;
    }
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
    if (secretValue(m_database)) {
        *reason = passwordRefusal();
        return false;
    }

    QString hostPort = authority;
    const int at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        // No ':' in it: passwordStart() above.
        const QString userInfo = authority.left(at);
        hostPort = authority.mid(at + 1);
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

    const QStringList pairs = query.split(QLatin1Char('&'), Qt::SkipEmptyParts);
    // Every secret is refused before any other parameter is looked at, so that no refusal shows one.
    for (const QString &pair : pairs) {
        if (secretPair(pair)) {
            *reason = passwordRefusal();
            return false;
        }
    }
    bool timeoutGiven = false;
    bool silenceGiven = false;
    bool keepalivesGiven = false;
    // Session settings of the server's own, bounding every statement: sent in libpq's options.
    QString statementTimeout = QString::number(DefaultStatementTimeoutMs);
    QString lockTimeout = QString::number(DefaultLockTimeoutMs);
    QString serverOptions;
    for (const QString &pair : pairs) {
        const int equals = pair.indexOf(QLatin1Char('='));
        const QString name = decoded(equals >= 0 ? pair.left(equals) : pair);
        const QString value = equals >= 0 ? decoded(pair.mid(equals + 1)) : QString();
        if (name == QLatin1String("schema")) {
            // Ours, not libpq's: where the record's tables are.
            if (value.isEmpty()) {
                *reason = RunMessage("the parameter \"schema\" names no schema", "параметр \"schema\" не называет схему");
                return false;
            }
            m_schema = value;
        } else if (name == QLatin1String("host"))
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
        else if (name.isEmpty() || value.isEmpty() || value.contains(QLatin1Char(';'))) {
            *reason = RunMessage(QStringLiteral("the parameter \"%1\" is not name=value").arg(pair),
                                 QStringLiteral("параметр \"%1\" не в виде имя=значение").arg(pair));
            return false;
        } else {
            timeoutGiven = timeoutGiven || name == QLatin1String("connect_timeout");
            silenceGiven = silenceGiven || name == QLatin1String("tcp_user_timeout");
            keepalivesGiven = keepalivesGiven || name.startsWith(QLatin1String("keepalives"));
            m_options << name + QLatin1Char('=') + connectionValue(value);
            m_parameters.insert(name, value);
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
    // Quoted as every value is: the options' blanks, and a \ or ' of the URL's own options.
    m_options << QStringLiteral("options=")
                     + connectionValue(QStringLiteral("%1-c statement_timeout=%2 -c lock_timeout=%3")
                                           .arg(serverOptions.isEmpty() ? QString() : serverOptions + QLatin1Char(' '),
                                                statementTimeout, lockTimeout));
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

QString RecordTarget::schema() const
{
    return m_schema;
}

QStringList RecordTarget::connectOptions() const
{
    return m_options;
}

QString RecordTarget::parameter(const QString &name) const
{
    return m_parameters.value(name);
}

QString RecordTarget::driverName() const
{
    switch (m_kind) {
    case Kind::Sqlite: return QStringLiteral("QSQLITE");
    case Kind::Postgresql: return QStringLiteral("QPSQL");
    case Kind::JsonLines: break;
    }
    // Reached for JSON Lines, which uses no SQL driver.
    return QString();
}
