/*
 * Keeps one entry per port and turns station events into either a table redrawn in place or
 * timestamped log lines, all written through the sink. The overloads taking station types convert
 * their arguments to text and call the overloads taking strings, which update the entry and then
 * call log() and changed(). log() does nothing on a terminal and changed() does nothing elsewhere,
 * so the event methods need not ask which mode is on. A timer limits the drawing rate and keeps
 * elapsed times moving while runs go on.
 */
#include "console/StationView.h"

#include "system/StationSystem.h"

namespace {

constexpr int RedrawIntervalMs = 1000 / StationView::RedrawsPerSecond;

} // namespace

StationView::StationView(bool english, bool terminal, Sink sink, QObject *parent)
    : QObject(parent), m_english(english), m_terminal(terminal), m_sink(std::move(sink))
{
    m_redraw.setInterval(RedrawIntervalMs);
    connect(&m_redraw, &QTimer::timeout, this, &StationView::redraw);
}

const char *StationView::text(const char *english, const char *russian) const
{
    return m_english ? english : russian;
}

QString StationView::elapsedText(qint64 ms, bool english)
{
    // Tenths of a second, rounded half up.
    const qint64 tenths = (qMax<qint64>(0, ms) + 50) / 100;
    // 1249 ms makes 12 tenths and shows 1.2, while 1250 ms makes 13 and shows 1.3. A negative time
    // shows as 0.0.
    return QString::number(tenths / 10) + (english ? QLatin1Char('.') : QLatin1Char(',')) + QString::number(tenths % 10)
        + (english ? QStringLiteral(" s") : QStringLiteral(" с"));
}

// The pointer leads into m_lines, so it holds only until an entry is appended or removed. Null
// means the location has no entry.
StationView::PortLine *StationView::find(const QString &location)
{
    for (PortLine &line : m_lines) {
        if (line.location == location)
            return &line;
    }
    return nullptr;
}

void StationView::log(const QString &location, const QString &text)
{
    if (m_terminal)
        return;
    const PortLine *line = find(location);
    // A location without an entry is still logged, under the location itself.
    const QString port = line ? line->port : location;
    m_sink(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char(' ')
           + port + QLatin1Char(' ') + text + QLatin1Char('\n'));
}

void StationView::portAppeared(const QString &location, const QString &name, const QString &serialNumber)
{
    PortLine *line = find(location);
    // An entry can already exist here: a port unplugged during its run keeps its entry until the
    // run ends, and is picked up again when plugged back in.
    if (!line) {
        m_lines.append(PortLine());
        line = &m_lines.last();
        line->location = location;
    }
    line->port = name;
    line->serialNumber = serialNumber;
    line->present = true;
    // A run under way keeps its step and percentage. Otherwise the last result is cleared and the
    // port shows as waiting.
    if (!line->running) {
        line->ended = false;
        line->step.clear();
        line->message.clear();
        line->percent = -1;
    }
    QString entry = QString::fromUtf8(text("plugged in: ", "подключён: ")) + location;
    if (!serialNumber.isEmpty())
        entry += QString::fromUtf8(text(", adapter serial number ", ", серийный номер адаптера ")) + serialNumber;
    log(location, entry);
    changed();
}

void StationView::portGone(const QString &location)
{
    // Logged before the entry can be removed, because log() takes the port's name from it.
    log(location, QString::fromUtf8(text("unplugged", "отключён")));
    PortLine *line = find(location);
    if (!line)
        return;
    line->present = false;
    // With a run under way the entry stays, marked as not present, and runEnded() removes it.
    if (!line->running) {
        for (int i = 0; i < m_lines.size(); ++i) {
            if (m_lines.at(i).location == location) {
                m_lines.remove(i);
                break;
            }
        }
    }
    changed();
}

