#include "records/RecordStore.h"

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
