#ifndef STATIONVIEW_H
#define STATIONVIEW_H

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

#include "base/RunMessage.h"

class StationBoard;
struct LogLine;
struct PortRow;

// What the technician sees of a StationBoard. On a terminal: one line per row, redrawn in place
// as often as the board tells of a change (at most StationBoard::UpdatesPerSecond times a second),
// the totals below them and the station's own lines above. Otherwise (a log, CI): the board's log,
// one line per event, each starting with the time and the port. English or Russian.
class StationView : public QObject
{
    Q_OBJECT
public:
    using Sink = std::function<void(const QString &text)>;
    // terminal: the output is a terminal; board: outlives the view.
    StationView(const StationBoard *board, bool english, bool terminal, Sink sink, QObject *parent = nullptr);

    // The terminal's lines as they stand (without the escape sequences), for a test.
    QStringList lines() const;
    // Columns of the terminal (otherwise asked of the system at each drawing).
    void setTerminalWidth(int columns);

private:
    void redraw();
    void print(const RunMessage &line);
    void write(const LogLine &line);
    QString lineText(const PortRow &row) const;

    const StationBoard *m_board;
    bool m_english;
    bool m_terminal;
    Sink m_sink;
    int m_drawnLines = 0;
    int m_width = 0;
};

#endif // STATIONVIEW_H
