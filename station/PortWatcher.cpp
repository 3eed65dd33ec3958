#include "station/PortWatcher.h"

#include <QFileInfo>

PortWatcher::PortWatcher(const QStringList &patterns, QObject *parent)
    : QObject(parent), m_scanner(patterns)
{
    m_poll.setInterval(PollIntervalMs);
    connect(&m_poll, &QTimer::timeout, this, &PortWatcher::rescan);
    // A burst of changes in a folder makes one list.
    m_coalesce.setSingleShot(true);
    m_coalesce.setInterval(0);
    connect(&m_coalesce, &QTimer::timeout, this, &PortWatcher::rescan);
    connect(&m_folders, &QFileSystemWatcher::directoryChanged, &m_coalesce, qOverload<>(&QTimer::start));
}

void PortWatcher::start()
{
    watchFolders();
    rescan();
}

QVector<PortEntry> PortWatcher::ports() const
{
    return m_ports;
}

bool PortWatcher::isPresent(const QString &location) const
{
    for (const PortEntry &port : m_ports) {
        if (port.systemLocation == location)
            return true;
    }
    return false;
}

void PortWatcher::watchFolders()
{
    bool everyFolderWatched = m_scanner.usesPatterns();
    for (const QString &folder : m_scanner.folders()) {
        if (m_folders.directories().contains(folder))
            continue;
        if (!QFileInfo(folder).isDir() || !m_folders.addPath(folder))
            everyFolderWatched = false;
    }
#ifdef Q_OS_WIN
    everyFolderWatched = false;
#endif
    if (everyFolderWatched)
        m_poll.stop();
    else if (!m_poll.isActive())
        m_poll.start();
}

void PortWatcher::rescan()
{
    // A folder made or made again since (the watch of a removed folder ends with it).
    if (m_poll.isActive() || m_folders.directories().size() < m_scanner.folders().size())
        watchFolders();
    const QVector<PortEntry> now = m_scanner.scan();
    const QVector<PortEntry> before = m_ports;
    m_ports = now;
    for (const PortEntry &port : before) {
        bool still = false;
        for (const PortEntry &current : now)
            still = still || current.systemLocation == port.systemLocation;
        if (!still)
            emit portGone(port);
    }
    for (const PortEntry &port : now) {
        bool known = false;
        for (const PortEntry &previous : before)
            known = known || previous.systemLocation == port.systemLocation;
        if (!known)
            emit portAppeared(port);
    }
}
