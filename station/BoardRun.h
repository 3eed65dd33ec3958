#ifndef BOARDRUN_H
#define BOARDRUN_H

#include <QDateTime>
#include <QObject>
#include <QThread>

#include "programmer/PortEntry.h"
#include "programmer/ProgrammerSettings.h"
#include "programmer/RunInputs.h"
#include "station/RunRelay.h"

// One board's run on a thread of its own: the thread builds its own Programmer (and so its own
// link and port) from the settings, with the port's location, and a copy of the images, and runs
// it. Its events come through relay(). A board that hangs or goes away holds up only this thread,
// and every wait of the run is bounded.
class BoardRun : public QObject
{
    Q_OBJECT
public:
    BoardRun(const PortEntry &port, const ProgrammerSettings &settings, const RunInputs &inputs,
             QObject *parent = nullptr);
    // Waits for the thread (at once when the run has ended).
    ~BoardRun() override;

    void start();
    const PortEntry &port() const;
    RunRelay *relay();
    // When the run began (UTC) and the milliseconds since, from the main thread.
    QDateTime startUtc() const;
    qint64 elapsedMs() const;

signals:
    // In the main thread, after every event of the run: the run's result and its last offset.
    void ended(bool passed, qint64 atMs);

private:
    PortEntry m_port;
    ProgrammerSettings m_settings;
    RunInputs m_inputs;
    RunRelay m_relay;
    QThread *m_thread = nullptr;
    QDateTime m_startUtc;
    QElapsedTimer m_clock;
    // Written by the worker before its thread ends, read after.
    bool m_passed = false;
    qint64 m_endMs = 0;
};

#endif // BOARDRUN_H
