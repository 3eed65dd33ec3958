#ifndef STATIONPROCESS_H
#define STATIONPROCESS_H

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Runs velkora-station as a child process for a test: its output and errors go to files (a station
// writes for as long as it runs, and a full pipe would hold it up), which the test reads and waits
// on; every wait is bounded. A station still running at the end is killed and reaped.
class StationProcess
{
public:
    explicit StationProcess(const QStringList &arguments, const QString &workingDirectory = QString());
    ~StationProcess();
    StationProcess(const StationProcess &) = delete;
    StationProcess &operator=(const StationProcess &) = delete;

    // Another of the station's executables (the window's), before start().
    void setExecutable(const QString &path);
    // Standard input a pipe the test writes to (before start(); otherwise it is empty).
    void keepInputOpen();
    bool writeInput(const QByteArray &bytes);
    void closeInput();
    bool start();
    qint64 processId() const;
    bool signal(int signalNumber);
    bool waitForExit(int timeoutMs = 120000);
    bool isRunning() const;
    QProcess::ExitStatus exitStatus() const;
    int exitCode() const; // the signal's number after a crash exit

    QByteArray standardOutput() const;
    QByteArray standardError() const;
    // Waits until the output holds text at least count times; false when the station ended first
    // or the time ran out.
    bool waitForOutput(const QString &text, int count = 1, int timeoutMs = 120000) const;

    // The record's lines, each parsed; a line that does not parse gives an empty object.
    static QList<QJsonObject> recordLines(const QString &path);
    // Waits until the record holds at least count lines.
    static bool waitForRecordLines(const QString &path, int count, int timeoutMs = 180000);

private:
    QString m_executable;
    QStringList m_arguments;
    QString m_workingDirectory;
    QTemporaryDir m_dir;
    QProcess m_process;
};

#endif // STATIONPROCESS_H
