#ifndef PORTENTRY_H
#define PORTENTRY_H

#include <QString>
#include <QtGlobal>

// One serial port as the port choice sees it: the name reported to the user,
// the device to open, and the USB product identifier (0 when it has none). The rest
// describes the adapter for a listing or a record (0 or empty when unknown).
struct PortEntry
{
    QString portName;
    QString systemLocation;
    quint16 productIdentifier = 0;
    quint16 vendorIdentifier = 0;
    QString serialNumber;
    QString description;
};

#endif // PORTENTRY_H
