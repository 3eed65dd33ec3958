#ifndef RECORDSUMMARY_H
#define RECORDSUMMARY_H

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVector>

#include "records/RecordedRun.h"

// How runs went, overall or by station, program, day or port: runs, passed, failed (every run
// that did not pass: a failure, a port held by another program, an interruption), the yield
// (passed / runs), the median and 95th-percentile run time (from start to end, nearest rank:
// the value at rank ceil(p x n) of the n times in order), and the failed runs per failing step.
class RecordSummary
{
public:
    enum Grouping { None, ByStation, ByProgram, ByDay, ByPort };

    struct Group
    {
        QString label;
        int runs = 0;
        int passed = 0;
        int failed = 0;
        qint64 medianMs = 0;
        qint64 percentile95Ms = 0;
        QMap<QString, int> failuresByStep;
    };

    RecordSummary(const QVector<RecordedRun> &runs, Grouping grouping);

    // One group a key, in the keys' order, then "all" (the only one without a grouping).
    QVector<Group> groups() const;
    // The groups as a table with a header line, aligned in columns.
    QString table() const;
    // A group as one JSON object.
    static QJsonObject toJson(const Group &group);

    static bool parseGrouping(const QString &text, Grouping *grouping);
    static QStringList groupingNames();
    // The value at rank ceil(fraction x n) of the sorted values; 0 for none.
    static qint64 nearestRank(QVector<qint64> sortedValues, double fraction);

private:
    static Group summarize(const QString &label, const QVector<RecordedRun> &runs);
    static QString failuresText(const QMap<QString, int> &failures);

    Grouping m_grouping;
    QVector<Group> m_groups;
};

#endif // RECORDSUMMARY_H
