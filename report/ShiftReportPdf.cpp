/*
 * Lays a shift's report out on one or two A4 pages and writes them to a PDF. write() opens the
 * file, starts the painter, has the pages drawn and commits only when that is done. The drawing
 * methods work down the page: those that return a qreal are given where to start and return the y
 * where the next section may begin. Text is drawn in the language chosen at construction, through
 * tr(). The report is held by reference, so it must outlive this object.
 */
#include "report/ShiftReportPdf.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace {

// The page in points (1/72 inch): A4 less its margins.
constexpr int Resolution = 72;
constexpr qreal Margin = 42;
constexpr qreal BodySize = 9.5;
const QColor Ink(0x20, 0x20, 0x20);
const QColor Passed(0x3a, 0x8d, 0x4f);
const QColor Failed(0xc4, 0x3c, 0x2f);
const QColor Grid(0xd0, 0xd0, 0xd0);

// One family serves both languages, as DejaVu Sans has Cyrillic letters as well as Latin ones.
QFont font(qreal points, bool bold = false)
{
    QFont chosen(QStringLiteral("DejaVu Sans"));
    chosen.setPointSizeF(points);
    chosen.setBold(bold);
    return chosen;
}

// Converted to UTC because the labels beside these times say UTC; an invalid time prints as "-".
QString timeText(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QStringLiteral("-");
}

// One decimal: 12345 ms prints as "12.3 s".
QString secondsText(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 1) + QStringLiteral(" s");
}

} // namespace

ShiftReportPdf::ShiftReportPdf(const ShiftReport &report, bool english) : m_report(report), m_english(english)
{
}

// The English text is read as Latin-1 and the Russian as UTF-8, so an English literal must keep to
// Latin-1 characters.
QString ShiftReportPdf::tr(const char *english, const char *russian) const
{
    return m_english ? QString::fromLatin1(english) : QString::fromUtf8(russian);
}

// A negative fraction means there is nothing to take a share of. Rounding is to one decimal, so
// 0.9996 prints as "100.0%".
QString ShiftReportPdf::percentText(double fraction)
{
    return fraction < 0 ? QStringLiteral("-") : QString::number(100.0 * fraction, 'f', 1) + QLatin1Char('%');
}

