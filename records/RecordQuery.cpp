#include "records/RecordQuery.h"

#include <QRegularExpression>

#include <algorithm>

bool RecordQuery::matches(const RecordedRun &run) const
{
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
    if (!programPrefix.isEmpty() && !run.programSha256.toLower().startsWith(programPrefix))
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

bool RecordQuery::parseTime(const QString &text, QDateTime *time)
{
    static const QRegularExpression dateOnly(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    static const QRegularExpression dateTime(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}[T ]\\d{2}:\\d{2}(:\\d{2}(\\.\\d{1,3})?)?(Z|[+-]\\d{2}:?\\d{2})?$"));
    if (dateOnly.match(text).hasMatch()) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        if (!date.isValid())
            return false;
        *time = QDateTime(date, QTime(0, 0), Qt::UTC);
        return true;
    }
    if (!dateTime.match(text).hasMatch())
        return false;
    QString iso = text;
    iso[10] = QLatin1Char('T');
    QDateTime parsed = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return false;
    // Without a zone Qt reads local time: the record's times are UTC, and so is the question.
    if (parsed.timeSpec() == Qt::LocalTime)
        parsed.setTimeSpec(Qt::UTC);
    *time = parsed.toUTC();
    return true;
}

QStringList RecordQuery::resultNames()
{
    return {QStringLiteral("passed"), QStringLiteral("failed"), QStringLiteral("port-held"),
            QStringLiteral("interrupted")};
}
