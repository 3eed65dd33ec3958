#include "programmer/PortSelector.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>

namespace {

const QString WindowsDevicePrefix = QStringLiteral("\\\\.\\");

// A Windows device path or COM port name: a listed port at that location, else the device itself,
// which the port's open then finds or reports missing.
PortEntry chooseWindowsDevice(const QVector<PortEntry> &ports, const QString &requestedName)
{
    static const QRegularExpression comPort(QStringLiteral("^COM[1-9][0-9]*$"));
    QString location;
    if (requestedName.startsWith(WindowsDevicePrefix) && requestedName.size() > WindowsDevicePrefix.size())
        location = requestedName;
    else if (comPort.match(requestedName).hasMatch())
        location = WindowsDevicePrefix + requestedName;
    else
        return PortEntry();
    for (const PortEntry &port : ports) {
        if (port.systemLocation == location)
            return port;
    }
    PortEntry entry;
    entry.portName = requestedName;
    entry.systemLocation = location;
    return entry;
}

} // namespace

QVector<PortEntry> PortSelector::availablePorts()
{
    QVector<PortEntry> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        PortEntry entry;
        entry.portName = info.portName();
        entry.systemLocation = info.systemLocation();
        entry.productIdentifier = info.hasProductIdentifier() ? info.productIdentifier() : 0;
        entry.vendorIdentifier = info.hasVendorIdentifier() ? info.vendorIdentifier() : 0;
        entry.serialNumber = info.serialNumber();
        entry.description = info.description();
        ports.append(entry);
    }
    return ports;
}

PortEntry PortSelector::choose(const QVector<PortEntry> &ports, const QString &requestedName,
                               DeviceNames deviceNames)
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
    if (deviceNames == DeviceNames::Windows)
        return chooseWindowsDevice(ports, requestedName);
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
