#ifndef TILETEXTS_H
#define TILETEXTS_H

#include <QStringList>

class QWidget;
class StationBoard;

// The tiles' texts for the window's tests: a shift with the longest texts a run gives, and whether
// a tile's texts fit it, by the labels' geometry and fonts, not by pixels: each shown
// line is no wider than its label (and a wrapped label's lines no taller), and a text shown in
// part is its whole text with an ellipsis at the start or the end, nothing else left out.
class TileTexts
{
public:
    // What does not fit, one line per label ("step: 'Started lo' 212 > 180"); empty: all fit.
    static QStringList unfitted(const QWidget *tile);
    // count ports of a jig's slots (long by-id names), in every state a tile shows: waiting with
    // its slot's last result, running a step, failed with a verification's two lines, held; each
    // slot with earlier boards, every fourth failing (so marked).
    static void playShift(StationBoard &board, int count);
};

#endif // TILETEXTS_H
