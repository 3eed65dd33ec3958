/*
 * Gives the store's optional calls neutral answers, so that a store with no spool, shared series
 * or provisioning list overrides only the pure virtual ones.
 */
#include "records/RecordStore.h"

#include "records/RecordedRun.h"

RunMessage RecordStore::openNotice() const
{
    return RunMessage();
}

int RecordStore::waitingCount() const
{
    return 0;
}

bool RecordStore::retry()
{
    // True agrees with waitingCount() giving 0; a store that keeps runs waiting must override
    // both.
    return true;
}

RecordStore::Take RecordStore::takeSerialNumber(quint32 *number, RunMessage *error)
{
    // Dispatches to the derived store's three-argument version, whose override hides this overload
    // when called through the derived type.
    return takeSerialNumber(number, error, RecordedRun());
}

bool RecordStore::checkWritable(RunMessage *)
{
    return true;
}

QVector<RunMessage> RecordStore::takeNotices()
{
    return QVector<RunMessage>();
}

int RecordStore::setAsideCount() const
{
    return 0;
}

QString RecordStore::waitingPlace() const
{
    return QString();
}

qint64 RecordStore::nextSerialNumber()
{
    return -1;
}

QString RecordStore::waitingRecord() const
{
    return QString();
}


bool RecordStore::findPassedLabel(const QString &, const QString &, bool *found, RunMessage *)
{
    *found = false;
    // True means the check was made, not that a label was found; found must not be null.
    return true;
}

void RecordStore::useList(const QString &)
{
}

ProvisioningRow RecordStore::takenRow() const
{
    return ProvisioningRow();
}

void RecordStore::setLastNumber(qint64)
{
}
