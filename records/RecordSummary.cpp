#include "records/RecordSummary.h"

#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace {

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

RecordSummary::RecordSummary(Grouping grouping, const QVector<Group> &groups)
    : m_grouping(grouping), m_given(groups), m_isGiven(true)
{
}

QString RecordSummary::groupKey(const RecordedRun &run, Grouping grouping)
{
    switch (grouping) {
    case None: return AllLabel;
    case ByStation: return run.host;
    case ByProgram: return run.programSha256.left(12).toLower();
    case ByDay: return run.startedAt.toUTC().date().toString(Qt::ISODate);
    case ByPort: return run.host + QLatin1Char('/') + run.portName;
    }
    return AllLabel;
}

QString RecordSummary::groupLabel(const QString &key, Grouping grouping, const QString &programPath)
{
    const QString name = QFileInfo(programPath).fileName();
    if (grouping == ByProgram && !name.isEmpty())
        return key + QStringLiteral(" (%1)").arg(name);
    return key;
}

void RecordSummary::count(Tally &tally, const RecordedRun &run)
{
    Group &group = tally.counts;
    ++group.runs;
    if (run.passed()) {
        ++group.passed;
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

void RecordSummary::add(const RecordedRun &run)
{
    if (m_grouping != None)
        count(m_tallies[groupKey(run, m_grouping)], run);
    count(m_all, run);
}

RecordSummary::Group RecordSummary::finished(const Tally &tally, const QString &label)
{
    Group group = tally.counts;
    group.label = label;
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
    QVector<Group> groups;
    for (auto it = m_tallies.cbegin(); it != m_tallies.cend(); ++it)
        groups.append(finished(it.value(), groupLabel(it.key(), m_grouping, it.value().latestProgramPath)));
    groups.append(finished(m_all, AllLabel));
    return groups;
}

qint64 RecordSummary::rank(qint64 count, double fraction)
{
    if (count <= 0)
        return 0;
    return qBound<qint64>(1, qint64(std::ceil(fraction * double(count) - 1e-9)), count);
}

qint64 RecordSummary::nearestRank(const QVector<qint64> &sortedValues, double fraction)
{
    return sortedValues.isEmpty() ? 0 : sortedValues.at(int(rank(sortedValues.size(), fraction)) - 1);
}

QString RecordSummary::failuresText(const QMap<QString, int> &failures)
{
    if (failures.isEmpty())
        return QStringLiteral("-");
    QVector<QPair<QString, int>> entries;
    for (auto it = failures.cbegin(); it != failures.cend(); ++it)
        entries.append(qMakePair(it.key(), it.value()));
    // The most frequent first; a tie in the steps' names' order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const QPair<QString, int> &a, const QPair<QString, int> &b) { return a.second > b.second; });
    QStringList parts;
    for (const auto &entry : entries)
        parts << QStringLiteral("%1 %2").arg(entry.first, QString::number(entry.second));
    return parts.join(QStringLiteral(", "));
}

QString RecordSummary::table() const
{
    static const char *const names[] = {"", "station", "program", "day", "port"};
    QVector<QStringList> rows;
    rows.append({QString::fromLatin1(names[m_grouping]), QStringLiteral("runs"), QStringLiteral("passed"),
                 QStringLiteral("failed"), QStringLiteral("yield"), QStringLiteral("median"), QStringLiteral("p95"),
                 QStringLiteral("failures by step")});
    for (const Group &group : groups()) {
        const QString yield = group.runs == 0
            ? QStringLiteral("-")
            : QString::number(100.0 * group.passed / group.runs, 'f', 1) + QLatin1Char('%');
        rows.append({group.label, QString::number(group.runs), QString::number(group.passed),
                     QString::number(group.failed), yield,
                     group.runs == 0 ? QStringLiteral("-") : secondsText(group.medianMs),
                     group.runs == 0 ? QStringLiteral("-") : secondsText(group.percentile95Ms),
                     failuresText(group.failuresByStep)});
    }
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

QJsonObject RecordSummary::toJson(const Group &group)
{
    QJsonObject json;
    json.insert(QStringLiteral("group"), group.label);
    json.insert(QStringLiteral("runs"), group.runs);
    json.insert(QStringLiteral("passed"), group.passed);
    json.insert(QStringLiteral("failed"), group.failed);
    if (group.runs > 0) {
        json.insert(QStringLiteral("yield"), double(group.passed) / group.runs);
        json.insert(QStringLiteral("medianMs"), group.medianMs);
        json.insert(QStringLiteral("p95Ms"), group.percentile95Ms);
    }
    QJsonObject failures;
    for (auto it = group.failuresByStep.cbegin(); it != group.failuresByStep.cend(); ++it)
        failures.insert(it.key(), it.value());
    json.insert(QStringLiteral("failuresByStep"), failures);
    return json;
}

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
    return {QStringLiteral("station"), QStringLiteral("program"), QStringLiteral("day"), QStringLiteral("port")};
}
