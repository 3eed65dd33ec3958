/*
 * Finds the last serial number of a series, refuses numbers beyond it and tells how many boards
 * are left, staying silent while that count is unchanged.
 */
#include "station/LineLimit.h"

#include "station/BoardDataPatch.h"
#include "station/StationSettings.h"

std::optional<quint32> LineLimit::lastOf(const StationSettings &settings)
{
    if (!settings.serialNumbers)
        return std::nullopt;
    std::optional<quint32> last = BoardDataPatch::lastNumber(settings.dataFields, settings.serialFirst);
    // The lower of the two holds: a block ending at 1500 and a serialLast of 2000 give 1500.
    if (settings.serialLast && (!last || *settings.serialLast < *last))
        last = settings.serialLast;
    return last;
}

LineLimit::LineLimit(std::optional<quint32> last, const QString &series)
    : m_last(last),
      m_series(series)
{
}

bool LineLimit::isSet() const
{
    return m_last.has_value();
}

bool LineLimit::allows(quint32 number, RunMessage *line) const
{
    // The last number itself is still given, and *line is written only on refusal.
    if (!m_last || number <= *m_last)
        return true;
    const QString last = QString::number(*m_last);
    *line = RunMessage(QStringLiteral("The series \"%1\" is used up: its last number %2 is given; no new board starts.")
                           .arg(m_series, last),
                       QStringLiteral("Серия \"%1\" исчерпана: её последний номер %2 выдан; новые платы не начинаются.")
                           .arg(m_series, last));
    return false;
}

RunMessage LineLimit::remaining(qint64 next)
{
    if (!m_last || next < 0)
        return RunMessage();
    // With 100 as the last, next 98 leaves 3 boards and 101 or more leaves 0; qint64 keeps the + 1
    // from wrapping at the top of quint32.
    const qint64 left = qMax<qint64>(0, qint64(*m_last) - next + 1);
    // m_told starts at -1, so the first count is told even when it is 0.
    if (left == m_told)
        return RunMessage();
    m_told = left;
    const QString count = QString::number(left);
    const QString last = QString::number(*m_last);
    return RunMessage(QStringLiteral("Boards left in the series \"%1\" up to its last number %2: %3.").arg(m_series, last, count),
                      QStringLiteral("Плат осталось в серии \"%1\" до её последнего номера %2: %3.").arg(m_series, last, count));
}
