#include "records/RecordSummaryJson.h"

#include <QJsonArray>

QJsonObject RecordSummaryJson::toJson(const RecordSummary &summary)
{
    QJsonArray groups;
    for (const RecordSummary::Group &group : summary.groups())
        groups.append(groupJson(group));
    QJsonObject json;
    json.insert(QStringLiteral("grouping"), RecordSummary::groupingName(summary.grouping()));
    json.insert(QStringLiteral("groups"), groups);
    return json;
}

QJsonObject RecordSummaryJson::groupJson(const RecordSummary::Group &group)
{
    QJsonObject json;
    json.insert(QStringLiteral("group"), group.label);
    json.insert(QStringLiteral("runs"), group.runs);
    json.insert(QStringLiteral("passed"), group.passed);
    json.insert(QStringLiteral("failed"), group.failed);
    json.insert(QStringLiteral("interrupted"), group.interrupted);
    const double yield = RecordSummary::yieldOf(group);
    if (yield >= 0)
        json.insert(QStringLiteral("yield"), yield);
    if (group.runs > 0) {
        json.insert(QStringLiteral("medianMs"), group.medianMs);
        json.insert(QStringLiteral("p95Ms"), group.percentile95Ms);
    }
    json.insert(QStringLiteral("boards"), group.boards);
    json.insert(QStringLiteral("firstPassed"), group.firstPassed);
    json.insert(QStringLiteral("reworked"), group.reworked);
    const double firstPass = RecordSummary::firstPassYieldOf(group);
    if (firstPass >= 0)
        json.insert(QStringLiteral("firstPassYield"), firstPass);
    QJsonObject failures;
    for (auto it = group.failuresByStep.cbegin(); it != group.failuresByStep.cend(); ++it)
        failures.insert(it.key(), it.value());
    json.insert(QStringLiteral("failuresByStep"), failures);
    return json;
}
