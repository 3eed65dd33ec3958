/*
 * Moves rows of per-board data through their states in SQL. import adds a parsed file's rows as
 * left, take marks one given to a run, and settle voids it or puts it back once the run has ended;
 * counts reads the totals. import owns its transaction from begin to commit, while take and settle
 * work inside the caller's and leave commit, rollback and the error's text to it.
 */
#include "records/ProvisioningList.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "records/RecordConnection.h"
#include "records/RecordedRun.h"
#include "records/SqlTransaction.h"

namespace {

// The same word stands in the SQL of counts, take and settle; rows stored under another would not
// be found there.
const QString Left = QStringLiteral("left");

// import compares this text as a whole, so column order and both flags count as well as the names.
// One secret hexadecimal column gives [{"hex":true,"name":"aes_key","secret":true}], its keys
// sorted by QJsonObject.
QString columnsJson(const QVector<ProvisioningCsv::Column> &columns)
{
    QJsonArray array;
    for (const ProvisioningCsv::Column &column : columns) {
        QJsonObject entry;
        entry.insert(QStringLiteral("name"), column.name);
        entry.insert(QStringLiteral("secret"), column.secret);
        entry.insert(QStringLiteral("hex"), column.hex);
        array.append(entry);
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// Returns false itself so that a caller can roll back, tell the reason and leave in one statement.
bool failed(SqlTransaction &transaction, RunMessage *reason)
{
    transaction.rollback();
    *reason = RunMessage(transaction.errorText(), transaction.errorText());
    return false;
}

} // namespace

bool ProvisioningList::import(QSqlDatabase &database, const QString &name, const ProvisioningCsv::Parsed &parsed,
                              QVector<RunMessage> *refused, RunMessage *reason)
{
    SqlTransaction transaction(database);
    if (!transaction.begin())
        return failed(transaction, reason);
    const bool postgresql = transaction.isPostgresql();
    const QString fields = columnsJson(parsed.columns);

    QSqlQuery list(database);
    // An existing list is left untouched and raises no error, so new and old lists go on the same
    // way; the fields read back below decide whether the rows fit.
    list.prepare(QStringLiteral("INSERT INTO provisioning_lists (name, fields, created_at) VALUES (?, ?, %1) "
                                "ON CONFLICT (name) DO NOTHING")
                     .arg(postgresql ? QStringLiteral("CAST(? AS TIMESTAMPTZ)") : QStringLiteral("?")));
    list.addBindValue(name);
    list.addBindValue(fields);
    list.addBindValue(RecordedRun::timeText(QDateTime::currentDateTimeUtc()));
    if (!transaction.exec(list))
        return failed(transaction, reason);
    list.finish();

    // The list's own fields, under its row's lock: rows of another shape are refused.
    QSqlQuery known(database);
    // On PostgreSQL the lock holds off another import into this list until the transaction ends,
    // so that both do not work out the same positions. SQLite has no FOR UPDATE.
    known.prepare(postgresql ? QStringLiteral("SELECT fields FROM provisioning_lists WHERE name = ? FOR UPDATE")
                             : QStringLiteral("SELECT fields FROM provisioning_lists WHERE name = ?"));
    known.addBindValue(name);
    if (!transaction.exec(known))
        return failed(transaction, reason);
    if (known.next() && known.value(0).toString() != fields) {
        transaction.rollback();
        *reason = RunMessage(QStringLiteral("the list \"%1\" has other fields than the file's header").arg(name),
                             QStringLiteral("у списка \"%1\" другие поля, чем в заголовке файла").arg(name));
        return false;
    }
    known.finish();

    QSet<QString> there;
    qint64 position = 0;
    QSqlQuery rows(database);
    rows.prepare(QStringLiteral("SELECT identifier, position FROM provisioning_rows WHERE list = ?"));
    rows.addBindValue(name);
    if (!transaction.exec(rows))
        return failed(transaction, reason);
    while (rows.next()) {
        there.insert(rows.value(0).toString());
        // New rows go behind the highest position in use, whatever the state of the rows: 0, 1 and
        // 4 give 5, and a list without rows starts at 0.
        position = qMax(position, rows.value(1).toLongLong() + 1);
    }
    rows.finish();
    for (int i = 0; i < parsed.rows.size(); ++i) {
        const QString &identifier = parsed.rows.at(i).identifier;
        // All rows are compared before any is inserted, so one attempt names up to MaxTold
        // duplicates.
        if (there.contains(identifier) && refused->size() < ProvisioningCsv::MaxTold) {
            refused->append(ProvisioningCsv::lineRefused(parsed.lines.at(i),
                                                         QStringLiteral("the identifier \"%1\" is in the list \"%2\" already").arg(identifier, name),
                                                         QStringLiteral("идентификатор \"%1\" уже есть в списке \"%2\"").arg(identifier, name)));
        }
    }
    // *refused must come in empty, since anything already in it stops the import here. *reason is
    // not set on this path; the refused lines are the answer.
    if (!refused->isEmpty()) {
        transaction.rollback();
        return false;
    }

    QSqlQuery insert(database);
    insert.prepare(QStringLiteral("INSERT INTO provisioning_rows (list, position, identifier, fields, state) VALUES (?, ?, ?, ?, ?)"));
    for (const ProvisioningRow &row : parsed.rows) {
        insert.addBindValue(name);
        // Rows keep the file's order, which is the order take hands them out in.
        insert.addBindValue(position++);
        insert.addBindValue(row.identifier);
        insert.addBindValue(row.fieldsJson());
        insert.addBindValue(Left);
        if (!transaction.exec(insert))
            return failed(transaction, reason);
    }
    return transaction.commit() || failed(transaction, reason);
}

bool ProvisioningList::counts(QSqlDatabase &database, const QString &name, QVector<Counts> *counts, RunMessage *reason)
{
    QSqlQuery query(database);
    // The three subqueries give a list without rows zeros instead of dropping it. The WHERE clause
    // and its bound value depend on the same test, so marks and values agree.
    query.prepare(QStringLiteral("SELECT l.name, "
                                 "(SELECT COUNT(*) FROM provisioning_rows r WHERE r.list = l.name AND r.state = 'left'), "
                                 "(SELECT COUNT(*) FROM provisioning_rows r WHERE r.list = l.name AND r.state = 'given'), "
                                 "(SELECT COUNT(*) FROM provisioning_rows r WHERE r.list = l.name AND r.state = 'voided') "
                                 "FROM provisioning_lists l%1 ORDER BY l.name")
                      .arg(name.isEmpty() ? QString() : QStringLiteral(" WHERE l.name = ?")));
    if (!name.isEmpty())
        query.addBindValue(name);
    if (!query.exec()) {
        const QString text = RecordConnection::errorText(query.lastError());
        *reason = RunMessage(text, text);
        return false;
    }
    // Cleared only after the query has worked. An unknown name gives an empty result and still
    // true.
    counts->clear();
    while (query.next())
        counts->append(Counts {query.value(0).toString(), query.value(1).toLongLong(), query.value(2).toLongLong(),
                               query.value(3).toLongLong()});
    return true;
}

// An exhausted list is no error: true comes back with *empty set and *row untouched. False means a
// statement failed.
bool ProvisioningList::take(SqlTransaction &transaction, QSqlDatabase &database, const QString &name, const QString &runId,
                            ProvisioningRow *row, bool *empty)
{
    *empty = false;
    // Asking for the run's own row first makes the call repeatable: a second request with the same
    // runId gets the same row and uses up no other.
    QSqlQuery known(database);
    known.prepare(QStringLiteral("SELECT identifier, fields FROM provisioning_rows WHERE list = ? AND run_id = ? AND state = 'given'"));
    known.addBindValue(name);
    known.addBindValue(runId);
    if (!transaction.exec(known))
        return false;
    if (!known.next()) {
        known.finish();
        // The first row left; PostgreSQL: locked, so that two stations never take the same one (a
        // row another holds is passed over).
        QSqlQuery take(database);
        // Choosing and marking are one statement, and RETURNING hands back the row it marked. With
        // position 0 given and 1 and 2 left, the run gets 1. The list's name is bound twice, for
        // the update and for the subquery.
        take.prepare(QStringLiteral("UPDATE provisioning_rows SET state = 'given', run_id = ? WHERE list = ? AND position = "
                                    "(SELECT position FROM provisioning_rows WHERE list = ? AND state = 'left' "
                                    "ORDER BY position LIMIT 1%1) RETURNING identifier, fields")
                         .arg(transaction.isPostgresql() ? QStringLiteral(" FOR UPDATE SKIP LOCKED") : QString()));
        take.addBindValue(runId);
        take.addBindValue(name);
        take.addBindValue(name);
        if (!transaction.exec(take))
            return false;
        if (!take.next()) {
            *empty = true;
            return true;
        }
        row->identifier = take.value(0).toString();
        row->fields = ProvisioningRow::fieldsFromJson(take.value(1).toString());
    } else {
        row->identifier = known.value(0).toString();
        row->fields = ProvisioningRow::fieldsFromJson(known.value(1).toString());
    }
    row->list = name;
    return true;
}

bool ProvisioningList::loadBegan(const RecordedRun &run)
{
    // Zero blocks written counts as begun too; only a negative count leaves the answer to the
    // steps.
    if (run.blocksWritten >= 0)
        return true;
    for (const RecordedRun::Step &step : run.steps) {
        // verify and run count as well as load, so a run whose steps show either is taken to have
        // reached the board.
        if (step.step == QLatin1String("load") || step.step == QLatin1String("verify") || step.step == QLatin1String("run"))
            return true;
    }
    return false;
}

bool ProvisioningList::settle(SqlTransaction &transaction, QSqlDatabase &database, const RecordedRun &run)
{
    // A passed run's row simply stays given. An unfinished run is not settled yet, and without a
    // run id there is no row to look for.
    if (run.passed() || run.unfinished() || run.runId.isEmpty())
        return true;
    QSqlQuery settle(database);
    if (loadBegan(run)) {
        // Only a given row is changed, so settling again, or settling a run that took no row,
        // changes nothing and still succeeds.
        settle.prepare(QStringLiteral("UPDATE provisioning_rows SET state = 'voided' WHERE run_id = ? AND state = 'given'"));
    } else {
        // The position is kept, so the row returns to its old place and goes out before later
        // ones. Clearing run_id parts it from the ended run.
        settle.prepare(QStringLiteral("UPDATE provisioning_rows SET state = 'left', run_id = NULL WHERE run_id = ? AND state = 'given'"));
    }
    settle.addBindValue(run.runId);
    return transaction.exec(settle);
}
