/*
 * Starts one child process, waits for it within a bound, and returns its exit code and both output
 * streams.
 */
#include "support/CommandRun.h"

#include <QProcess>

CommandRun CommandRun::run(const QString &program, const QStringList &arguments, int timeoutMs, const QStringList &wrapper)
{
    QProcess process;
    if (wrapper.isEmpty())
        process.start(program, arguments);
    else
        process.start(wrapper.first(), wrapper.mid(1) + QStringList {program} + arguments);
    CommandRun result;
    // A program that could not be started ends up here too, since waitForFinished then returns
    // false; out and err stay empty.
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}
