#ifndef PORTSCANNER_H
#define PORTSCANNER_H

#include <QString>
#include <QStringList>
#include <QVector>

#include "programmer/PortEntry.h"

// Which serial ports the station programs, as a list made now. Without patterns: every port the
// system lists whose USB product identifier is the board's (60000), as the programmer chooses.
// With patterns: every device path that matches one of them. A pattern is a path whose last part
// may hold the wildcards * ? [...] (/dev/ttyUSB*, /dev/serial/by-id/usb-*), relative to the current
// folder unless absolute; a pattern that names a folder means every entry in it. On Windows a
// pattern matches port names (COM5, COM*), letter case aside. Links that lead nowhere and folders
// are left out, and two paths to one device count once (the first in order). A port without USB
// identifiers (a pseudo-terminal's link, for instance) takes its serial number from a by-id style name.
class PortScanner
{
public:
    explicit PortScanner(const QStringList &patterns = {});

    // The ports present now, in a stable order (by pattern, then by path).
    QVector<PortEntry> scan() const;
    // The same from a given listing of the system's ports (tests give one of their own).
    QVector<PortEntry> scan(const QVector<PortEntry> &listed) const;

    // The folders whose entries the patterns look at (POSIX); empty without patterns.
    QStringList folders() const;
    bool usesPatterns() const;

    // The adapter's serial number in a /dev/serial/by-id style name
    // (usb-<maker>_<product>_<serial>-if<NN>[-port<N>]), or empty.
    static QString serialFromDeviceName(const QString &name);

private:
    struct Pattern {
        QString folder;  // POSIX: the folder to list
        QString filter;  // its entries' wildcard; "*" for a folder given as such
        QString text;    // as given
    };
    QVector<PortEntry> scanPosix(const QVector<PortEntry> &listed) const;
    QVector<PortEntry> scanNames(const QVector<PortEntry> &listed) const;

    QVector<Pattern> m_patterns;
};

#endif // PORTSCANNER_H
