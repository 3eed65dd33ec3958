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
    return true;
}

RecordStore::Take RecordStore::takeSerialNumber(quint32 *number, RunMessage *error)
{
    return takeSerialNumber(number, error, RecordedRun());
}
