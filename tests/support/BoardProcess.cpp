/*
 * Starts the board with its report, dump and stderr directed into a temporary folder, then reads
 * those files back on request. start() must succeed before ptyPath() means anything. The files
 * vanish with this object, so a test reads them while it still exists.
 */
#include "support/BoardProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A file that cannot be opened reads as empty, so report() then gives an empty object and
// commandLog() an empty list.
QByteArray readWholeFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

BoardProcess::BoardProcess(const QString &executable, const QStringList &arguments)
    : m_executable(executable)
    , m_arguments(arguments)
{
    m_arguments << QStringLiteral("--report") << m_dir.filePath(QStringLiteral("report.json"))
                << QStringLiteral("--dump") << m_dir.filePath(QStringLiteral("flash.bin"));
    m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("stderr.txt")));
}

BoardProcess::~BoardProcess()
{
    // stop() has already sent a kill when it returns false; this second round gives the child
    // another 10 seconds to end.
    if (m_process.state() != QProcess::NotRunning && !stop(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

bool BoardProcess::start(int timeoutMs)
{
    // Launch and first line share one deadline: if launching takes 3 of 10 seconds, 7 remain for
    // the line.
    QDeadlineTimer deadline(timeoutMs);
    m_process.setReadChannel(QProcess::StandardOutput);
    m_process.start(m_executable, m_arguments);
    if (!m_process.waitForStarted(int(deadline.remainingTime())))
        return false;
    // Waits for a whole line, so half a path is never taken. A line already buffered counts even
    // if the board has since ended.
    while (!m_process.canReadLine()) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return false;
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    m_ptyPath = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    return !m_ptyPath.isEmpty();
}

QString BoardProcess::ptyPath() const
{
    return m_ptyPath;
}

qint64 BoardProcess::processId() const
{
    return m_process.processId();
}

bool BoardProcess::stop(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return true;
    // False means the board ignored SIGTERM and was killed, which can take up to twice timeoutMs.
    m_process.terminate(); // SIGTERM
    if (m_process.waitForFinished(timeoutMs))
        return true;
    m_process.kill();
    m_process.waitForFinished(timeoutMs);
    return false;
}

bool BoardProcess::waitForExit(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return true;
    return m_process.waitForFinished(timeoutMs);
}

int BoardProcess::exitCode() const
{
    // A failed launch leaves a normal exit status and code 0, so the error is checked too.
    if (m_process.state() != QProcess::NotRunning || m_process.exitStatus() != QProcess::NormalExit
        || m_process.error() == QProcess::FailedToStart)
        return -1;
    return m_process.exitCode();
}

QByteArray BoardProcess::standardError() const
{
    return readWholeFile(m_dir.filePath(QStringLiteral("stderr.txt")));
}

QJsonObject BoardProcess::report() const
{
    return QJsonDocument::fromJson(readWholeFile(m_dir.filePath(QStringLiteral("report.json")))).object();
}

QStringList BoardProcess::commandLog() const
{
    QStringList log;
    const QJsonArray entries = report().value(QStringLiteral("commandLog")).toArray();
    for (const QJsonValue &entry : entries)
        log.append(entry.toString());
    return log;
}

QByteArray BoardProcess::dump() const
{
    return readWholeFile(m_dir.filePath(QStringLiteral("flash.bin")));
}
