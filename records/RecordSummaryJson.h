#ifndef RECORDSUMMARYJSON_H
#define RECORDSUMMARYJSON_H

#include <QJsonObject>

#include "records/RecordSummary.h"

// A summary as JSON, the one form every reader of it shares (velkora-records' --json and --format
// json, a page over the record): per group "group", "runs", "passed", "failed", "interrupted",
// "boards", "firstPassed", "reworked", "failuresByStep" (step: runs), and where there are runs to
// measure "yield" (0 to 1, passed over passed and failed), "medianMs", "p95Ms", where there are
// boards "firstPassYield". Used on any one thread.
class RecordSummaryJson
{
public:
    // {"grouping": "job" (empty without one), "groups": [each group, "all" last]}.
    static QJsonObject toJson(const RecordSummary &summary);
    // One group.
    static QJsonObject groupJson(const RecordSummary::Group &group);
};

#endif // RECORDSUMMARYJSON_H
