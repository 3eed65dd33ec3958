#include "programmer/PortSelector.h"

#include <QFileInfo>
#include <QSerialPortInfo>

QVector<PortEntry> PortSelector::availablePorts()
{
    QVector<PortEntry> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        PortEntry entry;
        entry.portName = info.portName();
        entry.systemLocation = info.systemLocation();
        entry.productIdentifier = info.hasProductIdentifier() ? info.productIdentifier() : 0;
        ports.append(entry);
    }
    return ports;
}

PortEntry PortSelector::choose(const QVector<PortEntry> &ports, const QString &requestedName)
{
    if (requestedName.isEmpty()) {
        for (const PortEntry &port : ports) {
            if (port.productIdentifier == BoardProductIdentifier)
                return port;
        }
        return PortEntry();
    }

    // A given name never falls back to the product identifier.
    for (const PortEntry &port : ports) {
        if (port.portName == requestedName)
            return port;
    }
    if (!requestedName.contains(QLatin1Char('/')))
        return PortEntry();

    // A device path: a listed port at that location, else the device itself
    // (pseudo-terminals and by-id links are not listed).
    for (const PortEntry &port : ports) {
        if (port.systemLocation == requestedName)
            return port;
    }
    if (QFileInfo::exists(requestedName)) {
        PortEntry entry;
        entry.portName = requestedName;
        entry.systemLocation = requestedName;
        return entry;
    }
    return PortEntry();
}
