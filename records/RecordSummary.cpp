/*
 * Tallies runs one by one into their group and into a total, and turns the tallies into finished
 * groups only when they are asked for. Each run goes through add(), which also keeps, for each
 * labelled board, its first counted run and its counted runs by group. groups() then sorts the
 * times for the median and the 95th percentile and shares the boards out, as neither can be
 * settled while earlier runs may still come in. table() and csv() both print what groups()
 * returns. A summary that was given its groups skips all of this and returns them as they are.
 */
#include "records/RecordSummary.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

// Both a key and a label: without a grouping each run's key is this text, and the total carries it
// as its label.
const QString AllLabel = QStringLiteral("all");

QString secondsText(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 1) + QStringLiteral(" s");
}

} // namespace

RecordSummary::RecordSummary(Grouping grouping) : m_grouping(grouping)
{
}

RecordSummary::RecordSummary(const QVector<RecordedRun> &runs, Grouping grouping) : m_grouping(grouping)
{
    for (const RecordedRun &run : runs)
        add(run);
}

// m_isGiven, not an empty list, marks a given summary, so a given list without groups is returned
// as such. Runs added later would not show in groups().
RecordSummary::RecordSummary(Grouping grouping, const QVector<Group> &groups)
    : m_grouping(grouping), m_given(groups), m_isGiven(true)
{
}

QString RecordSummary::groupKey(const RecordedRun &run, Grouping grouping)
{
    switch (grouping) {
    case None: return AllLabel;
    case ByStation: return run.host;
    // Lower case makes one group of the same digest written in either case.
    case ByProgram: return run.programSha256.left(12).toLower();
    // In UTC, stations in different time zones share one calendar: a start at 00:30 on 5 May at
    // UTC+2 counts under 4 May. ISO dates also sort by time when compared as text, which gives the
    // groups their order.
    case ByDay: return run.startedAt.toUTC().date().toString(Qt::ISODate);
    case ByPort: return run.host + QLatin1Char('/') + run.portName;
    case ByJob: return run.jobName;
    case ByOperator: return run.operatorName;
    }
    return AllLabel;
}

QString RecordSummary::boardKey(const RecordedRun &run, Grouping grouping)
{
    if (run.label.isEmpty())
        return QString();
    // By job, the same label under two jobs is two boards, each with its own first run. The line
    // break keeps the two parts apart in the key.
    return grouping == ByJob ? run.label + QLatin1Char('\n') + run.jobName : run.label;
}

QString RecordSummary::groupLabel(const QString &key, Grouping grouping, const QString &programPath)
{
    const QString name = QFileInfo(programPath).fileName();
    if (grouping == ByProgram && !name.isEmpty())
        return key + QStringLiteral(" (%1)").arg(name);
    return key.isEmpty() ? QStringLiteral("-") : key;
}

// Each run adds to exactly one of passed, interrupted and failed, so the three sum to runs. An
// interrupted run that did end still gives its time to the median and the percentile.
void RecordSummary::count(Tally &tally, const RecordedRun &run)
{
    Group &group = tally.counts;
    ++group.runs;
    if (run.passed()) {
        ++group.passed;
    } else if (run.interrupted()) {
        ++group.interrupted;
    } else {
        ++group.failed;
        ++group.failuresByStep[run.failureStep.isEmpty() ? QStringLiteral("unknown") : run.failureStep];
    }
    // A run that never ended has no run time.
    if (!run.unfinished())
        tally.times.append(run.durationMs());
    // The latest start; of runs that started together, the one recorded later.
    if (!tally.latestStart.isValid() || run.startedAt >= tally.latestStart) {
        tally.latestStart = run.startedAt;
        tally.latestProgramPath = run.programPath;
    }
}

// Runs may come in any order, since a board's first run is replaced whenever an earlier one turns
// up.
void RecordSummary::add(const RecordedRun &run)
{
    const QString key = groupKey(run, m_grouping);
    if (m_grouping != None)
        count(m_tallies[key], run);
    count(m_all, run);
    const QString board = boardKey(run, m_grouping);
    // The run is already in the tallies here; only the boards' figures leave it out.
    if (board.isEmpty() || run.interrupted())
        return;
    // A new board has no valid firstStart, so its first run added is taken below whatever its
    // time.
    Board &entry = m_boards[board];
    // The earliest start; of runs that started together, the smaller run_id, as a database orders them.
    if (!entry.firstStart.isValid() || run.startedAt < entry.firstStart
        || (run.startedAt == entry.firstStart && run.runId < entry.firstRunId)) {
        entry.firstStart = run.startedAt;
        entry.firstRunId = run.runId;
        entry.firstPassed = run.passed();
        entry.firstKey = key;
    }
    // The first run is counted too, because which one is first may still change; addBoards() takes
    // it off at the end.
    ++entry.runsByKey[key];
}

