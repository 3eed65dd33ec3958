/*
 * Feeds station events to a StationView in log mode and collects the lines it writes back. Each
 * line goes through write() into m_pending, and flushLines() moves the batch into the widget when
 * the timer fires or the pane is shown. The known ports are kept here as well, because a change of
 * language replaces the view.
 */
#include "gui/LogPane.h"

#include "console/StationView.h"

LogPane::LogPane(QWidget *parent)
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
    // Creates the first view; the event methods use m_view without a null check.
    setEnglish(false);
}

// Defined here because the header only declares StationView, and deleting it through unique_ptr
// needs the full type.
LogPane::~LogPane() = default;

void LogPane::setEnglish(bool english)
{
    m_view.reset(new StationView(english, false, [this](const QString &text) { write(text); }));
    // The new view learns the ports' names without logging them again.
    m_quiet = true;
    for (const PortEntry &port : qAsConst(m_ports))
        m_view->portAppeared(port);
    m_quiet = false;
}

void LogPane::write(const QString &text)
{
    if (m_quiet)
        return;
    QString line = text;
    // Appending starts a new paragraph by itself, so a kept line feed would add an empty line.
    if (line.endsWith(QLatin1Char('\n')))
        line.chop(1);
    m_pending.append(line);
    // The oldest line goes first, which bounds the memory used while the pane is hidden.
    if (m_pending.size() > MaximumLines)
        m_pending.removeFirst();
    // A hidden pane starts no timer; showEvent() adds what has gathered. An active timer is not
    // restarted, so a steady flow of lines cannot postpone the batch.
    if (isVisible() && !m_append.isActive())
        m_append.start();
}

void LogPane::flushLines()
{
    if (m_pending.isEmpty())
        return;
    appendPlainText(m_pending.join(QLatin1Char('\n')));
    m_pending.clear();
}

void LogPane::showEvent(QShowEvent *event)
{
    QPlainTextEdit::showEvent(event);
    flushLines();
}

void LogPane::portAppeared(const PortEntry &port)
{
    m_ports.insert(port.systemLocation, port);
    m_view->portAppeared(port);
}

void LogPane::portGone(const QString &location)
{
    m_ports.remove(location);
    m_view->portGone(location);
}

void LogPane::runStarted(const QString &location, qint64 boardNumber)
{
    m_view->runStarted(location, boardNumber);
}

void LogPane::stepStarted(const QString &location, RunStep step, const RunMessage &line)
{
    m_view->stepStarted(location, step, line);
}

void LogPane::stepProgress(const QString &location, RunStep step, int percent, const RunMessage &label)
{
    m_view->stepProgress(location, step, percent, label);
}

void LogPane::stepFinished(const QString &location, RunStep step, const RunMessage &line)
{
    m_view->stepFinished(location, step, line);
}

void LogPane::portMessage(const QString &location, const RunMessage &line)
{
    m_view->portMessage(location, line);
}

void LogPane::runEnded(const QString &location, Result result, RunStep step, const QVector<RunMessage> &error,
                       qint64 elapsedMs)
{
    m_view->runEnded(location, result, step, error, elapsedMs);
}

void LogPane::stopping(bool interrupting)
{
    m_view->stopping(interrupting);
}

void LogPane::message(const RunMessage &line)
{
    m_view->message(line);
}
