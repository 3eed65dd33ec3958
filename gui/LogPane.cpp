/*
 * Gathers a board's log lines in a queue, which flushLines() appends to the text view in one go,
 * on a timer started by write() or when the pane is shown.
 */
#include "gui/LogPane.h"

#include <QScrollBar>

#include "view/StationBoard.h"

LogPane::LogPane(const StationBoard *board, QWidget *parent)
    : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("log"));
    setReadOnly(true);
    setMaximumBlockCount(MaximumLines);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont fixed(QStringLiteral("Monospace"));
    fixed.setStyleHint(QFont::TypeWriter);
    setFont(fixed);
    m_append.setSingleShot(true);
    m_append.setInterval(1000 / AppendsPerSecond);
    connect(&m_append, &QTimer::timeout, this, &LogPane::flushLines);
    connect(board, &StationBoard::logged, this, &LogPane::write);
}

void LogPane::setEnglish(bool english)
{
    m_english = english;
}

void LogPane::write(const LogLine &line)
{
    // The language is settled on arrival, so setEnglish() does not change lines already queued.
    m_pending.append(line.text(m_english));
    if (m_pending.size() > MaximumLines)
        m_pending.removeFirst();
    // A running timer is not restarted, so a steady stream of lines cannot keep putting off the
    // flush, due 100 ms after the first.
    if (isVisible() && !m_append.isActive())
        m_append.start();
}

void LogPane::flushLines()
{
    if (m_pending.isEmpty())
        return;
    // The newest line stays in view unless the operator has scrolled up to read an older one.
    QScrollBar *bar = verticalScrollBar();
    // Read before the append, which can move the maximum.
    const bool following = bar->value() >= bar->maximum();
    const int kept = bar->value();
    appendPlainText(m_pending.join(QLatin1Char('\n')));
    m_pending.clear();
    bar->setValue(following ? bar->maximum() : qMin(kept, bar->maximum()));
}

void LogPane::showEvent(QShowEvent *event)
{
    QPlainTextEdit::showEvent(event);
    flushLines();
}
