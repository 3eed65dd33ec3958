#ifndef RECORDSUMMARY_H
#define RECORDSUMMARY_H

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVector>

#include "records/RecordedRun.h"

// How runs went, overall or by station, program, day or port: runs, passed, failed (every run
// that did not pass: a failure, a port held by another program, an interruption, an unfinished
// run), the yield (passed / runs), the median and 95th-percentile run time (from start to end,
// nearest rank: the value at rank ceil(p x n) of the n times in order; an unfinished run has
// none), and the failed runs per failing step.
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

    // Runs are added one at a time (a run costs its time, 8 bytes, until the summary is read); a
    // database's summary, computed by the database, is given whole.
    explicit RecordSummary(Grouping grouping);
    RecordSummary(const QVector<RecordedRun> &runs, Grouping grouping);
    // The groups in the keys' order, "all" last.
    RecordSummary(Grouping grouping, const QVector<Group> &groups);

    void add(const RecordedRun &run);

    // One group a key, in the keys' order, then "all" (the only one without a grouping).
    QVector<Group> groups() const;
    Grouping grouping() const { return m_grouping; }
    // The key a run is counted under: the host, the program's first 12 digits (lower case), the
    // start's day (UTC) or "host/port"; "all" without a grouping.
    static QString groupKey(const RecordedRun &run, Grouping grouping);
    // A group's label: its key, and for a program the file name of its latest run.
    static QString groupLabel(const QString &key, Grouping grouping, const QString &programPath);
    // The groups as a table with a header line, aligned in columns.
    QString table() const;
    // A group as one JSON object.
    static QJsonObject toJson(const Group &group);

    static bool parseGrouping(const QString &text, Grouping *grouping);
    static QStringList groupingNames();
    // The nearest rank of a fraction of count values: ceil(fraction x count), from 1; 0 for none.
    static qint64 rank(qint64 count, double fraction);
    // The value at that rank of the sorted values; 0 for none.
    static qint64 nearestRank(const QVector<qint64> &sortedValues, double fraction);

private:
    struct Tally
    {
        Group counts; // without the times
        QVector<qint64> times;
        QDateTime latestStart;
        QString latestProgramPath;
    };

    static void count(Tally &tally, const RecordedRun &run);
    static Group finished(const Tally &tally, const QString &label);
    static QString failuresText(const QMap<QString, int> &failures);

    Grouping m_grouping;
    QMap<QString, Tally> m_tallies; // by key
    Tally m_all;
    QVector<Group> m_given; // computed elsewhere
    bool m_isGiven = false;
};

#endif // RECORDSUMMARY_H
