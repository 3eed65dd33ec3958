#include "records/RecordSummary.h"

#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace {

const QString AllLabel = QStringLiteral("all");

QString groupKey(const RecordedRun &run, RecordSummary::Grouping grouping)
{
    switch (grouping) {
    case RecordSummary::None: return AllLabel;
    case RecordSummary::ByStation: return run.host;
    case RecordSummary::ByProgram: return run.programSha256.left(12).toLower();
    case RecordSummary::ByDay: return run.startedAt.toUTC().date().toString(Qt::ISODate);
    case RecordSummary::ByPort: return run.host + QLatin1Char('/') + run.portName;
    }
    return AllLabel;
}

QString secondsText(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 1) + QStringLiteral(" s");
}

} // namespace

RecordSummary::RecordSummary(const QVector<RecordedRun> &runs, Grouping grouping) : m_grouping(grouping)
{
    if (grouping != None) {
        QMap<QString, QVector<RecordedRun>> byKey;
        QMap<QString, QString> programNames; // the latest run's file name
        for (const RecordedRun &run : runs) {
            const QString key = groupKey(run, grouping);
            byKey[key].append(run);
            programNames[key] = QFileInfo(run.programPath).fileName();
        }
        for (auto it = byKey.cbegin(); it != byKey.cend(); ++it) {
            QString label = it.key();
            if (grouping == ByProgram && !programNames.value(it.key()).isEmpty())
                label += QStringLiteral(" (%1)").arg(programNames.value(it.key()));
            m_groups.append(summarize(label, it.value()));
        }
    }
    m_groups.append(summarize(AllLabel, runs));
}

QVector<RecordSummary::Group> RecordSummary::groups() const
{
    return m_groups;
}

qint64 RecordSummary::nearestRank(QVector<qint64> sortedValues, double fraction)
{
    if (sortedValues.isEmpty())
        return 0;
    const int rank = qBound(1, int(std::ceil(fraction * sortedValues.size() - 1e-9)), int(sortedValues.size()));
    return sortedValues.at(rank - 1);
}

RecordSummary::Group RecordSummary::summarize(const QString &label, const QVector<RecordedRun> &runs)
{
    Group group;
    group.label = label;
    QVector<qint64> times;
    for (const RecordedRun &run : runs) {
        ++group.runs;
        if (run.passed()) {
            ++group.passed;
        } else {
            ++group.failed;
            ++group.failuresByStep[run.failureStep.isEmpty() ? QStringLiteral("unknown") : run.failureStep];
        }
        // A run that never ended has no run time.
        if (!run.unfinished())
            times.append(run.durationMs());
    }
    std::sort(times.begin(), times.end());
    group.medianMs = nearestRank(times, 0.5);
    group.percentile95Ms = nearestRank(times, 0.95);
    return group;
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
    for (const Group &group : m_groups) {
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
