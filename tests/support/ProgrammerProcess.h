#ifndef PROGRAMMERPROCESS_H
#define PROGRAMMERPROCESS_H

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Runs the programmer executable once to its end for a test: standard input from the null
// device, every wait bounded, a process that outlives its bound killed and reaped.
class ProgrammerProcess
{
public:
    struct Result
    {
        bool finished = false; // ended by itself within the bound
        int exitCode = -1;     // -1 unless it exited normally
        QProcess::ExitStatus exitStatus = QProcess::CrashExit;
        QByteArray standardOutput;
        QByteArray standardError;
        qint64 elapsedMs = 0;  // from start to end

        // standardError as UTF-8 lines, without the empty one after the last line feed.
        QStringList errorLines() const;
    };

    explicit ProgrammerProcess(const QString &executable);

    void setEnvironment(const QProcessEnvironment &environment); // default: the test's own
    void setWorkingDirectory(const QString &directory);          // default: the test's own

    Result run(const QStringList &arguments, int timeoutMs = 60000) const;

    // For a programmer started by the test itself: reads its standard error, appending to output,
    // until output holds text, the process ends or timeoutMs passes. True when text came.
    static bool readErrorUntil(QProcess &process, const QByteArray &text, QByteArray &output,
                               int timeoutMs = 60000);

private:
    QString m_executable;
    QProcessEnvironment m_environment;
    QString m_workingDirectory;
};

#endif // PROGRAMMERPROCESS_H
