/*
 * Turns run events into qDebug() lines and thins progress to tens. A step's start stores 0 in
 * lastPrinted, progress compares with that entry and updates it, and the step's finish or failure
 * drops it.
 */
#include "console/ConsoleListener.h"

#include <QDebug>

ConsoleListener::ConsoleListener(bool english)
    : english(english)
{
}

void ConsoleListener::print(const RunMessage &line) const
{
    if (!line.isEmpty())
        qDebug().noquote() << line.text(english);
}

void ConsoleListener::stepStarted(RunStep step, const RunMessage &line)
{
    lastPrinted.insert(int(step), 0);
    print(line);
}

void ConsoleListener::stepProgress(RunStep step, int done, int total, const RunMessage &label)
{
    if (total <= 0)
        return;
    const int percent = int(double(done) / double(total) * 100.0);
    int &last = lastPrinted[int(step)];
    // Of 40 units, 19 give 47 and print nothing; 20 give 50 and print once. A first 0 equals the
    // stored start value, so it stays silent.
    if (percent != last && percent % 10 == 0) {
        print(RunMessage(label).value(percent).append("%.", "%."));
        last = percent;
    }
}

void ConsoleListener::stepFinished(RunStep step, const RunMessage &line)
{
    lastPrinted.remove(int(step));
    print(line);
}

void ConsoleListener::stepFailed(RunStep step, const RunError &error)
{
    lastPrinted.remove(int(step));
    for (const RunMessage &line : error.lines)
        print(line);
}

void ConsoleListener::portMessage(const RunMessage &line)
{
    print(line);
}
