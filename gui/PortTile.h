#ifndef PORTTILE_H
#define PORTTILE_H

#include <QFrame>
#include <QString>

#include "view/PortRow.h"

class QLabel;
class QProgressBar;

// One port's tile in the station's window, drawn from the port's row: the port, the adapter's and
// the board's serial numbers, the programmer's line of the step, the progress of the load and the
// verifications, the elapsed time and the state, in words and in colour. It draws only when
// render() is called, so its owner decides how often it is redrawn.
class PortTile : public QFrame
{
    Q_OBJECT
public:
    explicit PortTile(const QString &location, QWidget *parent = nullptr);

    QString location() const;
    // The state as last drawn.
    PortRow::State state() const;
    // How many times the tile has been drawn (the benchmark's redraw rate).
    int renders() const;

    void render(const PortRow &row, bool english);
    // Text size in pixels; the name and the state are drawn larger.
    void setTextSize(int pixels);

    static QColor colour(PortRow::State state);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void drawName();

    QString m_location;
    QString m_name;
    PortRow::State m_state = PortRow::State::Waiting;
    int m_renders = 0;
    int m_textSize = 0;

    QLabel *m_nameLabel;
    QLabel *m_adapterLabel;
    QLabel *m_boardLabel;
    QLabel *m_stateLabel;
    QLabel *m_elapsedLabel;
    QLabel *m_stepLabel;
    QProgressBar *m_progress;
    QLabel *m_errorLabel;
};

#endif // PORTTILE_H
