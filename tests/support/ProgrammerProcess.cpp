/*
 * Runs the programmer once per run() call and gathers its exit, output and duration into a Result.
 * The environment and folder set beforehand apply to each later run. readErrorUntil() instead
 * serves a process the caller started and still owns.
 */
#include "support/ProgrammerProcess.h"

#include <QElapsedTimer>

namespace {

const int StartTimeoutMs = 30000;
const int ReapTimeoutMs = 30000;

} // namespace

QStringList ProgrammerProcess::Result::errorLines() const
{
    // "a\nb\n" splits into "a", "b" and "", and the last is dropped; blank lines in between stay.
    QStringList lines = QString::fromUtf8(standardError).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

ProgrammerProcess::ProgrammerProcess(const QString &executable)
    : m_executable(executable)
    , m_environment(QProcessEnvironment::systemEnvironment())
{
}

void ProgrammerProcess::setEnvironment(const QProcessEnvironment &environment)
{
    m_environment = environment;
}

void ProgrammerProcess::setWorkingDirectory(const QString &directory)
{
    m_workingDirectory = directory;
}

ProgrammerProcess::Result ProgrammerProcess::run(const QStringList &arguments, int timeoutMs) const
{
    Result result;
    QProcess process;
    process.setProcessEnvironment(m_environment);
    if (!m_workingDirectory.isEmpty())
        process.setWorkingDirectory(m_workingDirectory);
    // A child that reads its input gets end of file at once instead of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(m_executable, arguments);
    if (!process.waitForStarted(StartTimeoutMs))
        return result;
    result.finished = process.waitForFinished(timeoutMs);
    result.elapsedMs = timer.elapsed();
    // After a timeout the exit fields keep their initial values, but output written before the
    // kill is still collected.
    if (!result.finished) {
        process.kill();
        process.waitForFinished(ReapTimeoutMs);
    } else {
        result.exitStatus = process.exitStatus();
        if (result.exitStatus == QProcess::NormalExit)
            result.exitCode = process.exitCode();
    }
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

bool ProgrammerProcess::readErrorUntil(QProcess &process, const QByteArray &text, QByteArray &output, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Waiting in slices of up to a second lets stderr be collected even when the process's current
    // read channel is another one; the call can overrun timeoutMs by about one slice.
    while (!output.contains(text) && process.state() == QProcess::Running && timer.elapsed() < timeoutMs) {
        process.waitForReadyRead(1000);
        output += process.readAllStandardError();
    }
    return output.contains(text);
}
