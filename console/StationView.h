#ifndef STATIONVIEW_H
#define STATIONVIEW_H

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <functional>

#include "station/StationListener.h"

// What the technician sees. On a terminal: one line per port that is present (or still running),
// redrawn in place at most RedrawsPerSecond times a second, and the totals below them. Otherwise
// (a log, CI): one line per event, each starting with the time and the port. Holds the ports present
// and the totals only, never a history. English or Russian, as the programmer. It follows a station
// as one of its listeners; the calls with texts draw what a listener's event has become.
class StationView : public QObject, public StationListener
{
    Q_OBJECT
public:
    static constexpr int RedrawsPerSecond = 10;

    using Result = StationListener::Result;

    using Sink = std::function<void(const QString &text)>;
    // terminalWidth: columns of the terminal, or 0 when the output is not one.
    StationView(bool english, bool terminal, Sink sink, QObject *parent = nullptr);

    // A port present, known from here on by its location; name is what the view shows, serialNumber
    // the adapter's (may be empty).
    void portAppeared(const QString &location, const QString &name, const QString &serialNumber);
    void portGone(const QString &location);
    // boardNumber: the serial number given to the board, or -1.
    void runStarted(const QString &location, qint64 boardNumber);
    // step: the step's short name; line: its console line as the programmer prints it (logged).
    void stepStarted(const QString &location, const QString &step, const QString &line);
    void stepProgress(const QString &location, int percent, const QString &line);
    // A line of the run's to log (a step's end, a port's error).
    void runLine(const QString &location, const QString &line);
    // step: where it ended (empty when passed); message: the failure's line(s); elapsedMs of the run.
    void runEnded(const QString &location, Result result, const QString &step, const QString &message,
                  qint64 elapsedMs);
    // Stopping: no new boards are taken (first request) or the runs are being ended (second).
    void stopping(bool interrupting) override;
    // A line of the station's own, outside the ports' lines (on a terminal, above them).
    void message(const QString &text);
    // Draws what is pending now (the last drawing before the station ends).
    void flush() override;

    // The station's events.
    void portAppeared(const PortEntry &port) override;
    void stepStarted(const QString &location, RunStep step, const RunMessage &line) override;
    void stepProgress(const QString &location, RunStep step, int percent, const RunMessage &label) override;
    void stepFinished(const QString &location, RunStep step, const RunMessage &line) override;
    void portMessage(const QString &location, const RunMessage &line) override;
    void runEnded(const QString &location, Result result, RunStep step, const QVector<RunMessage> &error,
                  qint64 elapsedMs) override;
    void recordsWaiting(int count) override;
    void message(const RunMessage &line) override;

    int passed() const;
    int failed() const;
    int running() const;

    // The terminal's lines as they stand (without the escape sequences), for a test.
    QStringList lines() const;
    void setTerminalWidth(int columns);

    static QString elapsedText(qint64 ms, bool english);

private:
    struct PortLine {
        QString location;
        QString port;
        QString serialNumber;
        bool present = true;
        bool running = false;
        bool ended = false;
        Result result = Result::Passed;
        QString step;
        int percent = -1;
        QString message;
        QElapsedTimer started;
        qint64 elapsedMs = 0;
        qint64 boardNumber = -1;
        int lastLoggedPercent = 0; // the step's last progress line in the log
    };
    PortLine *find(const QString &location);
    // A line with the time and the port's name (when the output is not a terminal).
    void log(const QString &location, const QString &text);
    void changed();
    void redraw();
    QString lineText(const PortLine &line) const;
    QString totalsText() const;
    const char *text(const char *english, const char *russian) const;

    bool m_english;
    bool m_terminal;
    Sink m_sink;
    QVector<PortLine> m_lines;
    int m_passed = 0;
    int m_failed = 0;
    int m_stopping = 0; // 1: no new boards; 2: interrupting
    int m_waiting = 0;  // records not yet in the record
    int m_drawnLines = 0;
    int m_width = 0;
    bool m_dirty = false;
    QTimer m_redraw;
    QElapsedTimer m_lastDrawn;
};

#endif // STATIONVIEW_H
