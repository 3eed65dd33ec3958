#include "station/PortWatcher.h"

#include <QFileInfo>

#include "system/StationSystem.h"

PortWatcher::PortWatcher(const QStringList &patterns, QObject *parent)
    : PortSource(parent), m_scanner(patterns)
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
    // Watching begins before the first scan, so a port that turns up in between still triggers
    // another. That scan compares with an empty list and reports every port present.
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
    // Without patterns there is no folder to watch, so polling goes on.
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
    QHash<QString, QByteArray> identities;
    for (const PortEntry &port : now)
        identities.insert(port.systemLocation, StationSystem::entryIdentity(port.systemLocation));
    const QVector<PortEntry> before = m_ports;
    const QHash<QString, QByteArray> identitiesBefore = m_identities;
    // Replaced before any signal goes out, so a slot that calls ports or isPresent sees the new
    // state.
    m_ports = now;
    m_identities = identities;
    // A device replaced under the same path between two scans has another identity: it is reported
    // gone, then appeared.
    const auto same = [&](const PortEntry &port) {
        return identities.contains(port.systemLocation)
            && identities.value(port.systemLocation) == identitiesBefore.value(port.systemLocation);
    };
    for (const PortEntry &port : before) {
        if (!same(port))
            emit portGone(port);
    }
    for (const PortEntry &port : now) {
        // The separate check for a new path matters because a missing key yields an empty
        // identity, which would equal an empty one from this scan.
        if (!identitiesBefore.contains(port.systemLocation) || !same(port))
            emit portAppeared(port);
    }
}
