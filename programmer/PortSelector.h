#ifndef PORTSELECTOR_H
#define PORTSELECTOR_H

#include <QString>
#include <QVector>

#include "programmer/PortEntry.h"

// Chooses the port that leads to the board. Listing and choosing are apart so
// that the rule works on any list.
class PortSelector
{
public:
    // USB product identifier of the board's USB-to-serial interface.
    static constexpr quint16 BoardProductIdentifier = 60000;

    // How a name given for a port that is not listed can still name a device: a path on POSIX
    // (/dev/pts/5, /dev/serial/by-id/...); on Windows a device path (\\.\COM5) or a COM port
    // (COM5), which enumeration misses for ports of some drivers (and of Wine's prefix).
    enum class DeviceNames { Posix, Windows };
#ifdef Q_OS_WIN
    static constexpr DeviceNames NativeDeviceNames = DeviceNames::Windows;
#else
    static constexpr DeviceNames NativeDeviceNames = DeviceNames::Posix;
#endif

    // The serial ports present, in the order the system lists them.
    static QVector<PortEntry> availablePorts();
    // The chosen port (open its systemLocation, report its portName); an entry
    // with an empty portName when none fits.
    static PortEntry choose(const QVector<PortEntry> &ports, const QString &requestedName,
                            DeviceNames deviceNames = NativeDeviceNames);
};

#endif // PORTSELECTOR_H
