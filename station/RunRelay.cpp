/*
 * Stamps each of the programmer's calls with the time since begin() and emits it at once, except
 * progress, which stepProgress() thins out. The latest progress held back stays in the m_held
 * fields until a new per cent replaces it, another step starts or stepFailed() sends it.
 */
#include "station/RunRelay.h"

RunRelay::RunRelay(QObject *parent)
    : QObject(parent)
{
    // A queued connection copies its arguments through the meta-type system, so the type is
    // registered before any event crosses threads.
    qRegisterMetaType<RunEvent>();
}

void RunRelay::begin()
{
    m_clock.start();
}

qint64 RunRelay::elapsedMs() const
{
    return m_clock.isValid() ? m_clock.elapsed() : 0;
}

void RunRelay::stepStarted(RunStep step, const RunMessage &line)
{
    // -1 differs from 0, so the new step's first progress passes even at 0 per cent.
    m_lastPercent = -1;
    m_held = false;
    emit runEvent(RunEvent::stepStarted(step, line, elapsedMs()));
}

void RunRelay::stepProgress(RunStep step, int done, int total, const RunMessage &label)
{
    if (total <= 0)
        return;
    // Of 256 blocks, 1 gives 0 and is sent, 2 gives 0 again and is held, 3 gives 1 and is sent.
    const int percent = int(double(done) / double(total) * 100.0);
    if (percent == m_lastPercent) {
        m_held = true;
        m_heldStep = step;
        m_heldDone = done;
        m_heldTotal = total;
        m_heldLabel = label;
        return;
    }
    m_lastPercent = percent;
    m_held = false;
    emit runEvent(RunEvent::stepProgress(step, percent, label, done, total, elapsedMs()));
}

void RunRelay::stepFinished(RunStep step, const RunMessage &line)
{
    emit runEvent(RunEvent::stepFinished(step, line, elapsedMs()));
}

void RunRelay::stepFailed(RunStep step, const RunError &error)
{
    if (m_held) {
        m_held = false;
        emit runEvent(
            RunEvent::stepProgress(m_heldStep, m_lastPercent, m_heldLabel, m_heldDone, m_heldTotal, elapsedMs()));
    }
    emit runEvent(RunEvent::stepFailed(step, error, elapsedMs()));
}

void RunRelay::portMessage(const RunMessage &line)
{
    emit runEvent(RunEvent::portMessage(line, elapsedMs()));
}