// A board run twice at station A, the first time included, and twice at B gives A one board and
// one re-work, B two re-works and no board, and the total one board and three re-works.
void RecordSummary::addBoards(QMap<QString, Group> &byKey, Group &all, const QMap<QString, Board> &boards)
{
    for (const Board &board : boards) {
        // Without a grouping byKey starts empty and this adds an entry for "all", which groups()
        // leaves out of its result.
        for (Group *group : {&byKey[board.firstKey], &all}) {
            ++group->boards;
            group->firstPassed += board.firstPassed ? 1 : 0;
        }
        for (auto it = board.runsByKey.cbegin(); it != board.runsByKey.cend(); ++it) {
            const int after = it.value() - (it.key() == board.firstKey ? 1 : 0);
            byKey[it.key()].reworked += after;
            all.reworked += after;
        }
    }
}

RecordSummary::Group RecordSummary::finished(const Tally &tally, const QString &label)
{
    Group group = tally.counts;
    group.label = label;
    // The times are sorted in a copy and the tally stays as it was, so runs can still be added
    // after a summary was read.
    QVector<qint64> times = tally.times;
    std::sort(times.begin(), times.end());
    group.medianMs = nearestRank(times, 0.5);
    group.percentile95Ms = nearestRank(times, 0.95);
    return group;
}

QVector<RecordSummary::Group> RecordSummary::groups() const
{
    if (m_isGiven)
        return m_given;
    QMap<QString, Group> byKey;
    for (auto it = m_tallies.cbegin(); it != m_tallies.cend(); ++it)
        byKey.insert(it.key(), finished(it.value(), groupLabel(it.key(), m_grouping, it.value().latestProgramPath)));
    // The total has its own tally because a median cannot be worked out from the groups' medians.
    Group all = finished(m_all, AllLabel);
    addBoards(byKey, all, m_boards);
    QVector<Group> groups;
    if (m_grouping != None) {
        for (const Group &group : qAsConst(byKey))
            groups.append(group);
    }
    groups.append(all);
    return groups;
}

qint64 RecordSummary::rank(qint64 count, double fraction)
{
    if (count <= 0)
        return 0;
    // The small amount taken off keeps a product that rounding left just above a whole number from
    // going up to the next rank. Half of 5 values is 2.5, so rank 3; half of 4 is rank 2, the
    // lower of the two middle ones. The bounds keep a fraction of 0 at rank 1.
    return qBound<qint64>(1, qint64(std::ceil(fraction * double(count) - 1e-9)), count);
}

qint64 RecordSummary::nearestRank(const QVector<qint64> &sortedValues, double fraction)
{
    // Ranks start at 1 and indexes at 0. Of 10, 20, 30 and 40 the median is 20 (rank 2), and the
    // 95th percentile is 40 (3.8, so rank 4).
    return sortedValues.isEmpty() ? 0 : sortedValues.at(int(rank(sortedValues.size(), fraction)) - 1);
}

QVector<QPair<QString, int>> RecordSummary::sortedFailures(const QMap<QString, int> &failures)
{
    QVector<QPair<QString, int>> entries;
    // The map gives the steps in name order, and the stable sort keeps that order among equal
    // counts.
    for (auto it = failures.cbegin(); it != failures.cend(); ++it)
        entries.append(qMakePair(it.key(), it.value()));
    // The most frequent first; a tie in the steps' names' order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const QPair<QString, int> &a, const QPair<QString, int> &b) { return a.second > b.second; });
    return entries;
}

QString RecordSummary::failuresText(const QMap<QString, int> &failures)
{
    if (failures.isEmpty())
        return QStringLiteral("-");
    QStringList parts;
    for (const auto &entry : sortedFailures(failures))
        parts << QStringLiteral("%1 %2").arg(entry.first, QString::number(entry.second));
    return parts.join(QStringLiteral(", "));
}

double RecordSummary::yieldOf(const Group &group)
{
    // Interrupted runs stay out: 8 passed, 2 failed and 5 interrupted make 0.8. The -1 for nothing
    // counted stays distinct from 0, where every counted run failed.
    const int counted = group.passed + group.failed;
    return counted == 0 ? -1.0 : double(group.passed) / counted;
}

double RecordSummary::firstPassYieldOf(const Group &group)
{
    return group.boards == 0 ? -1.0 : double(group.firstPassed) / group.boards;
}

QString RecordSummary::groupingName(Grouping grouping)
{
    // None has no name, so the names start one place after the enumeration's values.
    return grouping == None ? QString() : groupingNames().at(int(grouping) - 1);
}

