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

    // The serial ports present, in the order the system lists them.
    static QVector<PortEntry> availablePorts();
    // The chosen port (open its systemLocation, report its portName); an entry
    // with an empty portName when none fits.
    static PortEntry choose(const QVector<PortEntry> &ports, const QString &requestedName);
};

#endif // PORTSELECTOR_H
