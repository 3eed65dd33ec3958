/*
 * Places the port tiles by hand, without a Qt layout. Adding or removing a tile, a new slot count
 * and a resize all end in arrange(), which splits the list by index into the jig's part and the
 * strip, and has the overload with an area place each part. That overload takes its columns and
 * rows from gridFor() and its text size from textSizeFor(). A location has at most one tile, since
 * insert() looks it up first.
 */
#include "gui/TileGrid.h"

#include "gui/PortTile.h"

namespace {

constexpr int Gap = 6;

} // namespace

TileGrid::TileGrid(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("tiles"));
    setMinimumSize(200, 100);
}

PortTile *TileGrid::tile(const QString &location) const
{
    for (PortTile *tile : m_tiles) {
        if (tile->location() == location)
            return tile;
    }
    return nullptr;
}

PortTile *TileGrid::add(const QString &location)
{
    return insert(m_tiles.size(), location);
}

// A location that already has a tile gets it back where it stands, whatever index says. With the
// slots full, a new tile placed among them pushes the last of them into the strip.
PortTile *TileGrid::insert(int index, const QString &location)
{
    if (PortTile *existing = tile(location))
        return existing;
    auto *tile = new PortTile(location, this);
    m_tiles.insert(qBound(0, index, m_tiles.size()), tile);
    arrange();
    tile->show();
    return tile;
}

void TileGrid::setSlotCount(int count)
{
    if (count == m_slotCount)
        return;
    m_slotCount = count;
    arrange();
}

int TileGrid::slotCount() const
{
    return m_slotCount;
}

void TileGrid::remove(const QString &location)
{
    for (int i = 0; i < m_tiles.size(); ++i) {
        if (m_tiles.at(i)->location() == location) {
            // The tile is off the list before it is deleted, so arrange() meets no dangling
            // pointer.
            delete m_tiles.takeAt(i);
            arrange();
            return;
        }
    }
}

const QVector<PortTile *> &TileGrid::tiles() const
{
    return m_tiles;
}

QSize TileGrid::gridFor(int count, int width, int height)
{
    if (count <= 0)
        return QSize(0, 0);
    // The largest 2:1 rectangle that fits a cell decides; ties go to fewer columns.
    QSize best(1, count);
    double bestScore = -1;
    // Four tiles in 800x400: one column gives cells of 800x100 (score 100), two give 400x200
    // (200), three about 267x200 (133), four 200x400 (100), so the grid is 2x2.
    for (int columns = 1; columns <= count; ++columns) {
        const int rows = (count + columns - 1) / columns;
        const double cellWidth = double(width) / columns;
        const double cellHeight = double(height) / rows;
        const double score = qMin(cellWidth / 2, cellHeight);
        if (score > bestScore + 1e-9) {
            bestScore = score;
            best = QSize(columns, rows);
        }
    }
    return best;
}

int TileGrid::textSizeFor(const QSize &cell)
{
    // About eleven lines' worth of height (two or three of them for the error's lines) and some
    // twenty-eight characters' width (the state's "waiting for Start", drawn larger, in full).
    return qBound(8, qMin(cell.height() / 11, cell.width() / 18), 72);
}

void TileGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void TileGrid::arrange()
{
    const int places = qMin(m_slotCount, m_tiles.size());
    const int apart = m_tiles.size() - places;
    if (places == 0 || apart == 0) {
        arrange(0, m_tiles.size(), rect());
        return;
    }
    // The jig's grid keeps its cells however many come and go apart: the strip below takes a
    // fixed share of the height.
    const int stripHeight = qMax(40, height() / 5);
    arrange(0, places, QRect(0, 0, width(), height() - stripHeight - Gap));
    arrange(places, apart, QRect(0, height() - stripHeight, width(), stripHeight));
}

void TileGrid::arrange(int first, int count, const QRect &area)
{
    const QSize grid = gridFor(count, area.width(), area.height());
    // No tiles give a 0x0 grid, which would divide by zero below.
    if (grid.isEmpty())
        return;
    // Whole pixels only: three columns in 1000 pixels get (1000 - 12) / 3 = 329 each, and one
    // pixel stays free at the right.
    const int cellWidth = (area.width() - Gap * (grid.width() - 1)) / grid.width();
    const int cellHeight = (area.height() - Gap * (grid.height() - 1)) / grid.height();
    const int textSize = textSizeFor(QSize(cellWidth, cellHeight));
    for (int i = 0; i < count; ++i) {
        const int column = i % grid.width();
        const int row = i / grid.width();
        PortTile *tile = m_tiles.at(first + i);
        tile->setGeometry(area.x() + column * (cellWidth + Gap), area.y() + row * (cellHeight + Gap), cellWidth,
                          cellHeight);
        tile->setTextSize(textSize);
    }
}
