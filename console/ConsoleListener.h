#ifndef CONSOLELISTENER_H
#define CONSOLELISTENER_H

#include <QHash>

#include "programmer/RunListener.h"

// Prints a run as the programmer always has: each line one qDebug() message in the chosen
// language, and a progress line each time a step's done share reaches a new multiple of ten
// per cent.
class ConsoleListener : public RunListener
{
public:
    explicit ConsoleListener(bool english);

    void stepStarted(RunStep step, const RunMessage &line) override;
    void stepProgress(RunStep step, int done, int total, const RunMessage &label) override;
    void stepFinished(RunStep step, const RunMessage &line) override;
    void stepFailed(RunStep step, const RunError &error) override;
    void portMessage(const RunMessage &line) override;

private:
    void print(const RunMessage &line) const;

    bool english;
    // The per cent last printed for each step under way.
    QHash<int, int> lastPrinted;
};

#endif // CONSOLELISTENER_H
