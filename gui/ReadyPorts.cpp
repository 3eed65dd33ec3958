#include "gui/ReadyPorts.h"

#include "programmer/PortEntry.h"
#include "station/PortWatcher.h"
#include "view/StationBoard.h"

ReadyPorts::ReadyPorts(StationBoard *board, QObject *parent)
    : QObject(parent), m_board(board)
{
}

ReadyPorts::~ReadyPorts() = default;

void ReadyPorts::watch(const QStringList &patterns, bool afterStation)
{
    m_patterns = patterns;
    m_watcher.reset(new PortWatcher(patterns));
    connect(m_watcher.data(), &PortWatcher::portAppeared, this, &ReadyPorts::appeared);
    connect(m_watcher.data(), &PortWatcher::portGone, this, &ReadyPorts::gone);
    const QSet<QString> before = m_told;
    m_told.clear();
    m_watcher->start();

    QStringList leaving;
    for (const PortRow &row : m_board->rows()) {
        const bool ours = afterStation || before.contains(row.location);
        if (ours && !row.isRunning() && !m_watcher->isPresent(row.location))
            leaving << row.location;
    }
    for (const QString &location : leaving)
        m_board->portGone(location);
}

void ReadyPorts::pause()
{
    m_watcher.reset();
    m_told.clear();
}

bool ReadyPorts::isWatching() const
{
    return !m_watcher.isNull();
}

QStringList ReadyPorts::patterns() const
{
    return m_patterns;
}

void ReadyPorts::appeared(const PortEntry &port)
{
    m_told.insert(port.systemLocation);
    // Already shown (seen before, or left by the station that ended): it stays as it is.
    const PortRow *row = m_board->row(port.systemLocation);
    if (row && row->present)
        return;
    m_board->portAppeared(port);
}

void ReadyPorts::gone(const PortEntry &port)
{
    m_told.remove(port.systemLocation);
    m_board->portGone(port.systemLocation);
}