void StationView::runStarted(const QString &location, qint64 boardNumber)
{
    PortLine *line = find(location);
    // A run on a port that was never announced gets an entry too, with the location as its name.
    if (!line) {
        m_lines.append(PortLine());
        line = &m_lines.last();
        line->location = location;
        line->port = location;
    }
    line->running = true;
    line->ended = false;
    line->step.clear();
    line->message.clear();
    line->percent = -1;
    line->boardNumber = boardNumber;
    line->started.start();
    QString entry = QString::fromUtf8(text("run started", "запуск начат"));
    // Zero is a valid board number; a negative one means none was given and is left out.
    if (boardNumber >= 0)
        entry += QString::fromUtf8(text(", board serial number ", ", серийный номер платы ")) + QString::number(boardNumber);
    log(location, entry);
    changed();
}

void StationView::stepStarted(const QString &location, const QString &step, const QString &line)
{
    if (PortLine *entry = find(location)) {
        entry->step = step;
        // -1 hides the percentage until the new step reports progress, so the previous step's
        // figure is not shown beside the new name.
        entry->percent = -1;
    }
    if (!line.isEmpty())
        log(location, line);
    changed();
}

void StationView::stepProgress(const QString &location, int percent, const QString &line)
{
    if (PortLine *entry = find(location))
        entry->percent = percent;
    if (!line.isEmpty())
        log(location, line);
    changed();
}

void StationView::runLine(const QString &location, const QString &line)
{
    if (!line.isEmpty())
        log(location, line);
    changed();
}

void StationView::runEnded(const QString &location, Result result, const QString &step, const QString &message,
                           qint64 elapsedMs)
{
    // Every result other than Passed, Held and Interrupted included, adds to the failed total.
    if (result == Result::Passed)
        ++m_passed;
    else
        ++m_failed;
    const QString elapsed = elapsedText(elapsedMs, m_english);
    // Logging comes before the loop below, which may remove the entry that holds the port's name.
    switch (result) {
    case Result::Passed:
        log(location, QString::fromUtf8(text("passed in ", "успешно за ")) + elapsed);
        break;
    case Result::Failed:
        // One arg() call fills all three places at once, so a %1 inside the message text is left
        // as it is.
        log(location, QString::fromUtf8(text("FAILED at %1 in %2: %3", "ОШИБКА на шаге %1 за %2: %3")).arg(step, elapsed, message));
        break;
    case Result::Held:
        log(location, QString::fromUtf8(text("held by another process: ", "занят другим процессом: ")) + message);
        break;
    case Result::Interrupted:
        log(location, QString::fromUtf8(text("INTERRUPTED at %1 after %2", "ПРЕРВАНО на шаге %1 через %2")).arg(step, elapsed));
        break;
    }
    for (int i = 0; i < m_lines.size(); ++i) {
        PortLine &line = m_lines[i];
        if (line.location != location)
            continue;
        // The port was unplugged during the run, so its entry has nothing more to show. The loop
        // ends right after the removal, as the reference and the indexes no longer hold.
        if (!line.present) {
            m_lines.remove(i);
            break;
        }
        line.running = false;
        line.ended = true;
        line.result = result;
        line.step = step;
        line.message = message;
        line.elapsedMs = elapsedMs;
        break;
    }
    changed();
}

void StationView::stopping(bool interrupting)
{
    m_stopping = interrupting ? 2 : 1;
    // The totals line names no port, so it is written straight to the sink instead of through
    // log().
    if (!m_terminal) {
        m_sink(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char(' ')
               + totalsText() + QLatin1Char('\n'));
    }
    changed();
}

void StationView::message(const QString &text)
{
    if (m_terminal && m_drawnLines > 0) {
        // Above the ports' lines: those are drawn again below it.
        m_sink(QStringLiteral("\x1b[%1A\r\x1b[J").arg(m_drawnLines));
        // With zero here the next redraw starts below the message instead of moving up and
        // overwriting it.
        m_drawnLines = 0;
    }
    m_sink(text + QLatin1Char('\n'));
    changed();
}

void StationView::flush()
{
    // With runs under way the table is drawn even when no event is pending, so that the last
    // elapsed times are current. That redraw leaves the timer running, hence the stop after it.
    if (m_terminal && (m_dirty || running() > 0))
        redraw();
    m_redraw.stop();
}

