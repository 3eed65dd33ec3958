#ifndef TILEGRID_H
#define TILEGRID_H

#include <QVector>
#include <QWidget>

class PortTile;

// The tiles, in the order their ports appeared, filling the widget: a grid whose columns and rows
// give the largest cells for the number of tiles (1 to 32 and more), and whose text size follows the
// cell, so that the tiles can be read from across the room whatever the window's size.
class TileGrid : public QWidget
{
    Q_OBJECT
public:
    explicit TileGrid(QWidget *parent = nullptr);

    PortTile *tile(const QString &location) const;
    PortTile *add(const QString &location);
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

    QVector<PortTile *> m_tiles;
};

#endif // TILEGRID_H
