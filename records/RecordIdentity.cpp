/*
 * Turns a database target into a text that names the same record however it was reached. A SQLite
 * target becomes its absolute path; other targets have host, host address and port gathered by
 * resolve from the URL, a service section, the environment and the defaults, in that order.
 * RecordIdentity::of then normalises what was found and formats it, while earlier uses where each
 * value came from to decide whether the older form may be given at all. Nothing is cached:
 * environment and service files are read again on each call, so a changed setting changes the
 * result.
 */
#include "records/RecordIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringList>
#include <QTextStream>

#include "records/RecordTarget.h"

namespace {

// Where a resolved value came from; earlier needs it to tell the URL's own values from those that
// the surroundings supplied.
enum class Source { Url, Service, Environment, Default };

// Host, address and port may each hold a comma-separated list. The address has no source, because
// earlier only asks whether there is one.
struct Resolved
{
    QString host;
    QString hostAddress;
    QString port;
    Source hostSource = Source::Default;
    Source portSource = Source::Default;
};

// The parameters of one service's section in a service file; false when the file has no such section.
bool readService(const QString &path, const QString &service, QMap<QString, QString> *parameters)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    // Without this, Qt 5 would decode the file in the system's locale, and a service name beyond
    // ASCII might not compare equal.
    stream.setCodec("UTF-8");
    bool inService = false;
    bool found = false;
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Only the first section of the name counts, as libpq reads it.
            if (found)
                break;
            // "[station]" is compared as "station", case included. A header of another name ends
            // the collecting, so parameters stays empty whenever the result is false and can be
            // handed to a second file's reading.
            inService = line.endsWith(QLatin1Char(']')) && line.mid(1, line.size() - 2) == service;
            found = inService;
            continue;
        }
        // A line that begins with "=" has no name and is skipped; only the first "=" divides, so a
        // value may contain more of them.
        const int equals = line.indexOf(QLatin1Char('='));
        if (inService && equals > 0)
            parameters->insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return found;
}

// PGSERVICEFILE replaces the file in the user's folder altogether; the two are never merged.
QString userServiceFile()
{
    const QString named = qEnvironmentVariable("PGSERVICEFILE");
    if (!named.isEmpty())
        return named;
#ifdef Q_OS_WIN
    const QString appData = qEnvironmentVariable("APPDATA");
    return appData.isEmpty() ? QString() : appData + QStringLiteral("/postgresql/.pg_service.conf");
#else
    return QDir::homePath() + QStringLiteral("/.pg_service.conf");
#endif
}

// The result is empty on Windows when PGSYSCONFDIR is not set, which readService takes as a file
// without the section.
QString systemServiceFile()
{
    QString folder = qEnvironmentVariable("PGSYSCONFDIR");
#ifndef Q_OS_WIN
    // Where Debian's libpq, the one Qt's driver links here, keeps it.
    if (folder.isEmpty())
        folder = QStringLiteral("/etc/postgresql-common");
#endif
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/pg_service.conf");
}

