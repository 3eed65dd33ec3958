#ifndef TILETEXTS_H
#define TILETEXTS_H

#include <QStringList>

class QWidget;

// Whether a tile's texts fit it, by the labels' geometry and fonts, not by pixels: each shown
// line is no wider than its label (and a wrapped label's lines no taller), and a text shown in
// part is its whole text with an ellipsis at the start or the end, nothing else left out.
class TileTexts
{
public:
    // What does not fit, one line per label ("step: 'Started lo' 212 > 180"); empty: all fit.
    static QStringList unfitted(const QWidget *tile);
};

#endif // TILETEXTS_H
