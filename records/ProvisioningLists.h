#ifndef PROVISIONINGLISTS_H
#define PROVISIONINGLISTS_H

#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

class RecordTarget;

// velkora-records' provisioning-list commands on a record database, each opening its own
// connection: a CSV file imported into a list (all its rows or none), and the lists' counts. The
// build compiles ProvisioningListsSql.cpp where Qt SQL is found, ProvisioningListsFiles.cpp (which
// refuses: a file holds no list) where not. English only, as velkora-records speaks. Used on the
// caller's thread.
class ProvisioningLists
{
public:
    struct Counts
    {
        QString list;
        qint64 left = 0;
        qint64 given = 0;
        qint64 voided = 0;
    };

    // The rows of the CSV file at path into list; *imported: how many. False with the lines that
    // say why (each refused line of the file, or one reason): nothing of the file is stored then.
    static bool importFile(const RecordTarget &target, const QString &list, const QString &path, int *imported,
                           QStringList *errors);
    // The counts of list (empty: of every list).
    static bool counts(const RecordTarget &target, const QString &list, QVector<Counts> *counts, QString *error);
};

#endif // PROVISIONINGLISTS_H
