#ifndef BOARDRUN_H
#define BOARDRUN_H

#include <QElapsedTimer>
#include <QObject>

#include <memory>

#include "programmer/PortEntry.h"
#include "programmer/ProgrammerSettings.h"
#include "programmer/RunInputs.h"
#include "station/RunRelay.h"

class QThread;

// One board's run on a thread of its own: the thread builds its own Programmer (and so its own
// link and port) from the settings, with the port's location, and a copy of the images, and runs
// it. Its events come through relay(). A board that hangs or goes away holds up only this thread,
// and every wait of the run is bounded. Owned by the main thread; what the run's thread works on
// is shared with it, so that a run let go (detach) goes on safely to the end of the process.
class BoardRun : public QObject
{
    Q_OBJECT
public:
    BoardRun(const PortEntry &port, const ProgrammerSettings &settings, const RunInputs &inputs,
             QObject *parent = nullptr);
    // Waits for the thread when it was not let go (at once when the run has ended).
    ~BoardRun() override;

    void start();
    RunRelay *relay();
    // The milliseconds since the run began, from the main thread.
    qint64 elapsedMs() const;
    // Lets the run go: ended does not come, and its thread is left to the end of the process.
    void detach();

signals:
    // In the main thread, after every event of the run: the run's result and its last offset.
    void ended(bool passed, qint64 atMs);

private:
    struct Work;
    std::shared_ptr<Work> m_work;
    QThread *m_thread = nullptr;
    QElapsedTimer m_clock;
};

#endif // BOARDRUN_H
