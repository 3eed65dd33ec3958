/*
 * Listener calls put the new state into a tile or a member, mark it as changed and make sure the
 * redraw timer runs; redraw() then renders the marked tiles and has drawTexts() rebuild the three
 * labels. The set of changed tiles holds bare pointers into the grid, so a tile has to leave the
 * set before the grid deletes it. stationStarted() resets the counts and keeps the timer going
 * until stationEnded(). Outside that time the timer stops itself once no tile is running, and the
 * next event starts it again.
 */
#include "gui/StationPanel.h"

#include <QLabel>
#include <QVBoxLayout>

#include "gui/PortTile.h"
#include "gui/TileGrid.h"

namespace {

// Whole milliseconds: 1000 / 10 gives a tick every 100 ms.
constexpr int RedrawIntervalMs = 1000 / StationPanel::RedrawsPerSecond;

PortTile::State tileState(StationListener::Result result)
{
    switch (result) {
    case StationListener::Result::Passed: return PortTile::State::Passed;
    case StationListener::Result::Failed: return PortTile::State::Failed;
    case StationListener::Result::Held: return PortTile::State::Held;
    case StationListener::Result::Interrupted: return PortTile::State::Interrupted;
    }
    // Reached only by a value outside the four cases, which then shows as a failure and not as a
    // pass. Without a default label the compiler can warn when Result gains a value.
    return PortTile::State::Failed;
}

} // namespace

StationPanel::StationPanel(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("stationPanel"));
    m_grid = new TileGrid(this);
    m_totals = new QLabel(this);
    m_totals->setObjectName(QStringLiteral("totals"));
    QFont large = m_totals->font();
    large.setPointSizeF(large.pointSizeF() * 1.6);
    large.setBold(true);
    m_totals->setFont(large);
    m_record = new QLabel(this);
    m_record->setObjectName(QStringLiteral("record"));
    // The record's place comes from outside the panel; as plain text, characters such as < in it
    // are shown and not read as markup.
    m_record->setTextFormat(Qt::PlainText);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("stationMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_grid, 1);
    layout->addWidget(m_totals);
    layout->addWidget(m_record);
    layout->addWidget(m_message);

    m_redraw.setInterval(RedrawIntervalMs);
    connect(&m_redraw, &QTimer::timeout, this, &StationPanel::redraw);
    // Fills the labels before any event has come; the timer is not started yet.
    drawTexts();
}

void StationPanel::setEnglish(bool english)
{
    m_english = english;
    // render() is given the language, so each tile has to be drawn again, not just those with
    // news.
    for (PortTile *tile : m_grid->tiles())
        m_dirty.insert(tile);
    m_textsDirty = true;
    redraw();
}

void StationPanel::stationStarted(const QString &recordPlace)
{
    m_recordPlace = recordPlace;
    m_active = true;
    // The base for the boards per hour; it has to restart together with the zeroed counts, or the
    // rate would mix two stations.
    m_since.start();
    m_ended = 0;
    m_passed = 0;
    m_waiting = 0;
    m_stopping = 0;
    m_line = RunMessage();
    m_textsDirty = true;
    m_redraw.start();
    redraw();
}

void StationPanel::stationEnded()
{
    m_active = false;
    m_stopping = 0;
    m_textsDirty = true;
    // Draws what changed since the last tick before the timer stops, so that the final totals are
    // not left undrawn.
    redraw();
    m_redraw.stop();
}

TileGrid *StationPanel::grid() const
{
    return m_grid;
}

PortTile *StationPanel::tile(const QString &location) const
{
    return m_grid->tile(location);
}

QString StationPanel::totalsText() const
{
    return m_totals->text();
}

QString StationPanel::recordText() const
{
    return m_record->text();
}

QString StationPanel::messageText() const
{
    return m_message->text();
}

void StationPanel::changed(PortTile *tile)
{
    // A null tile means that only the texts under the tiles changed.
    if (tile)
        m_dirty.insert(tile);
    // Starting a running QTimer begins its interval again. Without this test, events arriving less
    // than 100 ms apart would keep putting the drawing off.
    if (!m_redraw.isActive())
        m_redraw.start();
}

void StationPanel::portAppeared(const PortEntry &port)
{
    // add() hands back the tile a location already has, so a port that returns after a failed run
    // takes up its old tile.
    PortTile *tile = m_grid->add(port.systemLocation);
    tile->setPort(port.portName, port.serialNumber);
    tile->setPresent(true);
    changed(tile);
}

void StationPanel::portGone(const QString &location)
{
    PortTile *tile = m_grid->tile(location);
    if (!tile)
        return;
    // A tile stays while its run goes on, and when the run failed, to say why, until the port
    // comes back.
    if (tile->isRunning() || tile->state() == PortTile::State::Failed
        || tile->state() == PortTile::State::Interrupted) {
        tile->setPresent(false);
        changed(tile);
        return;
    }
    // Out of the set first: remove() deletes the tile, and the next redraw() would otherwise
    // follow a dangling pointer.
    m_dirty.remove(tile);
    m_grid->remove(location);
}

void StationPanel::runStarted(const QString &location, qint64 boardNumber)
{
    // add() and not tile(), so a run gets a tile even if its location has none yet. The step
    // events below skip an unknown location instead.
    PortTile *tile = m_grid->add(location);
    tile->runStarted(boardNumber);
    changed(tile);
}

