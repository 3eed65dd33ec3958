#include "records/RecordSummaryJson.h"

#include <QJsonArray>

QJsonObject RecordSummaryJson::toJson(const RecordSummary &summary)
{
    const QStringList names = RecordSummary::groupingNames();
    const int index = int(summary.grouping()) - 1;
    QJsonArray groups;
    for (const RecordSummary::Group &group : summary.groups())
        groups.append(RecordSummary::toJson(group));
    QJsonObject json;
    json.insert(QStringLiteral("grouping"), index >= 0 && index < names.size() ? names.at(index) : QStringLiteral("none"));
    json.insert(QStringLiteral("groups"), groups);
    return json;
}
