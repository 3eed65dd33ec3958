#ifndef STOPREQUESTS_H
#define STOPREQUESTS_H

#include <QObject>
#include <QScopedPointer>

// The user's requests to stop the station: SIGINT (Ctrl+C), SIGTERM and SIGHUP on POSIX; Ctrl+C,
// Ctrl+Break and a closed console window on Windows. The first asks for no new boards; the second,
// or a hang-up or a closed window, asks to end the running runs. For that one every open port's
// line is put back at once, in the handler itself, before the station writes its last records and
// ends as an interrupted programmer ends. The handler only counts and wakes the main thread (a
// self-pipe on POSIX); everything else happens there. One instance per process.
class StopRequests : public QObject
{
    Q_OBJECT
public:
    explicit StopRequests(QObject *parent = nullptr);
    ~StopRequests() override;

    // Takes the requests over from the serial layer's own interrupt handling. Signals the process
    // ignores (a job started in the background) stay ignored.
    bool install();
    // Puts every open port's line back (again) and ends the process with the status the last
    // request gives it (killed by that signal; on Windows the status of Ctrl+C).
    [[noreturn]] void endAsInterrupted();

signals:
    void stopRequested();
    void interruptRequested();

private slots:
    // In the main thread: turns the count into the signals above, each once.
    void deliver();

private:

    struct Private;
    QScopedPointer<Private> d;
};

#endif // STOPREQUESTS_H
