#ifndef PROVISIONINGLIST_H
#define PROVISIONINGLIST_H

#include <QSqlDatabase>
#include <QString>
#include <QVector>

#include "base/RunMessage.h"
#include "records/ProvisioningCsv.h"
#include "records/ProvisioningRow.h"
#include "records/RecordFailure.h"

class RecordedRun;
class SqlTransaction;

// A record database's provisioning lists (tables provisioning_lists and provisioning_rows): rows of
// per-board data imported from a file, each given to one board with its serial number in the same
// transaction, so that no row reaches two boards across stations, crashes and outages. A row is
// left, given (to a run, by run_id) or voided; the run's end settles it in the transaction that
// records the run: kept when it passed, returned to the list when the run failed before the load
// step began (the board never got it), voided otherwise. Used on the connection's thread.
class ProvisioningList
{
public:
    struct Counts
    {
        QString list;
        qint64 left = 0;
        qint64 given = 0;
        qint64 voided = 0;
    };

    // The rows parsed into the list name (made with the file's fields, or one whose fields are the
    // same), in one transaction: nothing is stored when a row's identifier is in the list already
    // (each such line in *refused) or the fields differ.
    static bool import(QSqlDatabase &database, const QString &name, const ProvisioningCsv::Parsed &parsed,
                       QVector<RunMessage> *refused, RunMessage *reason);
    // Each list's counts (name empty: every list), in name order.
    static bool counts(QSqlDatabase &database, const QString &name, QVector<Counts> *counts, RunMessage *reason);

    // Within transaction: the row given to runId already (asked again after a lost answer), else the
    // list's first row left, now given to runId. *empty when none is left.
    static bool take(SqlTransaction &transaction, QSqlDatabase &database, const QString &name, const QString &runId,
                     ProvisioningRow *row, bool *empty);
    // Within transaction: the run's row settled by its result.
    static bool settle(SqlTransaction &transaction, QSqlDatabase &database, const RecordedRun &run);
    // A run's end returns its row when the load never began.
    static bool loadBegan(const RecordedRun &run);
};

#endif // PROVISIONINGLIST_H
