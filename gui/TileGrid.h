#ifndef TILEGRID_H
#define TILEGRID_H

#include <QVector>
#include <QWidget>

class PortTile;

// The tiles, in the board's places (a tile's index is its row's), filling the widget: a grid whose
// columns and rows give the largest cells for the number of tiles (1 to 32 and more), and whose
// text size follows the cell, so that the tiles can be read from across the room whatever the
// window's size. With a jig's slots, the first slotCount tiles are the jig's, in a grid of their
// own that stays as it is for the shift; the tiles after them (ports outside the slots) sit apart,
// in a strip below. Owned by the main thread.
class TileGrid : public QWidget
{
    Q_OBJECT
public:
    explicit TileGrid(QWidget *parent = nullptr);

    PortTile *tile(const QString &location) const;
    PortTile *add(const QString &location);
    // A tile at index (its row's), the ones from there on moving one place on.
    PortTile *insert(int index, const QString &location);
    // The first count tiles are the jig's slots; 0: none, every tile in one grid.
    void setSlotCount(int count);
    int slotCount() const;
    void remove(const QString &location);
    const QVector<PortTile *> &tiles() const;

    // The columns and rows for count cells in a width x height area, each cell as near 2:1 as fits.
    static QSize gridFor(int count, int width, int height);
    // The text size in pixels for a cell of that size.
    static int textSizeFor(const QSize &cell);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange();
    // tiles first to first + count - 1 in area, as one grid.
    void arrange(int first, int count, const QRect &area);

    QVector<PortTile *> m_tiles;
    int m_slotCount = 0;
};

#endif // TILEGRID_H
