#ifndef STATIONVIEW_H
#define STATIONVIEW_H

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

#include "base/RunMessage.h"

class StationBoard;
struct LogLine;
struct PortRow;

// What the technician sees of a StationBoard. On a terminal: one line per row, in the board's
// places (a slot's line keeps its place for the shift), redrawn in place as often as the board
// tells of a change (at most StationBoard::UpdatesPerSecond times a second), the totals below them
// and the station's own lines above; a line wider than the terminal wraps onto the next rows,
// indented, so that no failure's end is cut. Otherwise (a log, CI): the board's log, one line per
// event, each starting with the time and the port, as before (the job at the start and the shift's
// summary at the end on a terminal only). English or Russian. Owned by the main thread.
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
    // On a terminal, lines printed once above the boards (the job).
    void printHeader(const QVector<RunMessage> &lines);
    // A line of the station's own above the boards, or in the log (the board's notice); none when empty.
    void printNotice(const RunMessage &line);
    // On a terminal, once the station has ended: the boards drawn a last time, then the shift's
    // summary below them.
    void printSummary();
    // text in rows of at most columns - 1 characters, at spaces where there are some; the rows
    // after the first indented by two spaces.
    static QStringList wrapped(const QString &text, int columns);

private:
    void redraw();
    void print(const RunMessage &line);
    int columns() const;
    void write(const LogLine &line);
    QString lineText(const PortRow &row) const;

    const StationBoard *m_board;
    bool m_english;
    bool m_terminal;
    Sink m_sink;
    int m_drawnLines = 0;
    int m_width = 0;
    QString m_lastScreen; // the last drawing, with its moves up

};

#endif // STATIONVIEW_H
