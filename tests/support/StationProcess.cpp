/*
 * Starts the station as a child process and lets a test signal it, feed it input and wait for what
 * it writes. Output goes to two files in a temporary folder, which are read afresh at each look,
 * so reading never uses anything up. Executable, input mode and arguments must be settled before
 * start(), since they take effect there. The record helpers are static and work from a path alone.
 */
#include "support/StationProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

#include <csignal>

#include "support/TestFixture.h"

namespace {

constexpr int LookEveryMs = 20;

QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

StationProcess::StationProcess(const QStringList &arguments, const QString &workingDirectory)
    : m_executable(QStringLiteral(VELKORA_STATION_EXE)), m_arguments(arguments), m_workingDirectory(workingDirectory)
{
    // The null device gives the station an immediate end of input unless keepInputOpen() replaces
    // it.
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("stdout.txt")));
    m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("stderr.txt")));
    if (!workingDirectory.isEmpty())
        m_process.setWorkingDirectory(workingDirectory);
}

StationProcess::~StationProcess()
{
    // The child is ended here, while the folder holding its output files still exists; m_dir is
    // destroyed after this body.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(30000);
    }
}

void StationProcess::setExecutable(const QString &path)
{
    m_executable = path;
}

void StationProcess::keepInputOpen()
{
    // An empty name: the child's standard input is a pipe from this process.
    m_process.setStandardInputFile(QString());
}

bool StationProcess::writeInput(const QByteArray &bytes)
{
    // waitForBytesWritten() also returns false when nothing was left to write, so an empty buffer
    // counts as success.
    if (m_process.write(bytes) != bytes.size())
        return false;
    // A pipe takes a few lines at once: written before this returns.
    return m_process.waitForBytesWritten(30000) || m_process.bytesToWrite() == 0;
}

void StationProcess::closeInput()
{
    m_process.closeWriteChannel();
}

bool StationProcess::start()
{
    m_process.start(m_executable, m_arguments);
    return m_process.waitForStarted(30000);
}

qint64 StationProcess::processId() const
{
    return m_process.processId();
}

bool StationProcess::signal(int signalNumber)
{
    // Without a running child processId() is 0, and kill() with 0 would signal the test's own
    // process group.
    return m_process.state() == QProcess::Running && ::kill(pid_t(m_process.processId()), signalNumber) == 0;
}

bool StationProcess::waitForExit(int timeoutMs)
{
    // waitForFinished() returns false for a process that has already ended, hence the state is
    // checked first.
    return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
}

bool StationProcess::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

QProcess::ExitStatus StationProcess::exitStatus() const
{
    return m_process.exitStatus();
}

int StationProcess::exitCode() const
{
    return m_process.exitCode();
}

QByteArray StationProcess::standardOutput() const
{
    return readWholeFile(m_dir.filePath(QStringLiteral("stdout.txt")));
}

QByteArray StationProcess::standardError() const
{
    return readWholeFile(m_dir.filePath(QStringLiteral("stderr.txt")));
}

bool StationProcess::waitForOutput(const QString &text, int count, int timeoutMs) const
{
    const QByteArray wanted = text.toUtf8();
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (standardOutput().count(wanted) >= count)
            return true;
        // One more look before giving up, so that text written since the last read still counts.
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
            return standardOutput().count(wanted) >= count;
        QThread::msleep(LookEveryMs);
    }
}

QList<QJsonObject> StationProcess::recordLines(const QString &path)
{
    QList<QJsonObject> records;
    for (const QString &line : TestFixture::readLines(path))
        records << QJsonDocument::fromJson(line.toUtf8()).object();
    return records;
}

bool StationProcess::waitForRecordLines(const QString &path, int count, int timeoutMs)
{
    // No process is watched here: if the writer has died, the wait lasts until the time runs out.
    const QDeadlineTimer deadline(timeoutMs);
    while (TestFixture::readLines(path).size() < count) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(LookEveryMs);
    }
    return true;
}
