#ifndef STATIONPANEL_H
#define STATIONPANEL_H

#include <QElapsedTimer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include "station/StationListener.h"

class QLabel;
class TileGrid;
class PortTile;

// The station as the window shows it, one of the station's listeners: a tile per port present,
// and under them the totals since Start (passed, failed, yield, boards per hour), the record's
// place, the runs waiting to be recorded and the station's own lines. Events only change what the
// tiles hold; a timer draws the tiles that changed (and the running ones' times) at most
// RedrawsPerSecond times a second, so a burst of events costs one drawing. Keeps the ports present
// and the totals, never a history.
class StationPanel : public QWidget, public StationListener
{
    Q_OBJECT
public:
    static constexpr int RedrawsPerSecond = 10;

    explicit StationPanel(QWidget *parent = nullptr);

    void setEnglish(bool english);
    // A new station starts: the totals, the rate and the station's lines begin again.
    void stationStarted(const QString &recordPlace);
    void stationEnded();

    TileGrid *grid() const;
    PortTile *tile(const QString &location) const;
    // The texts under the tiles, as drawn.
    QString totalsText() const;
    QString recordText() const;
    QString messageText() const;

    void portAppeared(const PortEntry &port) override;
    void portGone(const QString &location) override;
    void runStarted(const QString &location, qint64 boardNumber) override;
    void stepStarted(const QString &location, RunStep step, const RunMessage &line) override;
    void stepProgress(const QString &location, RunStep step, int percent, const RunMessage &label) override;
    void stepFinished(const QString &location, RunStep step, const RunMessage &line) override;
    void portMessage(const QString &location, const RunMessage &line) override;
    void runEnded(const QString &location, Result result, RunStep step, const QVector<RunMessage> &error,
                  qint64 elapsedMs) override;
    void totals(int ended, int passed) override;
    void recordsWaiting(int count) override;
    void stopping(bool interrupting) override;
    void message(const RunMessage &line) override;
    void flush() override;

private:
    void changed(PortTile *tile);
    void redraw();
    void drawTexts();

    bool m_english = false;
    TileGrid *m_grid;
    QLabel *m_totals;
    QLabel *m_record;
    QLabel *m_message;
    QSet<PortTile *> m_dirty;
    bool m_textsDirty = true;
    QTimer m_redraw;

    QString m_recordPlace;
    bool m_active = false;
    QElapsedTimer m_since;
    int m_ended = 0;
    int m_passed = 0;
    int m_waiting = 0;
    int m_stopping = 0; // 1: no new boards; 2: the runs are being ended
    RunMessage m_line;  // the station's last line of its own
};

#endif // STATIONPANEL_H
