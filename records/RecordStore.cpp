/*
 * Defaults for a store that never holds runs back.
 */
#include "records/RecordStore.h"

QString RecordStore::openNotice() const
{
    return QString();
}

int RecordStore::waitingCount() const
{
    return 0;
}

bool RecordStore::retry()
{
    return true;
}
