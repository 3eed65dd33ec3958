#ifndef STATIONPANEL_H
#define STATIONPANEL_H

#include <QStringList>
#include <QWidget>

class QLabel;
class PortTile;
class StationBoard;
class TileGrid;

// The station as the window shows it, drawn from a StationBoard: a tile per row, and under them the
// totals since Start (passed, failed, yield, boards per hour), the record's place, the runs waiting
// to be recorded and the station's own lines. A tile comes and goes with its row; it is drawn when
// the board tells of a change in its row, so at most StationBoard::UpdatesPerSecond times a second.
// Across the top of the tiles, in large type, a banner while the station is stopped; with no tile,
// which ports are watched and that none is seen. Main thread.
class StationPanel : public QWidget
{
    Q_OBJECT
public:
    // board: outlives the panel.
    explicit StationPanel(StationBoard *board, QWidget *parent = nullptr);

    void setEnglish(bool english);
    // The record's place, shown under the totals.
    void setRecordPlace(const QString &place);
    // The banner across the tiles (empty: none), shown while the board's station is not active
    // (whileActive: while it is, too).
    void setBanner(const QString &text, bool whileActive = false);
    QString bannerText() const;
    // The ports watched, told while there is no tile (empty: the adapters' USB product identifier).
    void setWatchedPorts(const QStringList &patterns);
    QString emptyText() const;
    // The desktop's bell when a board fails.
    void setBell(bool on);

    TileGrid *grid() const;
    PortTile *tile(const QString &location) const;
    // The texts under the tiles, as drawn.
    QString totalsText() const;
    QString recordText() const;
    QString messageText() const;

    // What the board has pending is drawn now.
    void flush();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rowsAdded(int first, int last);
    void rowsLeaving(int first, int last);
    void rowsChanged(int first, int last);
    void drawTexts();
    void drawEmpty();

    StationBoard *m_board;
    bool m_english = false;
    TileGrid *m_grid;
    QLabel *m_totals;
    QLabel *m_record;
    QLabel *m_message;
    QString m_recordPlace;
    QLabel *m_banner;
    bool m_bannerWhileActive = false;
    QLabel *m_empty;
    QStringList m_watched;
    bool m_bell = true;
};

#endif // STATIONPANEL_H
