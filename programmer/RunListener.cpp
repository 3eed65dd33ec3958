/*
 * Supplies do-nothing bodies, their parameters unnamed because nothing reads them, so events that
 * are not overridden are dropped silently.
 */
#include "programmer/RunListener.h"

RunListener::~RunListener() = default;

void RunListener::stepStarted(RunStep, const RunMessage &)
{
}

void RunListener::stepProgress(RunStep, int, int, const RunMessage &)
{
}

void RunListener::stepFinished(RunStep, const RunMessage &)
{
}

void RunListener::stepFailed(RunStep, const RunError &)
{
}

void RunListener::portMessage(const RunMessage &)
{
}
