/*
 * Refuses both list commands with one message, whatever the target, for a build without Qt SQL; no
 * file is read and no count is set.
 */
#include "records/ProvisioningLists.h"

bool ProvisioningLists::importFile(const RecordTarget &, const QString &, const QString &, int *, QStringList *errors)
{
    *errors = QStringList {QStringLiteral("list: this build keeps JSON Lines records only, which hold no list")};
    return false;
}

bool ProvisioningLists::counts(const RecordTarget &, const QString &, QVector<Counts> *, QString *error)
{
    *error = QStringLiteral("list: this build keeps JSON Lines records only, which hold no list");
    return false;
}
