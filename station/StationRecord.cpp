/*
 * Supplies the default label answer, "not found", for records that cannot search.
 */
#include "station/StationRecord.h"

StationRecord::~StationRecord() = default;

void StationRecord::findPassedLabel(const QString &label, const QString &)
{
    // Queued, so labelFound comes after this call returns, even on the same thread.
    QMetaObject::invokeMethod(this, [this, label] { emit labelFound(label, false, RunMessage()); }, Qt::QueuedConnection);
}