int StationView::passed() const
{
    return m_passed;
}

int StationView::failed() const
{
    return m_failed;
}

int StationView::running() const
{
    int count = 0;
    for (const PortLine &line : m_lines)
        count += line.running ? 1 : 0;
    return count;
}

void StationView::setTerminalWidth(int columns)
{
    m_width = columns;
}

void StationView::changed()
{
    if (!m_terminal)
        return;
    // Stays set while the timer is active, so that flush() knows of an event not yet drawn.
    m_dirty = true;
    // At most RedrawsPerSecond drawings; the elapsed times of running ports move on between events.
    if (!m_redraw.isActive()) {
        // The first event after a quiet spell is drawn at once; those that follow within the
        // interval wait for the timer's next tick.
        if (!m_lastDrawn.isValid() || m_lastDrawn.elapsed() >= RedrawIntervalMs)
            redraw();
        // Started after the redraw, since redraw() stops the timer when nothing runs. With no
        // runs, the next tick draws once more and stops it again.
        m_redraw.start();
    }
}

// Builds one table row: port, serial numbers, status. The first two columns are padded to the
// widest value among all entries, so a long name on one port shifts every row.
QString StationView::lineText(const PortLine &line) const
{
    QString status;
    if (line.running) {
        const QString elapsed = elapsedText(line.started.elapsed(), m_english);
        // Between runStarted() and the first step there is no step name to show yet.
        status = line.step.isEmpty() ? QString::fromUtf8(text("starting", "начало")) : line.step;
        if (line.percent >= 0)
            status += QStringLiteral(" %1%").arg(line.percent);
        status += QStringLiteral("  ") + elapsed;
    } else if (line.ended) {
        const QString elapsed = elapsedText(line.elapsedMs, m_english);
        switch (line.result) {
        case Result::Passed:
            status = QString::fromUtf8(text("passed  ", "успешно  ")) + elapsed;
            break;
        case Result::Failed:
            status = QString::fromUtf8(text("FAILED  %1  %2: %3", "ОШИБКА  %1  %2: %3")).arg(elapsed, line.step, line.message);
            break;
        case Result::Held:
            status = QString::fromUtf8(text("held by another process", "занят другим процессом"));
            break;
        case Result::Interrupted:
            status = QString::fromUtf8(text("INTERRUPTED  %1  %2", "ПРЕРВАНО  %1  %2")).arg(elapsed, line.step);
            break;
        }
    } else {
        status = QString::fromUtf8(text("waiting", "ожидает"));
    }
    QString serial = line.serialNumber.isEmpty() ? QStringLiteral("-") : line.serialNumber;
    if (line.boardNumber >= 0)
        serial += QStringLiteral(" #") + QString::number(line.boardNumber);
    int portWidth = 0;
    int serialWidth = 0;
    for (const PortLine &other : m_lines) {
        portWidth = qMax(portWidth, other.port.size());
        // Must match the length of the serial text built above: a missing adapter number counts 1
        // for the dash, and a board number adds 2 for the space and the hash sign. A12 with board
        // 7 is "A12 #7", 3 + 2 + 1 = 6.
        const int otherSerial = (other.serialNumber.isEmpty() ? 1 : other.serialNumber.size())
            + (other.boardNumber >= 0 ? 2 + int(QString::number(other.boardNumber).size()) : 0);
        serialWidth = qMax(serialWidth, otherSerial);
    }
    return line.port.leftJustified(portWidth) + QStringLiteral("  ") + serial.leftJustified(serialWidth)
        + QStringLiteral("  ") + status;
}

