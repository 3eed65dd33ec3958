#ifndef RECORDSUMMARY_H
#define RECORDSUMMARY_H

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QVector>

#include "records/RecordedRun.h"

// How runs went, overall or by station, program, day, port, job or operator, counted as the line
// counts them: runs, passed, failed (a failure or a port held by another program), interrupted
// (stopped by the operator or by the station's end, or never ended: such a run says nothing of the
// board, so it is neither a failure at a step nor in the yield), the yield (passed / (passed +
// failed)), the median and 95th-percentile run time (from start to end, nearest rank: the value at
// rank ceil(p x n) of the n times in order; an unfinished run has none), and the failed runs per
// failing step. Where runs carry a board's label: the boards (labels; with --by job, a label and
// its job), those whose first counted run (interruptions aside; the earliest start, of runs that
// started together the smaller run_id) passed, the first-pass yield (those over the boards),
// and the re-work (the counted runs after a board's first). A board counts in the group of its
// first run; each re-work run in its own. Used on one thread.
class RecordSummary
{
public:
    enum Grouping { None, ByStation, ByProgram, ByDay, ByPort, ByJob, ByOperator };

    struct Group
    {
        QString label;
        int runs = 0;
        int passed = 0;
        int failed = 0;
        int interrupted = 0;
        int boards = 0;
        int firstPassed = 0;
        int reworked = 0;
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
    // start's day (UTC), "host/port", the job's name or the operator (empty for none); "all"
    // without a grouping.
    static QString groupKey(const RecordedRun &run, Grouping grouping);
    // The board a run is of: its label, with its job's name when grouped by job; empty for none.
    static QString boardKey(const RecordedRun &run, Grouping grouping);
    // A group's label: its key ("-" for none), and for a program the file name of its latest run.
    static QString groupLabel(const QString &key, Grouping grouping, const QString &programPath);
    // The groups as a table with a header line, aligned in columns; the boards' columns where
    // some run has a label.
    QString table() const;
    // The same as CSV (RFC 4180, CRLF), every column always, times in milliseconds.
    QString csv() const;
    // passed / (passed + failed), and first-passed / boards; -1 without any.
    static double yieldOf(const Group &group);
    static double firstPassYieldOf(const Group &group);
    static QString groupingName(Grouping grouping);
    // The failing steps, the most frequent first (a tie in the steps' names' order).
    static QVector<QPair<QString, int>> sortedFailures(const QMap<QString, int> &failures);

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

    // A labelled board's first counted run and its counted runs by group.
    struct Board
    {
        QDateTime firstStart;
        QString firstRunId;
        bool firstPassed = false;
        QString firstKey;
        QMap<QString, int> runsByKey;
    };

    static void count(Tally &tally, const RecordedRun &run);
    static void addBoards(QMap<QString, Group> &byKey, Group &all, const QMap<QString, Board> &boards);
    static Group finished(const Tally &tally, const QString &label);
    static QString failuresText(const QMap<QString, int> &failures);

    Grouping m_grouping;
    QMap<QString, Tally> m_tallies; // by key
    Tally m_all;
    QMap<QString, Board> m_boards; // by boardKey
    QVector<Group> m_given; // computed elsewhere
    bool m_isGiven = false;
};

#endif // RECORDSUMMARY_H
