// The build without Qt SQL: JSON Lines records only.

#include "records/RecordStores.h"

#include "records/JsonLinesRecordStore.h"
#include "records/RecordTarget.h"

// The answer is fixed when the program is built. It goes with the rest of this source: each
// question to a database fails with one line of error, and create() makes a file store whatever
// the target's kind.
bool RecordStores::keepsDatabases()
{
    return false;
}

std::unique_ptr<RecordStore> RecordStores::create(const RecordTarget &target, bool serialNumbers, quint32 first,
                                                  const QString &)
{
    // The series is dropped: the file store is given only whether to number and the first number.
    return std::make_unique<JsonLinesRecordStore>(target.path(), serialNumbers, first);
}

QString RecordStores::spoolPath(const RecordTarget &)
{
    // No run ever waits for a database here, so the empty string means that there is no spool and
    // is not a path to open.
    return QString();
}

QString RecordStores::spoolPathOf(const RecordTarget &, const QString &)
{
    return QString();
}

// Only target and error are used, and runs is left untouched. That lets the other questions pass a
// null runs and share this refusal.
bool RecordStores::readDatabase(const RecordTarget &target, const RecordQuery &, QVector<RecordedRun> *, QString *error)
{
    *error = QStringLiteral("%1: this build reads JSON Lines records only").arg(target.text());
    return false;
}

bool RecordStores::forEachInDatabase(const RecordTarget &target, const RecordQuery &, bool,
                                     const std::function<bool(const RecordedRun &)> &,
                                     const std::function<bool(const RecordedRun &)> &, QString *error)
{
    // Neither visit nor measure is called.
    return readDatabase(target, RecordQuery(), nullptr, error);
}

bool RecordStores::summarizeDatabase(const RecordTarget &target, const RecordQuery &, RecordSummary::Grouping,
                                     QVector<RecordSummary::Group> *, QString *error)
{
    return readDatabase(target, RecordQuery(), nullptr, error);
}

bool RecordStores::readSeries(const RecordTarget &target, const QString &, QVector<SerialSeries> *, QString *error)
{
    return readDatabase(target, RecordQuery(), nullptr, error);
}

// The target is not used, so the error begins with "import" and names no record. added is never
// called.
bool RecordStores::importRuns(const RecordTarget &, const QVector<QVector<RecordedRun>> &, const QString &,
                              const std::function<void(int source, int added)> &, QString *error)
{
    *error = QStringLiteral("import: this build keeps JSON Lines records only");
    return false;
}
