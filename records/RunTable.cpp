/*
 * Lays out runs as text columns in two passes: measuring widens the columns and decides whether
 * the two optional ones appear, then drawing pads each cell to those widths. Both passes build
 * their cells with the same function, so what is measured is what is drawn. The header must be
 * drawn after the last measurement, or its columns may differ from those of the lines.
 */
#include "records/RunTable.h"

namespace {

QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// The order here must match that of cells() and the two column constants, since widths and
// visibility are kept by position.
const QStringList &headerCells()
{
    static const QStringList cells {QStringLiteral("started"), QStringLiteral("station"), QStringLiteral("port"),
                                    QStringLiteral("adapter"), QStringLiteral("board"), QStringLiteral("label"),
                                    QStringLiteral("operator"), QStringLiteral("result"),
                                    QStringLiteral("step"), QStringLiteral("program"), QStringLiteral("time")};
    return cells;
}

// The columns a table shows only when some run fills them.
constexpr int LabelColumn = 5;
constexpr int OperatorColumn = 6;

} // namespace

RunTable::RunTable()
{
    // Widths start at the titles' own lengths, so a column is never narrower than its title.
    for (const QString &cell : headerCells()) {
        m_widths.append(cell.size());
        m_shown.append(true);
    }
    m_shown[LabelColumn] = false;
    m_shown[OperatorColumn] = false;
}

QStringList RunTable::cells(const RecordedRun &run)
{
    // The time is given in seconds with one decimal: 12345 ms shows as "12.3 s". An unfinished run
    // has no end to measure to, so it gets a dash.
    return {run.startedAt.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")), orDash(run.host),
            orDash(run.portName), orDash(run.adapterSerial),
            run.boardSerial >= 0 ? QString::number(run.boardSerial) : QStringLiteral("-"), orDash(run.label),
            orDash(run.operatorName), run.result,
            run.passed() ? QStringLiteral("-") : orDash(run.failureStep), orDash(run.programSha256.left(12).toLower()),
            run.unfinished() ? QStringLiteral("-")
                             : QString::number(double(run.durationMs()) / 1000.0, 'f', 1) + QStringLiteral(" s")};
}

void RunTable::measure(const RecordedRun &run)
{
    const QStringList row = cells(run);
    for (int i = 0; i < row.size(); ++i)
        m_widths[i] = qMax(m_widths[i], row.at(i).size());
    m_shown[LabelColumn] = m_shown[LabelColumn] || !run.label.isEmpty();
    m_shown[OperatorColumn] = m_shown[OperatorColumn] || !run.operatorName.isEmpty();
}

QString RunTable::draw(const QStringList &row) const
{
    QStringList drawn;
    // The last column is left out of this loop because it is right-aligned and always shown.
    // leftJustified does not cut a longer text, so a run that was not measured can push its line
    // out of step.
    for (int i = 0; i < row.size() - 1; ++i) {
        if (m_shown[i])
            drawn << row.at(i).leftJustified(m_widths[i]);
    }
    drawn << row.last().rightJustified(m_widths.last());
    return drawn.join(QStringLiteral("  ")) + QLatin1Char('\n');
}

QString RunTable::header() const
{
    return draw(headerCells());
}

QString RunTable::line(const RecordedRun &run) const
{
    return draw(cells(run));
}

QString RunTable::text(const QVector<RecordedRun> &runs)
{
    RunTable table;
    for (const RecordedRun &run : runs)
        table.measure(run);
    QString text = table.header();
    for (const RecordedRun &run : runs)
        text += table.line(run);
    return text;
}
