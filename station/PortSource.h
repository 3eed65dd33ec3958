#ifndef PORTSOURCE_H
#define PORTSOURCE_H

#include <QObject>
#include <QVector>

#include "programmer/PortEntry.h"

// Where a station's ports come from: each port that appears and each that goes is signalled once,
// keyed by its system location. The station's seam to the system's port list (PortWatcher), so that
// the station's rules can be driven without one. Owned by the main thread.
class PortSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~PortSource() override;

    // The first list, signalled as appearing ports, then the watch.
    virtual void start() = 0;
    // The ports present as last seen.
    virtual QVector<PortEntry> ports() const = 0;
    // Makes the list again now.
    virtual void rescan() = 0;

signals:
    void portAppeared(const PortEntry &port);
    void portGone(const PortEntry &port);
};

#endif // PORTSOURCE_H
