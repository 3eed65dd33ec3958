#ifndef RECORDSUMMARYJSON_H
#define RECORDSUMMARYJSON_H

#include <QJsonObject>

#include "records/RecordSummary.h"

// A summary as one JSON document, the form the web page and a line's MES read: the grouping's name
// ("none", "station", ...) and every group as RecordSummary::toJson gives it, "all" last. Any
// thread.
class RecordSummaryJson
{
public:
    static QJsonObject toJson(const RecordSummary &summary);
};

#endif // RECORDSUMMARYJSON_H
