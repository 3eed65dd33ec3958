/*
 * Runs boards on real ports, keeping each BoardRun under its port's location and passing on its
 * events and its end with that location added, until the end arrives or detachAll lets the run go.
 */
#include "station/BoardRunLauncher.h"

#include <QCoreApplication>

#include "serial/PortBackend.h"
#include "station/BoardRun.h"

BoardRunLauncher::BoardRunLauncher(const ProgrammerSettings &settings, QObject *parent)
    : RunLauncher(parent), m_settings(settings)
{
}

BoardRunLauncher::~BoardRunLauncher()
{
    // The runs are this object's children; deleted as such, each would wait for its thread, so
    // they are let go first.
    detachAll();
}

bool BoardRunLauncher::heldElsewhere(const QString &location)
{
    PortBackend probe;
    const bool held = probe.lock(location) == PortBackend::HeldElsewhere;
    probe.detach();
    return held;
}

void BoardRunLauncher::launch(const PortEntry &port, const RunInputs &inputs)
{
    const QString location = port.systemLocation;
    BoardRun *run = new BoardRun(port, m_settings, inputs, this);
    m_runs.insert(location, run);
    connect(run->relay(), &RunRelay::runEvent, this,
            [this, location](const RunEvent &event) { emit runEvent(location, event); });
    // A later launch at this location replaces the map's entry, so the entry is removed only while
    // it still names this run. The run is still emitting here, hence deleteLater.
    connect(run, &BoardRun::ended, this, [this, run, location](bool passed, qint64 atMs) {
        if (m_runs.value(location) == run)
            m_runs.remove(location);
        run->deleteLater();
        emit runEnded(location, passed, atMs);
    });
    run->start();
}

qint64 BoardRunLauncher::elapsedMs(const QString &location) const
{
    const BoardRun *run = m_runs.value(location);
    return run ? run->elapsedMs() : 0;
}

void BoardRunLauncher::deliverQueued()
{
    // The relays' events and the runs' ends are queued to this object.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // values() is a copy, since an end delivered in the loop removes its entry from m_runs.
    for (BoardRun *run : m_runs.values())
        QCoreApplication::sendPostedEvents(run, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void BoardRunLauncher::detachAll()
{
    const QHash<QString, BoardRun *> runs = m_runs;
    m_runs.clear();
    for (BoardRun *run : runs) {
        disconnect(run->relay(), nullptr, this, nullptr);
        disconnect(run, nullptr, this, nullptr);
        run->detach();
        delete run;
    }
}