void StationPanel::stepStarted(const QString &location, RunStep, const RunMessage &line)
{
    if (PortTile *tile = m_grid->tile(location)) {
        tile->stepLine(line);
        changed(tile);
    }
}

void StationPanel::stepProgress(const QString &location, RunStep, int percent, const RunMessage &)
{
    if (PortTile *tile = m_grid->tile(location)) {
        tile->stepProgress(percent);
        changed(tile);
    }
}

void StationPanel::stepFinished(const QString &location, RunStep, const RunMessage &line)
{
    if (PortTile *tile = m_grid->tile(location)) {
        tile->stepLine(line);
        changed(tile);
    }
}

void StationPanel::portMessage(const QString &location, const RunMessage &line)
{
    if (PortTile *tile = m_grid->tile(location)) {
        tile->portMessage(line);
        changed(tile);
    }
}

void StationPanel::runEnded(const QString &location, Result result, RunStep step, const QVector<RunMessage> &error,
                            qint64 elapsedMs)
{
    PortTile *tile = m_grid->tile(location);
    if (!tile)
        return;
    tile->runEnded(tileState(result), step, error, elapsedMs);
    // The port went away during the run and portGone() kept the tile for it. A pass leaves nothing
    // to explain, so the tile goes now; with other results it stays.
    if (!tile->isPresent() && result == Result::Passed) {
        m_dirty.remove(tile);
        m_grid->remove(location);
        return;
    }
    changed(tile);
}

void StationPanel::totals(int ended, int passed)
{
    m_ended = ended;
    m_passed = passed;
    m_textsDirty = true;
    changed(nullptr);
}

void StationPanel::recordsWaiting(int count)
{
    m_waiting = count;
    m_textsDirty = true;
    changed(nullptr);
}

void StationPanel::stopping(bool interrupting)
{
    m_stopping = interrupting ? 2 : 1;
    m_textsDirty = true;
    changed(nullptr);
}

void StationPanel::message(const RunMessage &line)
{
    m_line = line;
    m_textsDirty = true;
    changed(nullptr);
}

void StationPanel::flush()
{
    redraw();
}

void StationPanel::redraw()
{
    bool running = false;
    for (PortTile *tile : m_grid->tiles()) {
        if (tile->isRunning()) {
            // Its time moves on between events.
            m_dirty.insert(tile);
            running = true;
        }
    }
    // qAsConst keeps the range-for from detaching, that is copying, the shared set.
    for (PortTile *tile : qAsConst(m_dirty))
        tile->render(m_english);
    m_dirty.clear();
    // While a station is active the texts are rebuilt on each tick even without news, since the
    // hourly rate changes as time passes.
    if (m_textsDirty || m_active)
        drawTexts();
    // Nothing moves by itself any more; changed() starts the timer again when an event comes.
    if (!running && !m_active)
        m_redraw.stop();
}

void StationPanel::drawTexts()
{
    m_textsDirty = false;
    const auto text = [this](const char *en, const char *ru) { return QString::fromUtf8(m_english ? en : ru); };
    // Whatever ended without a pass counts as failed: 20 ended and 19 passed give 1 failed and a
    // yield of 95.0 %.
    const int failed = m_ended - m_passed;
    const QString yield = m_ended > 0 ? QString::number(100.0 * m_passed / m_ended, 'f', 1) + QStringLiteral(" %")
                                      : QStringLiteral("-");
    // Boards per hour since Start, once a minute has gone by (before that the figure means little).
    const qint64 ms = m_since.isValid() ? m_since.elapsed() : 0;
    // The floating-point factor keeps the product from overflowing an int: 30 boards in 900000 ms
    // give 30 * 3600000 / 900000 = 120 an hour.
    const QString rate = ms >= 60000 ? QString::number(qRound64(m_ended * 3600000.0 / ms)) : QStringLiteral("-");
    // Each arg() fills the lowest marker left, so the order here has to follow the numbers in both
    // languages. Russian takes a decimal comma in the yield.
    QString totals = text("Passed: %1   Failed: %2   Yield: %3   Boards per hour: %4",
                          "Успешно: %1   С ошибкой: %2   Выход годных: %3   Плат в час: %4")
                         .arg(m_passed)
                         .arg(failed)
                         .arg(m_english ? yield : QString(yield).replace(QLatin1Char('.'), QLatin1Char(',')), rate);
    m_totals->setText(totals);

    QString record = m_recordPlace.isEmpty() ? QString() : text("Record: %1", "Журнал: %1").arg(m_recordPlace);
    if (m_waiting > 0)
        record += text("   Waiting to be recorded: %1", "   Ждут записи в журнал: %1").arg(m_waiting);
    m_record->setText(record);

    // The station's own line and the stopping notice can both be present; each gets a line of the
    // label, and with neither the label is empty.
    QStringList lines;
    if (!m_line.isEmpty())
        lines << m_line.text(m_english);
    if (m_stopping == 1)
        lines << text("Stopping: no new boards; the running ones finish.",
                      "Остановка: новые платы не берутся; текущие завершаются.");
    else if (m_stopping == 2)
        lines << text("Interrupting the running boards.", "Прерываю текущие платы.");
    m_message->setText(lines.join(QLatin1Char('\n')));
}
