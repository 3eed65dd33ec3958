#include "console/StationView.h"

#include "system/StationSystem.h"
#include "view/StationBoard.h"
#include "view/StationTexts.h"

StationView::StationView(const StationBoard *board, bool english, bool terminal, Sink sink, QObject *parent)
    : QObject(parent), m_board(board), m_english(english), m_terminal(terminal), m_sink(std::move(sink))
{
    if (m_terminal) {
        connect(board, &StationBoard::updated, this, &StationView::redraw);
        connect(board, &StationBoard::stationMessage, this, &StationView::print);
    } else {
        connect(board, &StationBoard::logged, this, &StationView::write);
    }
}

void StationView::setTerminalWidth(int columns)
{
    m_width = columns;
}

int StationView::columns() const
{
    return m_width > 0 ? m_width : StationSystem::terminalColumns();
}

QStringList StationView::wrapped(const QString &text, int columns)
{
    // The last column is left free: a terminal that wraps at it would throw the redraw off.
    const int width = qMax(8, columns - 1);
    const QString indent = QStringLiteral("  ");
    QStringList rows;
    QString rest = text;
    while (rest.size() > width - (rows.isEmpty() ? 0 : indent.size())) {
        const int room = width - (rows.isEmpty() ? 0 : indent.size());
        int cut = rest.lastIndexOf(QLatin1Char(' '), room);
        // A word longer than the row (a long port name) is broken where the row ends.
        if (cut <= room / 3)
            cut = room;
        rows << (rows.isEmpty() ? QString() : indent) + rest.left(cut).trimmed();
        rest = rest.mid(cut).trimmed();
    }
    if (!rest.isEmpty() || rows.isEmpty())
        rows << (rows.isEmpty() ? QString() : indent) + rest;
    return rows;
}

void StationView::printHeader(const QVector<RunMessage> &lines)
{
    // A log keeps its lines as they were: the job is in the record.
    if (!m_terminal)
        return;
    for (const RunMessage &line : lines) {
        if (!line.isEmpty())
            print(line);
    }
}

void StationView::printNotice(const RunMessage &line)
{
    if (line.isEmpty())
        return;
    if (m_terminal)
        print(line);
    else
        write(LogLine::ofStation(line));
}

void StationView::printSummary()
{
    if (!m_terminal)
        return;
    redraw();
    // Below the boards' last drawing, which stays on the screen.
    m_drawnLines = 0;
    m_lastScreen.clear();
    for (const RunMessage &line : StationTexts::shiftSummary(*m_board))
        print(line);
}

void StationView::write(const LogLine &line)
{
    m_sink(line.text(m_english) + QLatin1Char('\n'));
}

void StationView::print(const RunMessage &line)
{
    if (m_drawnLines > 0) {
        // Above the ports' lines: those are drawn again below it.
        m_sink(QStringLiteral("\x1b[%1A\r\x1b[J").arg(m_drawnLines));
        m_drawnLines = 0;
        m_lastScreen.clear();
    }
    if (!m_terminal) {
        m_sink(line.text(m_english) + QLatin1Char('\n'));
        return;
    }
    m_sink(wrapped(line.text(m_english), columns()).join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

QString StationView::lineText(const PortRow &row) const
{
    const auto text = [this](const char *english, const char *russian) {
        return QString::fromUtf8(m_english ? english : russian);
    };
    const QString elapsed = StationTexts::elapsed(row.elapsedMs(), m_english);
    const QString state = StationTexts::stateName(row, m_english);
    QString status = state;
    if (row.isRunning()) {
        status = row.hasStep ? runStepLabel(row.step, m_english) : text("starting", "начало");
        if (row.percent >= 0)
            status += QStringLiteral(" %1%").arg(row.percent);
        status += QStringLiteral("  ") + elapsed;
    } else if (row.hasEnded()) {
        switch (row.result) {
        case RunResult::Passed:
            status = state + QStringLiteral("  ") + elapsed;
            break;
        case RunResult::Failed:
            status = QStringLiteral("%1  %2  %3: %4")
                         .arg(state, elapsed, runStepLabel(row.step, m_english),
                              StationTexts::joined(row.error, m_english, QLatin1Char(' ')));
            break;
        case RunResult::Interrupted:
            status = QStringLiteral("%1  %2  %3").arg(state, elapsed, runStepLabel(row.step, m_english));
            break;
        case RunResult::PortHeld:
            break;
        }
    }
    // A place kept: the last board's result and its failure until the next run starts there.
    if (!row.isRunning() && !row.hasEnded()) {
        if (row.hasPrevious && (row.isEmpty() || !row.error.isEmpty()))
            status += QStringLiteral("  ") + StationTexts::previousResult(row.previous, m_english);
        if (!row.error.isEmpty())
            status += QStringLiteral("  %1: %2").arg(runStepLabel(row.step, m_english),
                                                    StationTexts::joined(row.error, m_english, QLatin1Char(' ')));
    }
    if (row.outsideSlots)
        status += QStringLiteral("  (") + StationTexts::outsideSlots(m_english) + QLatin1Char(')');
    QString serial = row.adapterSerial.isEmpty() ? QStringLiteral("-") : row.adapterSerial;
    if (row.boardNumber >= 0)
        serial += QStringLiteral(" #") + QString::number(row.boardNumber);
    // Columns as wide as their widest entry.
    int portWidth = 0;
    int serialWidth = 0;
    for (const PortRow &other : m_board->rows()) {
        portWidth = qMax(portWidth, other.name.size());
        const int otherSerial = (other.adapterSerial.isEmpty() ? 1 : other.adapterSerial.size())
            + (other.boardNumber >= 0 ? 2 + int(QString::number(other.boardNumber).size()) : 0);
        serialWidth = qMax(serialWidth, otherSerial);
    }
    return row.name.leftJustified(portWidth) + QStringLiteral("  ") + serial.leftJustified(serialWidth)
        + QStringLiteral("  ") + status;
}

QStringList StationView::lines() const
{
    QStringList result;
    for (const PortRow &row : m_board->rows())
        result << lineText(row);
    result << StationTexts::totalsLine(*m_board).text(m_english);
    return result;
}

void StationView::redraw()
{
    const int width = columns();
    QString screen;
    if (m_drawnLines > 0)
        screen += QStringLiteral("\x1b[%1A").arg(m_drawnLines);
    int drawn = 0;
    for (const QString &line : lines()) {
        // Wrapped here rather than by the terminal, so that the rows are counted for the next redraw.
        for (const QString &row : wrapped(line, width)) {
            screen += QStringLiteral("\r\x1b[2K") + row + QLatin1Char('\n');
            ++drawn;
        }
    }
    screen += QStringLiteral("\x1b[J");
    // A started station's board is told every tick: the same screen is not written again.
    if (screen == m_lastScreen)
        return;
    m_sink(screen);
    m_lastScreen = screen;
    m_drawnLines = drawn;
}
