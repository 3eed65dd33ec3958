#ifndef COMMANDRUN_H
#define COMMANDRUN_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// One run of an executable to its end, as the tests run velkora-records and its like: its exit
// code and what it wrote. A run that does not end within the bound, or that crashes, is killed and
// gives exit code -1. Used on the test's thread.
class CommandRun
{
public:
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    // program arguments..., or with a wrapper (a command that runs it, e.g. "env", "VAR=1"):
    // wrapper... program arguments...
    static CommandRun run(const QString &program, const QStringList &arguments, int timeoutMs = 60000,
                          const QStringList &wrapper = QStringList());
};

#endif // COMMANDRUN_H