QString RecordSummary::table() const
{
    const QVector<Group> all = groups();
    // One test over all groups decides for the whole table, so that the header and every row have
    // the same columns.
    const bool boards = std::any_of(all.cbegin(), all.cend(), [](const Group &group) { return group.boards > 0; });
    const auto percent = [](double fraction) {
        return fraction < 0 ? QStringLiteral("-") : QString::number(100.0 * fraction, 'f', 1) + QLatin1Char('%');
    };
    QVector<QStringList> rows;
    QStringList header {groupingName(m_grouping), QStringLiteral("runs"), QStringLiteral("passed"),
                        QStringLiteral("failed"), QStringLiteral("interrupted"), QStringLiteral("yield")};
    if (boards)
        header << QStringLiteral("boards") << QStringLiteral("first-pass") << QStringLiteral("re-work");
    header << QStringLiteral("median") << QStringLiteral("p95") << QStringLiteral("failures by step");
    rows.append(header);
    for (const Group &group : all) {
        QStringList row {group.label, QString::number(group.runs), QString::number(group.passed),
                         QString::number(group.failed), QString::number(group.interrupted), percent(yieldOf(group))};
        if (boards)
            row << QString::number(group.boards) << percent(firstPassYieldOf(group)) << QString::number(group.reworked);
        // The total is there even when no run was added; its times then show as "-" and not as
        // zero seconds.
        row << (group.runs == 0 ? QStringLiteral("-") : secondsText(group.medianMs))
            << (group.runs == 0 ? QStringLiteral("-") : secondsText(group.percentile95Ms))
            << failuresText(group.failuresByStep);
        rows.append(row);
    }
    // The widths are sized by the header and indexed by each row's cells, so a column added to one
    // must be added to the other in the same place.
    QVector<int> widths(rows.first().size(), 0);
    for (const QStringList &row : rows) {
        for (int i = 0; i < row.size(); ++i)
            widths[i] = qMax(widths[i], row.at(i).size());
    }
    QString text;
    for (const QStringList &row : rows) {
        QStringList cells;
        cells << row.at(0).leftJustified(widths[0]);
        // Numbers to the right; the failures, last, as they are.
        for (int i = 1; i < row.size() - 1; ++i)
            cells << row.at(i).rightJustified(widths[i]);
        cells << row.last();
        text += cells.join(QStringLiteral("  ")) + QLatin1Char('\n');
    }
    return text;
}

QString RecordSummary::csv() const
{
    // A field is quoted only when it holds a comma, a quote or a line break, and its own quotes
    // are doubled: a"b,c becomes "a""b,c".
    const auto field = [](const QString &text) {
        if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
            && !text.contains(QLatin1Char('\r')))
            return text;
        return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    };
    // A yield is written as a fraction, 0.9500 for 95%, and left empty where there is none.
    const auto fraction = [](double value) { return value < 0 ? QString() : QString::number(value, 'f', 4); };
    QString text = QStringLiteral("group,runs,passed,failed,interrupted,yield,boards,first_passed,first_pass_yield,"
                                  "rework,median_ms,p95_ms,failures_by_step\r\n");
    for (const Group &group : groups()) {
        QStringList steps;
        for (const auto &entry : sortedFailures(group.failuresByStep))
            steps << QStringLiteral("%1 %2").arg(entry.first, QString::number(entry.second));
        // The values follow the order of the header's names above. The steps are joined by "; " so
        // that the separator alone does not force quotes.
        const QStringList row {
            group.label, QString::number(group.runs), QString::number(group.passed), QString::number(group.failed),
            QString::number(group.interrupted), fraction(yieldOf(group)), QString::number(group.boards),
            QString::number(group.firstPassed), fraction(firstPassYieldOf(group)), QString::number(group.reworked),
            group.runs == 0 ? QString() : QString::number(group.medianMs),
            group.runs == 0 ? QString() : QString::number(group.percentile95Ms), steps.join(QStringLiteral("; "))};
        QStringList fields;
        for (const QString &value : row)
            fields << field(value);
        text += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return text;
}

// The name must match exactly, case included. On failure grouping is left as it was, and None
// cannot be asked for by name.
bool RecordSummary::parseGrouping(const QString &text, Grouping *grouping)
{
    const QStringList names = groupingNames();
    const int index = names.indexOf(text);
    if (index < 0)
        return false;
    *grouping = Grouping(index + 1);
    return true;
}

QStringList RecordSummary::groupingNames()
{
    // The order must follow the Grouping enumeration after None, since names and values are
    // converted by position: "day" is at index 2, and 2 + 1 is ByDay.
    return {QStringLiteral("station"), QStringLiteral("program"), QStringLiteral("day"), QStringLiteral("port"),
            QStringLiteral("job"), QStringLiteral("operator")};
}
