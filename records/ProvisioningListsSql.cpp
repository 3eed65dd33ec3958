/*
 * Runs the list commands against a database: each call opens one named connection, lets
 * ProvisioningList do the work and removes the connection again. A target that is no database is
 * refused first. Messages are put behind the file's path when they concern its lines, and behind
 * the target's text otherwise.
 */
#include "records/ProvisioningLists.h"

#include <QFile>
#include <QSqlDatabase>

#include "records/ProvisioningCsv.h"
#include "records/ProvisioningList.h"
#include "records/RecordSchema.h"
#include "records/RecordTarget.h"

namespace {

// Both commands share this name, so each must remove the connection before the next call adds it.
const QString Connection = QStringLiteral("velkora-records-list");

QString noList(const RecordTarget &target)
{
    return QStringLiteral("%1: a JSON Lines record holds no provisioning list; give a database (sqlite:PATH or "
                          "postgresql://...)").arg(target.text());
}

} // namespace

bool ProvisioningLists::importFile(const RecordTarget &target, const QString &list, const QString &path, int *imported,
                                   QStringList *errors)
{
    if (!target.isDatabase()) {
        *errors << noList(target);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *errors << QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    ProvisioningCsv::Parsed parsed;
    QVector<RunMessage> refused;
    // The file is parsed in full before the database is opened, so a refused file never reaches
    // it.
    if (!ProvisioningCsv::parse(file.readAll(), &parsed, &refused)) {
        for (const RunMessage &line : refused)
            *errors << QStringLiteral("%1: %2").arg(path, line.text(true));
        return false;
    }
    bool done = false;
    {
        RunMessage reason;
        if (RecordSchema::open(target, Connection, &reason)) {
            // False fetches the connection without opening it; RecordSchema::open has done that.
            QSqlDatabase database = QSqlDatabase::database(Connection, false);
            done = ProvisioningList::import(database, list, parsed, &refused, &reason);
            database.close();
        }
        // import leaves either refused lines or one reason; the reason is told only when no line
        // was refused.
        if (!done && refused.isEmpty())
            *errors << QStringLiteral("%1: %2").arg(target.text(), reason.text(true));
        for (const RunMessage &line : refused)
            *errors << QStringLiteral("%1: %2").arg(path, line.text(true));
    }
    QSqlDatabase::removeDatabase(Connection);
    if (done)
        *imported = parsed.rows.size();
    return done;
}

bool ProvisioningLists::counts(const RecordTarget &target, const QString &list, QVector<Counts> *counts, QString *error)
{
    if (!target.isDatabase()) {
        *error = noList(target);
        return false;
    }
    bool done = false;
    {
        RunMessage reason;
        int version = 0;
        if (RecordSchema::openReader(target, Connection, &version, &reason)) {
            QSqlDatabase database = QSqlDatabase::database(Connection, false);
            // For a version below 6 the query is not run at all: the call succeeds and adds no
            // counts.
            QVector<ProvisioningList::Counts> read;
            // A record older than the lists has none.
            done = version < 6 || ProvisioningList::counts(database, list, &read, &reason);
            for (const ProvisioningList::Counts &c : read)
                counts->append(Counts {c.list, c.left, c.given, c.voided});
            database.close();
        }
        if (!done)
            *error = QStringLiteral("%1: %2").arg(target.text(), reason.text(true));
    }
    QSqlDatabase::removeDatabase(Connection);
    return done;
}
