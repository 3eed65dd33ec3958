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
    }
    m_sink(line.text(m_english) + QLatin1Char('\n'));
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
    const int columns = m_width > 0 ? m_width : StationSystem::terminalColumns();
    QString screen;
    if (m_drawnLines > 0)
        screen += QStringLiteral("\x1b[%1A").arg(m_drawnLines);
    const QStringList current = lines();
    for (const QString &line : current) {
        // A line that wrapped would take two rows and throw the next redraw off.
        screen += QStringLiteral("\r\x1b[2K") + line.left(qMax(1, columns - 1)) + QLatin1Char('\n');
    }
    screen += QStringLiteral("\x1b[J");
    m_sink(screen);
    m_drawnLines = current.size();
}
