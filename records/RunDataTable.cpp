/*
 * Stores a run's data fields one row each and turns such rows back into JSON objects grouped by
 * run id. Both directions pass a value through a one-element JSON array, so that plain numbers and
 * texts can be handled like objects. Writing stops with false at the first row that fails.
 */
#include "records/RunDataTable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QVariant>

#include "records/RecordedRun.h"
#include "records/SqlTransaction.h"

bool RunDataTable::insert(SqlTransaction &transaction, QSqlDatabase &database, const RecordedRun &run)
{
    QSqlQuery insert(database);
    insert.prepare(QStringLiteral("INSERT INTO run_data (run_id, name, value) VALUES (?, ?, ?) ON CONFLICT (run_id, name) DO NOTHING"));
    for (auto it = run.data.begin(); it != run.data.end(); ++it) {
        // Each value as JSON of its own: a number, a text or an object (a secret's row and digest).
        const QJsonArray wrapped {it.value()};
        // QJsonDocument takes only an array or object at its top, so 7 becomes [7] here and the
        // next line cuts off the two brackets.
        QByteArray value = QJsonDocument(wrapped).toJson(QJsonDocument::Compact);
        value = value.mid(1, value.size() - 2);
        insert.addBindValue(run.runId);
        insert.addBindValue(it.key());
        insert.addBindValue(QString::fromUtf8(value));
        if (!transaction.exec(insert))
            return false;
    }
    return true;
}

QHash<QString, QJsonObject> RunDataTable::read(QSqlDatabase &database, const QStringList &runIds)
{
    QHash<QString, QJsonObject> result;
    // Without ids the list would read IN (), which not every database accepts.
    if (runIds.isEmpty())
        return result;
    QStringList marks;
    for (int i = 0; i < runIds.size(); ++i)
        marks << QStringLiteral("?");
    QSqlQuery query(database);
    query.prepare(QStringLiteral("SELECT run_id, name, value FROM run_data WHERE run_id IN (%1)").arg(marks.join(QLatin1Char(','))));
    for (const QString &id : runIds)
        query.addBindValue(id);
    if (!query.exec())
        return result;
    while (query.next()) {
        const QByteArray wrapped = "[" + query.value(2).toString().toUtf8() + "]";
        // Text that does not parse gives an empty array, so that field alone is left out.
        const QJsonArray array = QJsonDocument::fromJson(wrapped).array();
        if (!array.isEmpty())
            result[query.value(0).toString()].insert(query.value(1).toString(), array.first());
    }
    return result;
}
