#ifndef APIQUERY_H
#define APIQUERY_H

#include <QDateTime>
#include <QMap>
#include <QString>

#include "records/RecordQuery.h"
#include "records/RecordSummary.h"
#include "records/RecordedRun.h"

// The filters of an API request, as velkora-records' command line has them (since, until, port,
// program, result, board-serial, adapter, series) and two the record's query lacks, read run by
// run: station (the host) and job (the job file's name). Any thread; a value object.
class ApiQuery
{
public:
    RecordQuery query;
    QString station;
    QString job;
    RecordSummary::Grouping grouping = RecordSummary::None;
    int limit = 100; // runs: at most this many, newest first
    int recentHours = 0; // since was given by the default window before now (no since, no until)

    // The request's decoded parameters; false with the reason for a 400. defaultWindowHours > 0
    // gives a missing since that many hours before now.
    static bool parse(const QMap<QString, QString> &parameters, ApiQuery *query, QString *error,
                      int defaultWindowHours = 0);

    // Whether a filter only a run's own fields can answer is set (the summary is then counted
    // from the runs, as for a JSON Lines record).
    bool filtersRuns() const { return !station.isEmpty() || !job.isEmpty(); }
    bool matches(const RecordedRun &run) const;
    // The filters as one text, for a cache's key.
    QString key() const;

    static constexpr int MaxLimit = 1000;
};

#endif // APIQUERY_H
