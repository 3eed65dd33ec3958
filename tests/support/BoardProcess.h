#ifndef BOARDPROCESS_H
#define BOARDPROCESS_H

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Runs velkora-board as a child process for a test: reads the terminal path from its
// first stdout line, and after its end gives its exit code, stderr, JSON report and flash
// dump. stderr goes to a file, so a board that logs a lot never blocks on a full pipe.
class BoardProcess
{
public:
    BoardProcess(const QString &executable, const QStringList &arguments = {}); // adds --report and --dump
    ~BoardProcess(); // stops the board if still running
    BoardProcess(const BoardProcess &) = delete;
    BoardProcess &operator=(const BoardProcess &) = delete;

    bool start(int timeoutMs = 10000); // launches, reads the pseudo-terminal path from the first stdout line
    QString ptyPath() const;
    qint64 processId() const;          // 0 when not running
    bool stop(int timeoutMs = 10000);  // SIGTERM and wait for exit
    bool waitForExit(int timeoutMs);   // for --once
    int exitCode() const;              // -1 while running, after a crash or when never started
    QByteArray standardError() const;  // all stderr so far / at exit
    QJsonObject report() const;        // parsed --report file (after exit)
    QStringList commandLog() const;    // report()["commandLog"]
    QByteArray dump() const;           // the --dump file (after exit)

private:
    QString m_executable;
    QStringList m_arguments;
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_ptyPath;
};

#endif // BOARDPROCESS_H
