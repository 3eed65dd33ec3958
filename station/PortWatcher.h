#ifndef PORTWATCHER_H
#define PORTWATCHER_H

#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include "programmer/PortEntry.h"
#include "station/PortScanner.h"
#include "station/PortSource.h"

// Follows the ports a PortScanner finds: a port that appears and one that goes away are signalled
// once each, keyed by the path the station opens. A port whose entry was made again between two
// looks (unplugged and plugged in again quickly) counts as gone and back. The folders the patterns look at are watched with
// the system's notification (inotify through QFileSystemWatcher), so a new link is seen at once;
// where there is nothing to watch (the USB listing, Windows, a folder that does not exist yet) the
// list is made again every PollIntervalMs. Owned by the main thread.
class PortWatcher : public PortSource
{
    Q_OBJECT
public:
    static constexpr int PollIntervalMs = 400;

    explicit PortWatcher(const QStringList &patterns, QObject *parent = nullptr);

    // The first list, signalled as appearing ports, then the watch.
    void start() override;
    QVector<PortEntry> ports() const override;
    // Whether a port at that location is present now.
    bool isPresent(const QString &location) const;

    // Makes the list again now.
    void rescan() override;

private:
    void watchFolders();

    PortScanner m_scanner;
    QFileSystemWatcher m_folders;
    QTimer m_poll;
    QTimer m_coalesce;
    QVector<PortEntry> m_ports;
    QHash<QString, QByteArray> m_identities; // by location
};

#endif // PORTWATCHER_H