QString StationView::totalsText() const
{
    QString totals = QString::fromUtf8(text("Passed: %1  Failed: %2  Running: %3", "Успешно: %1  С ошибкой: %2  Идёт: %3"))
                         .arg(m_passed)
                         .arg(m_failed)
                         .arg(running());
    if (m_waiting > 0)
        totals += QString::fromUtf8(text("  Waiting to be recorded: %1", "  Ждут записи в журнал: %1")).arg(m_waiting);
    if (m_stopping == 1)
        totals += QString::fromUtf8(text("  Stopping: no new boards; Ctrl+C again ends the running ones.",
                                         "  Остановка: новые платы не берутся; повторное Ctrl+C прервёт текущие."));
    else if (m_stopping == 2)
        totals += QString::fromUtf8(text("  Interrupting the running boards.", "  Прерываю текущие платы."));
    return totals;
}

QStringList StationView::lines() const
{
    QStringList result;
    for (const PortLine &line : m_lines)
        result << lineText(line);
    result << totalsText();
    return result;
}

void StationView::redraw()
{
    if (!m_terminal) {
        m_redraw.stop();
        return;
    }
    // Without a set width the terminal is asked at each drawing, so a resized window is followed.
    const int columns = m_width > 0 ? m_width : StationSystem::terminalColumns();
    QString screen;
    // Moves the cursor back to the first row of the previous drawing. This works only if
    // m_drawnLines equals the rows really on screen.
    if (m_drawnLines > 0)
        screen += QStringLiteral("\x1b[%1A").arg(m_drawnLines);
    const QStringList current = lines();
    for (const QString &line : current) {
        // A line that wrapped would take two rows and throw the next redraw off.
        screen += QStringLiteral("\r\x1b[2K") + line.left(qMax(1, columns - 1)) + QLatin1Char('\n');
    }
    // Clears rows left from a longer drawing: when three ports and the totals become two ports and
    // the totals, the old fourth row goes.
    screen += QStringLiteral("\x1b[J");
    m_sink(screen);
    m_drawnLines = current.size();
    m_dirty = false;
    m_lastDrawn.restart();
    // Without runs no elapsed time changes, so the timer rests until changed() starts it again.
    if (running() == 0)
        m_redraw.stop();
}

void StationView::portAppeared(const PortEntry &port)
{
    portAppeared(port.systemLocation, port.portName, port.serialNumber);
}

void StationView::stepStarted(const QString &location, RunStep step, const RunMessage &line)
{
    // Each step counts its tens afresh. Starting from 0 also keeps a first 0 per cent out of the
    // log.
    if (PortLine *entry = find(location))
        entry->lastLoggedPercent = 0;
    stepStarted(location, runStepLabel(step, m_english), line.text(m_english));
}

void StationView::stepProgress(const QString &location, RunStep, int percent, const RunMessage &label)
{
    // A log line where the programmer prints one: at each new multiple of ten per cent.
    QString line;
    PortLine *entry = find(location);
    // After a start at 0, the values 9, 10, 10, 14, 20 give lines at 10 and 20 only. The table
    // still receives each value, through the call below.
    if (entry && percent != entry->lastLoggedPercent && percent % 10 == 0) {
        line = RunMessage(label).value(percent).append("%.", "%.").text(m_english);
        entry->lastLoggedPercent = percent;
    }
    stepProgress(location, percent, line);
}

void StationView::stepFinished(const QString &location, RunStep, const RunMessage &line)
{
    runLine(location, line.text(m_english));
}

void StationView::portMessage(const QString &location, const RunMessage &line)
{
    runLine(location, line.text(m_english));
}

void StationView::runEnded(const QString &location, Result result, RunStep step, const QVector<RunMessage> &error,
                           qint64 elapsedMs)
{
    QStringList lines;
    for (const RunMessage &line : error)
        lines << line.text(m_english);
    // The error's lines are joined by spaces because a port has a single row. For a passed run the
    // step label is handed on but not shown.
    runEnded(location, result, runStepLabel(step, m_english), lines.join(QLatin1Char(' ')), elapsedMs);
}

void StationView::recordsWaiting(int count)
{
    m_waiting = count;
    changed();
}

void StationView::message(const RunMessage &line)
{
    message(line.text(m_english));
}
