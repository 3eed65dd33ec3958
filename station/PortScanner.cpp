/*
 * Splits each pattern once, at construction, into a folder and an entry filter, and makes the list
 * of ports afresh at every scan. Without patterns the system's listing is filtered by product
 * identifier; with them, POSIX walks the folders and Windows matches names. Both ways share the
 * last step, which fills in missing serial numbers. Nothing is remembered between scans, so
 * comparing two lists is the caller's work.
 */
#include "station/PortScanner.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

#include "programmer/PortSelector.h"
#include "system/StationSystem.h"

namespace {

bool hasWildcard(const QString &text)
{
    return text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?')) || text.contains(QLatin1Char('['));
}

} // namespace

PortScanner::PortScanner(const QStringList &patterns)
{
    for (const QString &text : patterns) {
        Pattern pattern;
        pattern.text = text;
        const QFileInfo info(text);
        // A text with a wildcard is never tried as a folder.
        if (!hasWildcard(text) && info.isDir()) {
            pattern.folder = info.absoluteFilePath();
            pattern.filter = QStringLiteral("*");
        } else {
            // For /dev/ttyUSB* the folder is /dev and the filter ttyUSB*. A relative pattern
            // becomes absolute here.
            pattern.folder = info.absolutePath();
            pattern.filter = info.fileName();
        }
        m_patterns.append(pattern);
    }
}

bool PortScanner::usesPatterns() const
{
    return !m_patterns.isEmpty();
}

QStringList PortScanner::folders() const
{
    QStringList result;
#ifndef Q_OS_WIN
    for (const Pattern &pattern : m_patterns) {
        // Two patterns in one folder give one entry. PortWatcher compares the size of this list
        // with its count of watched folders, so a duplicate would keep the two from ever agreeing.
        if (!result.contains(pattern.folder))
            result << pattern.folder;
    }
#endif
    return result;
}

QVector<PortEntry> PortScanner::scan() const
{
    // The listing is fetched with patterns too: the matched paths take their USB details from it.
    return scan(PortSelector::availablePorts());
}

QVector<PortEntry> PortScanner::scan(const QVector<PortEntry> &listed) const
{
    QVector<PortEntry> ports;
    if (m_patterns.isEmpty()) {
        for (const PortEntry &port : listed) {
            if (port.productIdentifier == PortSelector::BoardProductIdentifier)
                ports.append(port);
        }
    } else {
#ifdef Q_OS_WIN
        ports = scanNames(listed);
#else
        ports = scanPosix(listed);
#endif
    }
    // Only where USB tells nothing: for an adapter without a serial number, the by-id name ends in
    // its product's name instead.
    for (PortEntry &port : ports) {
        if (port.serialNumber.isEmpty() && port.vendorIdentifier == 0 && port.productIdentifier == 0)
            port.serialNumber = serialFromDeviceName(port.portName);
    }
    return ports;
}

QVector<PortEntry> PortScanner::scanPosix(const QVector<PortEntry> &listed) const
{
    QVector<PortEntry> ports;
    // Canonical paths taken so far, shared by all the patterns: a by-id link and the ttyUSB0 it
    // leads to count as one device, and the earlier match gives the name.
    QSet<QString> devices;
    for (const Pattern &pattern : m_patterns) {
        const QDir folder(pattern.folder);
        // QDir::System is needed because Qt counts device nodes as system files and would leave
        // them out. Sorting by name keeps the order stable within a pattern.
        const QFileInfoList entries = folder.entryInfoList(
            {pattern.filter}, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &entry : entries) {
            // A link whose device has gone, or a folder (by-path, by-id themselves), is no port.
            if (!entry.exists() || entry.isDir())
                continue;
            const QString device = entry.canonicalFilePath();
            // The canonical path is empty when the device went away after the check above.
            if (device.isEmpty() || devices.contains(device))
                continue;
            devices.insert(device);
            PortEntry port;
            for (const PortEntry &known : listed) {
                // Compared by the resolved device, so that a link also finds the entry of the port
                // it leads to. A device not in the listing is still kept, without those details.
                if (known.systemLocation == device) {
                    port = known;
                    break;
                }
            }
            // Named as matched, opened through the path matched (a by-id link stays valid however
            // the kernel numbers the device).
            port.portName = entry.fileName();
            port.systemLocation = entry.absoluteFilePath();
            ports.append(port);
        }
    }
    return ports;
}

QVector<PortEntry> PortScanner::scanNames(const QVector<PortEntry> &listed) const
{
    // The listed ports, the COM ports the system knows by name, and the ports named by a pattern
    // without wildcards that are there now.
    QVector<PortEntry> candidates = listed;
    QStringList names = StationSystem::comPortNames();
    // Takes COM5 or \\.\COM5 in either letter case, so com5 becomes COM5. COM* and COM0 do not
    // match and add no candidate of their own.
    static const QRegularExpression comPort(QStringLiteral("^(?:\\\\\\.\\\\)?(COM[1-9][0-9]*)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    for (const Pattern &pattern : m_patterns) {
        const QRegularExpressionMatch named = comPort.match(pattern.text);
        const QString name = named.hasMatch() ? named.captured(1).toUpper() : QString();
        if (!name.isEmpty() && !names.contains(name) && StationSystem::comPortPresent(name))
            names << name;
    }
    for (const QString &name : qAsConst(names)) {
        bool known = false;
        for (const PortEntry &port : listed)
            known = known || port.portName.compare(name, Qt::CaseInsensitive) == 0;
        if (!known) {
            PortEntry port;
            port.portName = name;
            port.systemLocation = QStringLiteral("\\\\.\\") + name;
            candidates.append(port);
        }
    }
    QVector<PortEntry> ports;
    QSet<QString> taken;
    for (const Pattern &pattern : m_patterns) {
        // The converted expression is anchored at both ends, so COM1 does not match COM10.
        const QRegularExpression expression(QRegularExpression::wildcardToRegularExpression(pattern.text),
                                            QRegularExpression::CaseInsensitiveOption);
        QVector<PortEntry> matched;
        for (const PortEntry &port : candidates) {
            // A port stays with the first pattern that matched it, which also fixes its place in
            // the list.
            if (taken.contains(port.portName.toUpper()))
                continue;
            if (expression.match(port.portName).hasMatch() || expression.match(port.systemLocation).hasMatch()) {
                taken.insert(port.portName.toUpper());
                matched.append(port);
            }
        }
        // Sorted within this pattern only, so the order of the patterns holds. The names compare
        // as text: COM10 comes before COM2.
        std::sort(matched.begin(), matched.end(),
                  [](const PortEntry &a, const PortEntry &b) { return a.portName < b.portName; });
        ports += matched;
    }
    return ports;
}

QString PortScanner::serialFromDeviceName(const QString &name)
{
    // The greedy part runs to the last underscore before the serial number:
    // usb-Maker_Adapter_A100-if00-port0 gives A100. Maker and product may be missing, but without
    // the -if part nothing matches and the result is empty.
    static const QRegularExpression byId(
        QStringLiteral("^usb-(?:.*_)?([^_]+)-if[0-9A-Fa-f]+(?:-port[0-9]+)?$"));
    const QRegularExpressionMatch match = byId.match(name);
    return match.hasMatch() ? match.captured(1) : QString();
}
