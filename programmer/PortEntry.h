#ifndef PORTENTRY_H
#define PORTENTRY_H

#include <QString>
#include <QtGlobal>

// One serial port as the port choice sees it: the name reported to the user,
// the device to open, and the USB product identifier (0 when it has none).
struct PortEntry
{
    QString portName;
    QString systemLocation;
    quint16 productIdentifier = 0;
};

#endif // PORTENTRY_H
