#ifndef LOGPANE_H
#define LOGPANE_H

#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>

class StationBoard;
struct LogLine;

// The station's log, as the terminal station writes it into a log: a StationBoard's log lines, with
// their time and port, in the window's language. At most MaximumLines lines are kept. Lines are
// added to the pane in batches, at most AppendsPerSecond times a second and only while it is shown
// (the last MaximumLines wait meanwhile). The newest line is kept in view unless the user has
// scrolled up.
class LogPane : public QPlainTextEdit
{
    Q_OBJECT
public:
    static constexpr int MaximumLines = 2000;
    static constexpr int AppendsPerSecond = 10;

    // board: outlives the pane.
    explicit LogPane(const StationBoard *board, QWidget *parent = nullptr);

    // The lines from here on in that language.
    void setEnglish(bool english);

    // The lines waiting are added now.
    void flushLines();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void write(const LogLine &line);

    bool m_english = false;
    QStringList m_pending;
    QTimer m_append;
};

#endif // LOGPANE_H