// The order of the fill calls is the precedence: each sets a value only while it is still empty.
// With no host in the URL and PGHOST=db1, the host becomes "db1" with source Environment, and the
// default further down changes nothing. Moving a call changes which server an identity names.
Resolved resolve(const RecordTarget &target)
{
    Resolved resolved;
    const auto fill = [](QString *value, Source *source, const QString &given, Source from) {
        if (value->isEmpty() && !given.isEmpty()) {
            *value = given;
            if (source)
                *source = from;
        }
    };
    fill(&resolved.host, &resolved.hostSource, target.host(), Source::Url);
    fill(&resolved.hostAddress, nullptr, target.parameter(QStringLiteral("hostaddr")), Source::Url);
    // A negative port means that the URL gave none; as an empty text it leaves the place to the
    // later sources.
    fill(&resolved.port, &resolved.portSource, target.port() < 0 ? QString() : QString::number(target.port()), Source::Url);

    QString service = target.parameter(QStringLiteral("service"));
    if (service.isEmpty())
        service = qEnvironmentVariable("PGSERVICE");
    if (!service.isEmpty()) {
        QMap<QString, QString> parameters;
        // The system's file is read only when the user's file lacks the section, so one service
        // never mixes parameters from both.
        if (readService(userServiceFile(), service, &parameters) || readService(systemServiceFile(), service, &parameters)) {
            fill(&resolved.host, &resolved.hostSource, parameters.value(QStringLiteral("host")), Source::Service);
            fill(&resolved.hostAddress, nullptr, parameters.value(QStringLiteral("hostaddr")), Source::Service);
            fill(&resolved.port, &resolved.portSource, parameters.value(QStringLiteral("port")), Source::Service);
        }
    }
    fill(&resolved.host, &resolved.hostSource, qEnvironmentVariable("PGHOST"), Source::Environment);
    fill(&resolved.hostAddress, nullptr, qEnvironmentVariable("PGHOSTADDR"), Source::Environment);
    fill(&resolved.port, &resolved.portSource, qEnvironmentVariable("PGPORT"), Source::Environment);
#ifdef Q_OS_WIN
    // The defaults pass no source, so hostSource and portSource keep their initial Default.
    fill(&resolved.host, nullptr, QStringLiteral("localhost"), Source::Default);
#else
    fill(&resolved.host, nullptr, QStringLiteral("/var/run/postgresql"), Source::Default);
#endif
    fill(&resolved.port, nullptr, QStringLiteral("5432"), Source::Default);
    return resolved;
}

// A host as one server is named: names in any case alike, a socket folder by its clean path.
QString normalHosts(const QString &hosts)
{
    // The order of the list is kept, since libpq pairs hosts with ports by position: "DB1,
    // /run/pg/" becomes "db1,/run/pg".
    QStringList each = hosts.split(QLatin1Char(','));
    for (QString &host : each) {
        host = host.trimmed();
        host = host.startsWith(QLatin1Char('/')) ? QDir::cleanPath(host) : host.toLower();
    }
    return each.join(QLatin1Char(','));
}

// The public schema adds nothing; a schema "line2" adds "?schema=line2".
QString schemaPart(const RecordTarget &target)
{
    // Another schema of the same database is another record.
    return target.schema() == QLatin1String("public") ? QString() : QStringLiteral("?schema=") + target.schema();
}

} // namespace

QString RecordIdentity::of(const RecordTarget &target)
{
    // The file need not exist for this, and symbolic links are not resolved. A relative path
    // depends on the working directory.
    if (target.kind() == RecordTarget::Kind::Sqlite)
        return QStringLiteral("sqlite:") + QDir::cleanPath(QFileInfo(target.path()).absoluteFilePath());
    const Resolved resolved = resolve(target);
    // libpq connects to the address when one is given; the host then only names it for TLS.
    const QString server = normalHosts(resolved.hostAddress.isEmpty() ? resolved.host : resolved.hostAddress);
    QStringList ports = resolved.port.split(QLatin1Char(','));
    for (QString &port : ports)
        port = port.trimmed();
    return QStringLiteral("postgresql://%1:%2/%3%4").arg(server, ports.join(QLatin1Char(',')), target.database(), schemaPart(target));
}

QString RecordIdentity::earlier(const RecordTarget &target)
{
    if (target.kind() == RecordTarget::Kind::Sqlite)
        return of(target);
    const Resolved resolved = resolve(target);
    if (resolved.hostSource != Source::Url || !resolved.hostAddress.isEmpty() || resolved.portSource == Source::Environment
        || resolved.portSource == Source::Service)
        return QString();
    return QStringLiteral("postgresql://%1:%2/%3%4")
        .arg(target.host(), target.port() < 0 ? QString() : QString::number(target.port()), target.database(), schemaPart(target));
}
