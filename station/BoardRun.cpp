#include "station/BoardRun.h"

#include <QThread>
#include <QVector>

#include "programmer/Programmer.h"

// What the run's thread reads and writes: its result is written before the thread ends, read after.
struct BoardRun::Work
{
    ProgrammerSettings settings;
    RunInputs inputs;
    RunRelay relay;
    bool passed = false;
    qint64 endMs = 0;
};

BoardRun::BoardRun(const PortEntry &port, const ProgrammerSettings &settings, const RunInputs &inputs, QObject *parent)
    : QObject(parent), m_work(std::make_shared<Work>())
{
    m_work->settings = settings;
    // The programmer opens exactly this port.
    m_work->settings.portName = port.systemLocation;
    m_work->inputs = inputs;
}

BoardRun::~BoardRun()
{
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
}

void BoardRun::start()
{
    m_clock.start();
    const std::shared_ptr<Work> work = m_work;
    m_thread = QThread::create([work]() {
        work->relay.begin();
        // Made here, so that its link and port belong to this thread.
        Programmer programmer(work->settings, work->inputs, &work->relay);
        work->passed = programmer.run();
        work->endMs = work->relay.elapsedMs();
    });
    // Queued behind the run's last event, which the worker posted before its thread ended.
    connect(m_thread, &QThread::finished, this, [this]() { emit ended(m_work->passed, m_work->endMs); });
    m_thread->start();
}

RunRelay *BoardRun::relay()
{
    return &m_work->relay;
}

qint64 BoardRun::elapsedMs() const
{
    return m_clock.isValid() ? m_clock.elapsed() : 0;
}

void BoardRun::detach()
{
    if (!m_thread)
        return;
    disconnect(m_thread, nullptr, this, nullptr);
    if (m_thread->isFinished()) {
        delete m_thread;
    } else {
        // Kept where the end of the process finds it, with what it works on.
        struct LeftRunning
        {
            QThread *thread;
            std::shared_ptr<Work> work;
        };
        static QVector<LeftRunning> *leftRunning = new QVector<LeftRunning>;
        leftRunning->append({m_thread, m_work});
    }
    m_thread = nullptr;
}
