#include "records/RecordConnection.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>

#include "records/ConnectionFailure.h"
#include "records/RecordFailure.h"
#include "records/RecordTarget.h"

namespace {

// A name as an SQL identifier, whatever it holds.
QString identifier(const QString &name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

// Whether SQLite could write the file and make its -shm and -wal beside it (false on a read-only
// mount, whoever asks: the system's own test of write access says so).
bool canWriteBeside(const QString &path)
{
    const QFileInfo file(path);
    return file.isWritable() && QFileInfo(file.absolutePath()).isWritable();
}

bool run(QSqlDatabase &database, const QString &statement, QSqlError *error)
{
    QSqlQuery query(database);
    if (query.exec(statement))
        return true;
    *error = query.lastError();
    return false;
}

bool setUpSqlite(QSqlDatabase &database, QSqlError *error)
{
    // One station's commit is on the disk before it returns; readers never block the writer. A new
    // file's log is set up by the first station while the second waits, within the busy bound.
    QDeadlineTimer deadline(RecordConnection::SqliteBusyTimeoutMs);
    const QStringList statements {QStringLiteral("PRAGMA busy_timeout = %1").arg(RecordConnection::SqliteBusyTimeoutMs),
                                  QStringLiteral("PRAGMA journal_mode = WAL"), QStringLiteral("PRAGMA synchronous = FULL"),
                                  QStringLiteral("PRAGMA foreign_keys = ON")};
    for (const QString &statement : statements) {
        while (!run(database, statement, error)) {
            if (!RecordFailure::timedOut(error->nativeErrorCode(), false) || deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
    }
    return true;
}

} // namespace

bool RecordConnection::isPostgresql(const QSqlDatabase &database)
{
    return database.driverName() == QLatin1String("QPSQL");
}

QString RecordConnection::errorText(const QSqlError &error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    if (text.isEmpty())
        text = QStringLiteral("unknown error");
    text = text.simplified();
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

bool RecordConnection::connectTarget(const RecordTarget &target, const QString &connectionName, bool readOnly, RunMessage *reason)
{
    QSqlDatabase database = QSqlDatabase::database(connectionName, false);
    if (!database.isValid())
        database = QSqlDatabase::addDatabase(target.driverName(), connectionName);
    if (!database.isValid()) {
        *reason = RunMessage(QStringLiteral("the Qt SQL driver %1 is not installed").arg(target.driverName()),
                             QStringLiteral("драйвер Qt SQL %1 не установлен").arg(target.driverName()));
        return false;
    }
    database.close();
    if (target.kind() == RecordTarget::Kind::Sqlite && readOnly && !canWriteBeside(target.path())) {
        // A copy on read-only media: even a read-only open of a write-ahead-log record makes its
        // -shm beside it. Opened as a file nothing changes, SQLite reads it without one.
        QUrl file = QUrl::fromLocalFile(QFileInfo(target.path()).absoluteFilePath());
        file.setQuery(QStringLiteral("immutable=1"));
        database.setDatabaseName(file.toString(QUrl::FullyEncoded));
        database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1;QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI")
                                       .arg(SqliteBusyTimeoutMs));
    } else if (target.kind() == RecordTarget::Kind::Sqlite) {
        database.setDatabaseName(target.path());
        database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1%2")
                                       .arg(SqliteBusyTimeoutMs)
                                       .arg(readOnly ? QStringLiteral(";QSQLITE_OPEN_READONLY") : QString()));
    } else {
        database.setDatabaseName(target.database());
        database.setHostName(target.host());
        database.setPort(target.port());
        database.setUserName(target.user());
        database.setConnectOptions(target.connectOptions().join(QLatin1Char(';')));
    }
    if (!database.open()) {
        const QString text = errorText(database.lastError());
        *reason = target.kind() == RecordTarget::Kind::Postgresql ? ConnectionFailure::explained(text) : RunMessage(text, text);
        return false;
    }
    QSqlError error;
    bool ready = true;
    if (target.kind() == RecordTarget::Kind::Sqlite) {
        ready = readOnly ? run(database, QStringLiteral("PRAGMA busy_timeout = %1").arg(SqliteBusyTimeoutMs), &error)
                         : setUpSqlite(database, &error);
    } else {
        ready = run(database, QStringLiteral("SET search_path TO ") + identifier(target.schema()), &error)
                && (!readOnly || run(database, QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"), &error));
    }
    if (!ready) {
        const QString text = errorText(error);
        *reason = RunMessage(text, text);
        database.close();
    }
    return ready;
}
