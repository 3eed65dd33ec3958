#include "station/BoardRun.h"

#include "programmer/Programmer.h"

BoardRun::BoardRun(const PortEntry &port, const ProgrammerSettings &settings, const RunInputs &inputs,
                   QObject *parent)
    : QObject(parent), m_port(port), m_settings(settings), m_inputs(inputs)
{
    // The programmer opens exactly this port.
    m_settings.portName = port.systemLocation;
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
    m_startUtc = QDateTime::currentDateTimeUtc();
    m_clock.start();
    m_thread = QThread::create([this]() {
        m_relay.begin();
        // Made here, so that its link and port belong to this thread.
        Programmer programmer(m_settings, m_inputs, &m_relay);
        m_passed = programmer.run();
        m_endMs = m_relay.elapsedMs();
    });
    // Queued behind the run's last event, which the worker posted before its thread ended.
    connect(m_thread, &QThread::finished, this, [this]() { emit ended(m_passed, m_endMs); });
    m_thread->start();
}

const PortEntry &BoardRun::port() const
{
    return m_port;
}

RunRelay *BoardRun::relay()
{
    return &m_relay;
}

QDateTime BoardRun::startUtc() const
{
    return m_startUtc;
}

qint64 BoardRun::elapsedMs() const
{
    return m_clock.isValid() ? m_clock.elapsed() : 0;
}
