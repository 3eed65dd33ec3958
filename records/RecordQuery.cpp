/*
 * Filters and orders runs held in memory, and reads the moments that bound a query. A run passes
 * when it meets each criterion that is set; select applies that test to a list and sorts what is
 * left.
 */
#include "records/RecordQuery.h"

#include <QRegularExpression>

#include <algorithm>

bool RecordQuery::matches(const RecordedRun &run) const
{
    // Serial 0 is a real criterion; only a negative number means that any board will do.
    if (boardSerial >= 0 && run.boardSerial != boardSerial)
        return false;
    if (!adapterSerial.isEmpty() && run.adapterSerial != adapterSerial)
        return false;
    if (!portName.isEmpty() && run.portName != portName && run.portLocation != portName)
        return false;
    if (!result.isEmpty() && run.result != result)
        return false;
    if (since.isValid() && run.startedAt < since)
        return false;
    if (until.isValid() && run.startedAt >= until)
        return false;
    // Only the run's digest is lowered here, so the prefix must already be lower case: "AB" would
    // match nothing.
    if (!programPrefix.isEmpty() && !run.programSha256.toLower().startsWith(programPrefix))
        return false;
    if (!series.isEmpty() && run.series != series)
        return false;
    if (!label.isEmpty() && run.label != label)
        return false;
    return true;
}

QVector<RecordedRun> RecordQuery::select(const QVector<RecordedRun> &runs) const
{
    QVector<RecordedRun> selected;
    for (const RecordedRun &run : runs) {
        if (matches(run))
            selected.append(run);
    }
    // Reversed first, so that the stable sort keeps runs of one moment newest-written first.
    std::reverse(selected.begin(), selected.end());
    std::stable_sort(selected.begin(), selected.end(),
                     [](const RecordedRun &a, const RecordedRun &b) { return a.startedAt > b.startedAt; });
    return selected;
}

// On false *time is left untouched. A date alone leaves the clock's captures empty, and these
// convert to 0, hence midnight.
bool RecordQuery::parseTime(const QString &text, QDateTime *time)
{
    // Read field by field: Qt's own ISO reading takes a time without a zone as local time, which
    // a daylight-saving change can make invalid or move by an hour.
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4}-\\d{2}-\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d{1,3}))?)?(Z|[+-]\\d{2}:?\\d{2})?)?$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    const QDate date = QDate::fromString(match.captured(1), Qt::ISODate);
    // Padded on the right, because the digits are a fraction: ".5" is 500 ms, not 5.
    const QString milliseconds = match.captured(5).leftJustified(3, QLatin1Char('0'));
    const QTime clock(match.captured(2).toInt(), match.captured(3).toInt(), match.captured(4).toInt(), milliseconds.toInt());
    if (!date.isValid() || !clock.isValid())
        return false;
    QDateTime parsed(date, clock, Qt::UTC);
    const QString zone = match.captured(6);
    // An empty zone and "Z" both mean UTC already and need no shift.
    if (zone.size() > 1) {
        const QString digits = zone.mid(1).remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.mid(2).toInt();
        if (hours > 23 || minutes > 59)
            return false;
        // The clock was read as if it were UTC, so the offset is taken away:
        // "2026-12-16T08:00+02:00" gives 7200 s and becomes 06:00 UTC, while "-02:00" becomes
        // 10:00.
        const int offset = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
        parsed = parsed.addSecs(-offset);
    }
    *time = parsed;
    return true;
}

QStringList RecordQuery::resultNames()
{
    return {QStringLiteral("passed"), QStringLiteral("failed"), QStringLiteral("port-held"),
            QStringLiteral("interrupted"), QStringLiteral("unfinished")};
}
