#ifndef PORTTILE_H
#define PORTTILE_H

#include <QFrame>
#include <QString>
#include <QVector>

#include "view/PortRow.h"

class FittingLabel;
class QProgressBar;
class QTimer;

// One port's tile in the station's window, drawn from the port's row: the port, the adapter's and
// the board's serial numbers, the programmer's line of the step, the progress of the load and the
// verifications, the elapsed time and the state, in words and in colour; small at the bottom, the
// slot's counts since Start (marked when its failures stand out) and, until a new board's run
// starts, the slot's last result. Every text fits the tile at any size (FittingLabel), laid out from
// the tile's own size: the state word takes more than a quarter of its height (over two lines where
// a long one has the room), the other lines share the rest in proportion. A board that fails makes
// the tile flash for a few seconds and, unless switched off, rings the desktop's bell. It draws
// only when render() is called, so its owner decides how often it is redrawn. Main thread.
class PortTile : public QFrame
{
    Q_OBJECT
public:
    explicit PortTile(const QString &location, QWidget *parent = nullptr);

    QString location() const;
    // The phase and, once ended, the result as last drawn.
    PortRow::Phase phase() const;
    RunResult result() const;
    bool endedWith(RunResult result) const;
    // How many times the tile has been drawn (the benchmark's redraw rate).
    int renders() const;

    // stationActive: a waiting row is "ready" (otherwise "waiting for Start").
    void render(const PortRow &row, bool english, bool stationActive = true);
    // The slot's counts are marked: its failures stand out.
    bool marked() const;
    // The grid's text size for the cell; the tile lays its text out from its own size instead.
    void setTextSize(int pixels);
    // The desktop's bell when a board fails (on unless switched off).
    void setBell(bool on);
    // The tile flashes: a board has just failed.
    bool flashing() const;

    // A phase's colour before the run's end; an ended run's is its result's.
    static QColor colour(PortRow::Phase phase);
    static QColor colour(RunResult result);
    static QColor colour(const PortRow &row);
    // The text on every tile colour, the slot's mark, and the colour a failed tile flashes with.
    static QColor textColour();
    static QColor markColour();
    static QColor flashColour();
    // How long a failed tile flashes.
    static constexpr int FlashMs = 3000;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layOut();
    void setBackground(const QColor &colour);
    void flashStep();

    QString m_location;
    QString m_name;
    PortRow::Phase m_phase = PortRow::Phase::Waiting;
    RunResult m_result = RunResult::Failed;
    int m_renders = 0;
    int m_textSize = 0;

    bool m_marked = false;
    bool m_bell = true;
    int m_flashSteps = 0; // left of the flash; 0: not flashing
    QTimer *m_flash;
    QString m_laidOutState; // what the layout was made for: the state's text, the lines with text
    QVector<QWidget *> m_dropped; // lines left out: the tile has no room to draw them readably
    bool m_progressWanted = false;
    QSize m_laidOutSize;

    FittingLabel *m_nameLabel;
    FittingLabel *m_adapterLabel;
    FittingLabel *m_boardLabel;
    FittingLabel *m_stateLabel;
    FittingLabel *m_elapsedLabel;
    FittingLabel *m_stepLabel;
    QProgressBar *m_progress;
    FittingLabel *m_errorLabel;
    FittingLabel *m_countsLabel;
    FittingLabel *m_previousLabel;
};

#endif // PORTTILE_H
