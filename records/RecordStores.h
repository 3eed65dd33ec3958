#ifndef RECORDSTORES_H
#define RECORDSTORES_H

#include <QString>
#include <QVector>

#include <functional>
#include <memory>

#include "records/RecordQuery.h"
#include "records/RecordSummary.h"
#include "records/RecordedRun.h"
#include "records/SerialSeries.h"

class RecordStore;
class RecordTarget;

// What this build does with each kind of record: the station's store for a --record target, and
// velkora-records' questions to a database and import into one. The build compiles one of two
// sources: RecordStoresSql.cpp where Qt SQL is found (a JSON Lines file or a database),
// RecordStoresFiles.cpp where it is not (JSON Lines only).
class RecordStores
{
public:
    // Whether this build keeps records in databases; RecordTarget refuses them when not.
    static bool keepsDatabases();

    // The store for target, not opened yet: a JSON Lines file with its FILE.serial, or a database
    // whose runs wait in its own spool (spoolPath()) while it is away. first, series: where serial
    // numbers come from when serialNumbers.
    static std::unique_ptr<RecordStore> create(const RecordTarget &target, bool serialNumbers, quint32 first,
                                               const QString &series);

    // Where a database target's runs wait while it is away, whatever the working folder: beside an
    // SQLite file (FILE.spool.jsonl); for a server, in the station's state folder ($XDG_STATE_HOME,
    // or ~/.local/state, /velkora-station; the application's local data folder on Windows), named
    // after the database's identity. Two records never share a spool.
    static QString spoolPath(const RecordTarget &target);
    // The spool a server's record of the identity given is kept in (spoolPath() for its own).
    static QString spoolPathOf(const RecordTarget &target, const QString &identity);

    // The runs of a database target that match query, in the order they started. False with one
    // line: "RECORD: reason".
    static bool readDatabase(const RecordTarget &target, const RecordQuery &query, QVector<RecordedRun> *runs,
                             QString *error);
    // The runs of a database target that match query go to visit a page at a time, by start
    // (newestFirst: descending); measure, when given, sees every run first, without its steps. visit
    // or measure returning false stops. False with one line: "RECORD: reason".
    static bool forEachInDatabase(const RecordTarget &target, const RecordQuery &query, bool newestFirst,
                                  const std::function<bool(const RecordedRun &)> &visit,
                                  const std::function<bool(const RecordedRun &)> &measure, QString *error);
    // The summary of a database target's runs that match query, computed by the database. False
    // with one line: "RECORD: reason".
    static bool summarizeDatabase(const RecordTarget &target, const RecordQuery &query,
                                  RecordSummary::Grouping grouping, QVector<RecordSummary::Group> *groups,
                                  QString *error);
    // A database target's serial number series (every one, or the one named), with their moves.
    // False with one line: "RECORD: reason".
    static bool readSeries(const RecordTarget &target, const QString &name, QVector<SerialSeries> *series,
                           QString *error);
    // Adds each source's runs to a database target, each run one transaction and each run once
    // (one already there adds nothing); after each source, added(its index, the runs added). A
    // numbered run without a series gets the series series when it is not empty; else it keeps
    // none, and its number counts for the series "default". Each series goes on past the numbers
    // brought in. False with one line: "RECORD: reason".
    static bool importRuns(const RecordTarget &target, const QVector<QVector<RecordedRun>> &sources,
                           const QString &series, const std::function<void(int source, int added)> &added,
                           QString *error);
};

#endif // RECORDSTORES_H