bool ShiftReportPdf::write(const QString &path, QString *error) const
{
    // QSaveFile drops its temporary file if it is destroyed without a commit, so the early returns
    // below leave whatever was at path as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    {
        // The writer and the painter live in a block of their own, so both are gone before
        // commit() renames the file. The painter is declared after the writer and so is destroyed
        // before it, also on the early return.
        QPdfWriter writer(&file);
        // At 72 dots per inch one painter unit is one point, so font sizes, margins and box sizes
        // share one unit.
        writer.setResolution(Resolution);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        writer.setTitle(tr("Shift report", "Отчёт о смене"));
        writer.setCreator(QStringLiteral("velkora-records"));
        QPainter painter;
        if (!painter.begin(&writer)) {
            file.cancelWriting();
            *error = QStringLiteral("cannot write %1: the PDF writer did not start").arg(path);
            return false;
        }
        // The layout has no margins of its own; they are taken off here. A4 is 595 by 842 points,
        // which leaves 511 by 758 to draw in.
        const QRectF page = QRectF(QPointF(0, 0), writer.pageLayout().fullRect(QPageLayout::Point).size())
                                .adjusted(Margin, Margin, -Margin, -Margin);
        drawFirstPage(painter, page);
        // A shift without failures gets a single page, not a second one with empty tables.
        if (!m_report.failingSlots().isEmpty() || !m_report.failedRuns().isEmpty()) {
            writer.newPage();
            drawSecondPage(painter, page);
        }
        // Ending the painter completes the PDF, so it has to come before the commit.
        painter.end();
    }
    // A write that failed while drawing, on a full disk for instance, is reported here: QSaveFile
    // remembers it and refuses to commit.
    if (!file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// y is the top of the heading, while drawText() at a point takes the baseline, hence the ascent
// added. The return value is the line's bottom plus a gap of 6.
qreal ShiftReportPdf::drawHeading(QPainter &painter, qreal x, qreal y, const QString &text) const
{
    painter.setFont(font(12, true));
    painter.setPen(Ink);
    const QFontMetricsF metrics(painter.font());
    painter.drawText(QPointF(x, y + metrics.ascent()), text);
    return y + metrics.height() + 6;
}

// y is the running top of the next block. The sections above have set heights or return where they
// ended, and the failures take what is left of the page.
void ShiftReportPdf::drawFirstPage(QPainter &painter, const QRectF &page) const
{
    const RecordSummary::Group &all = m_report.all();
    qreal y = page.top();
    painter.setFont(font(18, true));
    painter.setPen(Ink);
    QFontMetricsF metrics(painter.font());
    painter.drawText(QPointF(page.left(), y + metrics.ascent()), tr("Shift report", "Отчёт о смене"));
    y += metrics.height() + 8;

    // The shift: what it ran, who, when.
    painter.setFont(font(BodySize + 1));
    // Metrics belong to the font they were made from, so they are taken again after each change of
    // font.
    metrics = QFontMetricsF(painter.font());
    const auto listText = [this](const QStringList &names) { return names.isEmpty() ? tr("none named", "не указаны") : names.join(QStringLiteral(", ")); };
    const QVector<QPair<QString, QString>> facts {
        {tr("Period (UTC)", "Период (UTC)"),
         m_report.firstStart().isValid()
             ? QStringLiteral("%1 - %2").arg(timeText(m_report.firstStart()), timeText(m_report.lastEnd()))
             : QStringLiteral("-")},
        {tr("Jobs", "Задания"), listText(m_report.jobs())},
        {tr("Operators", "Операторы"), listText(m_report.operators())},
    };
    // The values start in one column, set by the widest label. It is measured with a space after
    // the colon that is not drawn, which makes the gap.
    qreal labelWidth = 0;
    for (const auto &fact : facts)
        labelWidth = qMax(labelWidth, metrics.horizontalAdvance(fact.first + QStringLiteral(": ")));
    for (const auto &fact : facts) {
        painter.drawText(QPointF(page.left(), y + metrics.ascent()), fact.first + QLatin1Char(':'));
        painter.drawText(QRectF(page.left() + labelWidth, y, page.width() - labelWidth, metrics.height() * 2),
                         Qt::TextWordWrap, fact.second);
        y += metrics.height() + 2;
    }
    y += 10;

    // The figures, as velkora-records summary gives them, in two rows of boxes.
    const QVector<QPair<QString, QString>> figures {
        {tr("Runs", "Запуски"), QString::number(all.runs)},
        {tr("Passed", "Успешно"), QString::number(all.passed)},
        {tr("Failed", "С ошибкой"), QString::number(all.failed)},
        {tr("Interrupted", "Прерваны"), QString::number(all.interrupted)},
        {tr("Yield", "Выход годных"), percentText(RecordSummary::yieldOf(all))},
        {tr("Boards", "Платы"), QString::number(all.boards)},
        {tr("First-pass yield", "С первого раза"), percentText(RecordSummary::firstPassYieldOf(all))},
        {tr("Re-work", "Повторные"), QString::number(all.reworked)},
        {tr("Median run", "Медиана"), all.runs == 0 ? QStringLiteral("-") : secondsText(all.medianMs)},
        {tr("95th percentile", "95-й процентиль"), all.runs == 0 ? QStringLiteral("-") : secondsText(all.percentile95Ms)},
    };
    // Ten figures at five a row fill two rows, and the step down after the loop counts on exactly
    // two: an eleventh figure needs that changed too. Four gaps of 6 come off the width, so 511
    // points give boxes of 97.4.
    const int perRow = 5;
    const qreal boxWidth = (page.width() - (perRow - 1) * 6) / perRow;
    const qreal boxHeight = 46;
    for (int i = 0; i < figures.size(); ++i) {
        // The remainder picks the column and the quotient the row: figure 7 goes to column 2 of
        // row 1, both counted from 0.
        const QRectF box(page.left() + (i % perRow) * (boxWidth + 6), y + (i / perRow) * (boxHeight + 6), boxWidth, boxHeight);
        painter.setPen(QPen(Grid, 0.8));
        painter.setBrush(QColor(0xf6, 0xf6, 0xf6));
        painter.drawRoundedRect(box, 3, 3);
        painter.setPen(Ink);
        painter.setFont(font(BodySize - 1));
        painter.drawText(box.adjusted(6, 4, -4, 0), Qt::AlignLeft | Qt::AlignTop, figures.at(i).first);
        painter.setFont(font(15, true));
        painter.drawText(box.adjusted(6, 0, -4, -5), Qt::AlignLeft | Qt::AlignBottom, figures.at(i).second);
    }
    y += 2 * (boxHeight + 6) + 14;

    y = drawHeading(painter, page.left(), y, tr("Boards passed per hour (UTC)", "Годные платы по часам (UTC)"));
    y = drawPerHour(painter, QRectF(page.left(), y, page.width(), 190)) + 14;
    y = drawHeading(painter, page.left(), y, tr("Failures by step", "Ошибки по шагам"));
    drawFailures(painter, QRectF(page.left(), y, page.width(), page.bottom() - y));
}

// Draws a bar for each hour with its count above it, and a line through the bar tops. Returns the
// bottom of the area, or just below the one line of text when there are no hours, so that the next
// section moves up.
qreal ShiftReportPdf::drawPerHour(QPainter &painter, const QRectF &area) const
{
    const QVector<QPair<QDateTime, int>> hours = m_report.passedPerHour();
    painter.setFont(font(BodySize - 1.5));
    const QFontMetricsF metrics(painter.font());
    if (hours.isEmpty()) {
        painter.drawText(QPointF(area.left(), area.top() + metrics.ascent()), tr("No run.", "Запусков нет."));
        return area.top() + metrics.height();
    }
    // Starts at 1, not 0, because the heights below are divided by it and every hour may have a
    // count of zero.
    int most = 1;
    for (const auto &hour : hours)
        most = qMax(most, hour.second);
    const qreal axis = metrics.horizontalAdvance(QString::number(most)) + 6;
    // One line of text is kept free above for the number over the tallest bar, and one below, with
    // 4 points more, for the hours.
    const QRectF plot(area.left() + axis, area.top() + metrics.height(), area.width() - axis,
                      area.height() - 2 * metrics.height() - 4);
    // The grid: zero, half and the most.
    for (int value : {0, (most + 1) / 2, most}) {
        // y grows downwards, so values are measured up from the bottom. The middle value is
        // rounded up: a most of 7 gives lines at 0, 4 and 7, and a most of 1 puts the middle line
        // on the top one.
        const qreal y = plot.bottom() - plot.height() * value / most;
        painter.setPen(QPen(Grid, 0.5));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(Ink);
        painter.drawText(QRectF(area.left(), y - metrics.height() / 2, axis - 4, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(value));
    }
    // hours is not empty here, so the division holds.
    const qreal step = plot.width() / hours.size();
    // Labels are thinned out when an hour is narrower than its label: a label of 30 points over
    // steps of 20 gives ceil(1.5) = 2, so every second hour is named.
    const int labelEvery = qMax(1, int(std::ceil(metrics.horizontalAdvance(QStringLiteral("00:00 ")) / step)));
    QPolygonF line;
    for (int i = 0; i < hours.size(); ++i) {
        const qreal x = plot.left() + step * (i + 0.5);
        const qreal height = plot.height() * hours.at(i).second / most;
        painter.setPen(Qt::NoPen);
        // Partly transparent, so that the grid drawn earlier shows through the bars.
        painter.setBrush(QColor(Passed.red(), Passed.green(), Passed.blue(), 70));
        painter.drawRect(QRectF(x - step * 0.35, plot.bottom() - height, step * 0.7, height));
        line << QPointF(x, plot.bottom() - height);
        painter.setPen(Ink);
        painter.drawText(QRectF(x - step / 2, plot.bottom() - height - metrics.height(), step, metrics.height()),
                         Qt::AlignHCenter | Qt::AlignBottom, QString::number(hours.at(i).second));
        // The label's box spans labelEvery steps around the bar's middle, so neighbouring labels
        // meet but do not overlap.
        if (i % labelEvery == 0)
            painter.drawText(QRectF(x - step * labelEvery / 2.0, plot.bottom() + 2, step * labelEvery, metrics.height()),
                             Qt::AlignHCenter | Qt::AlignTop, hours.at(i).first.toString(QStringLiteral("HH:mm")));
    }
    // Drawn after the loop so that the line lies over all the bars.
    painter.setPen(QPen(Passed, 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(line);
    return area.bottom();
}

// Draws a row for each step: its name, a bar and the count. Returns the y below the last row
// drawn.
qreal ShiftReportPdf::drawFailures(QPainter &painter, const QRectF &area) const
{
    const QVector<QPair<QString, int>> failures = m_report.failuresByStep();
    painter.setFont(font(BodySize));
    const QFontMetricsF metrics(painter.font());
    if (failures.isEmpty()) {
        painter.setPen(Ink);
        painter.drawText(QPointF(area.left(), area.top() + metrics.ascent()), tr("No failure.", "Ошибок нет."));
        return area.top() + metrics.height();
    }
    qreal nameWidth = 0;
    for (const auto &entry : failures)
        nameWidth = qMax(nameWidth, metrics.horizontalAdvance(entry.first));
    nameWidth += 8;
    // The first entry sets the scale, which relies on the failures coming largest first; a larger
    // count further down would run past the room for bars.
    const int most = failures.first().second;
    // Rows are 18 points high until they no longer fit, then shrink: 30 steps in 300 points get
    // (300 - 4) / 30, about 9.9 each.
    const qreal bar = qMin<qreal>(18, (area.height() - 4) / failures.size());
    // Width for a space and four digits is held back, so that the count after the longest bar
    // stays within the area.
    const qreal room = area.width() - nameWidth - metrics.horizontalAdvance(QStringLiteral(" 9999"));
    qreal y = area.top();
    for (const auto &entry : failures) {
        if (y + bar > area.bottom())
            break;
        painter.setPen(Ink);
        painter.drawText(QRectF(area.left(), y, nameWidth - 8, bar), Qt::AlignRight | Qt::AlignVCenter, entry.first);
        // room is a qreal, so the division keeps its fraction: 3 failures against a most of 4 fill
        // three quarters of it.
        const qreal width = room * entry.second / most;
        painter.setPen(Qt::NoPen);
        painter.setBrush(Failed);
        painter.drawRect(QRectF(area.left() + nameWidth, y + bar * 0.15, width, bar * 0.7));
        painter.setPen(Ink);
        painter.drawText(QRectF(area.left() + nameWidth + width + 4, y, area.width(), bar), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::number(entry.second));
        y += bar;
    }
    return y;
}

// Two tables share the page: at most 12 slots, then as many failed runs as fit below them.
void ShiftReportPdf::drawSecondPage(QPainter &painter, const QRectF &page) const
{
    qreal y = drawHeading(painter, page.left(), page.top(), tr("Slots that failed", "Места с ошибками"));
    painter.setFont(font(BodySize));
    QFontMetricsF metrics(painter.font());
    // Taken from the regular font and used for bold rows too, so that all rows are equally high.
    const qreal row = metrics.height() + 2;
    // Draws one row at y and moves y on, which it captures by reference. at holds the columns'
    // offsets from the left edge: a cell ends 6 points before the next column, and the last column
    // reaches the right edge. In the slots table the second cell runs from 150 to 209.
    const auto drawRow = [&](const QStringList &cells, const QVector<qreal> &at, bool bold, const QColor &color) {
        painter.setFont(font(BodySize, bold));
        painter.setPen(color);
        for (int i = 0; i < cells.size(); ++i) {
            const qreal right = i + 1 < at.size() ? page.left() + at.at(i + 1) - 6 : page.right();
            const QRectF cell(page.left() + at.at(i), y, right - page.left() - at.at(i), row);
            // Text too long for its cell is cut with an ellipsis instead of running into the next
            // one. It is measured in the row's own font, since bold is wider.
            painter.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter,
                             QFontMetricsF(painter.font()).elidedText(cells.at(i), Qt::ElideRight, cell.width()));
        }
        y += row;
    };
    const QVector<qreal> slotColumns {0, 150, 215, 280, 335};
    drawRow({tr("Slot", "Место"), tr("Runs", "Запуски"), tr("Failed", "Ошибки"), tr("Rate", "Доля"), QString()},
            slotColumns, true, Ink);
    const QVector<ShiftReport::Slot> failing = m_report.failingSlots();
    int shownSlots = 0;
    for (const ShiftReport::Slot &slot : failing) {
        // The limit keeps room on the page for the boards' table.
        if (shownSlots == 12)
            break;
        const bool out = m_report.standsOut(slot);
        // The cast avoids integer division: 3 failures in 40 runs give "7.5%", not "0.0%".
        drawRow({slot.name, QString::number(slot.counted), QString::number(slot.failed),
                 percentText(double(slot.failed) / slot.counted),
                 out ? tr("fails more than the rest", "ошибается чаще остальных") : QString()},
                slotColumns, out, out ? Failed : Ink);
        ++shownSlots;
    }
    // Says how many were left out: 15 failing slots give "... and 3 more".
    if (failing.size() > shownSlots)
        drawRow({tr("... and %1 more", "... и ещё %1").arg(failing.size() - shownSlots)}, slotColumns, false, Ink);
    y += 14;

    y = drawHeading(painter, page.left(), y, tr("Boards that failed", "Платы с ошибками"));
    const QVector<qreal> runColumns {0, 74, 126, 215, 300};
    drawRow({tr("Started", "Начало"), tr("Label", "Метка"), tr("Slot", "Место"), tr("Step", "Шаг"), tr("Reason", "Причина")},
            runColumns, true, Ink);
    const QVector<ShiftReport::FailedRun> &failed = m_report.failedRuns();
    int shown = 0;
    for (const ShiftReport::FailedRun &run : failed) {
        // Asks for room for two rows, so that after the last run shown the line counting the rest
        // still fits.
        if (y + 2 * row > page.bottom())
            break;
        // The label comes first, then the serial number, then "-". A negative serial means none,
        // while 0 is printed as "#0".
        const QString board = !run.label.isEmpty() ? run.label
            : run.boardSerial >= 0 ? QStringLiteral("#%1").arg(run.boardSerial) : QStringLiteral("-");
        drawRow({run.startedAt.toUTC().toString(QStringLiteral("MM-dd HH:mm")), board, run.slot, run.step, run.message},
                runColumns, false, Ink);
        ++shown;
    }
    if (failed.size() > shown)
        drawRow({tr("... and %1 more", "... и ещё %1").arg(failed.size() - shown)}, runColumns, false, Ink);
}
