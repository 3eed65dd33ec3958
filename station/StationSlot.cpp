#include "station/StationSlot.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace {

Qt::CaseSensitivity portCase()
{
#ifdef Q_OS_WIN
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

QString portPath(const QString &port)
{
#ifdef Q_OS_WIN
    return port;
#else
    return QDir::cleanPath(QFileInfo(port).absoluteFilePath());
#endif
}

} // namespace

bool StationSlot::parse(const QString &text, StationSlot *slot, RunMessage *refusal)
{
    const int equals = text.indexOf(QLatin1Char('='));
    const QString name = equals < 0 ? QString() : text.left(equals).trimmed();
    const QString port = equals < 0 ? QString() : text.mid(equals + 1).trimmed();
    if (name.isEmpty() || port.isEmpty()) {
        *refusal = RunMessage(QStringLiteral("The slot \"%1\" is not NAME=PORT (for instance 1=/dev/serial/by-path/"
                                             "pci-0000:00:14.0-usb-0:1.1:1.0-port0).").arg(text),
                              QStringLiteral("Гнездо \"%1\" задано не как ИМЯ=ПОРТ (например 1=/dev/serial/by-path/"
                                             "pci-0000:00:14.0-usb-0:1.1:1.0-port0).").arg(text));
        return false;
    }
    slot->name = name;
    slot->port = portPath(port);
    return true;
}

RunMessage StationSlot::check(const QVector<StationSlot> &jig)
{
    QSet<QString> names;
    QSet<QString> ports;
    for (const StationSlot &slot : jig) {
        const QString port = portCase() == Qt::CaseInsensitive ? slot.port.toLower() : slot.port;
        if (names.contains(slot.name))
            return RunMessage(QStringLiteral("Two slots are named \"%1\".").arg(slot.name),
                              QStringLiteral("Два гнезда названы \"%1\".").arg(slot.name));
        if (ports.contains(port) && !slot.isPattern())
            return RunMessage(QStringLiteral("Two slots stand for the port %1.").arg(slot.port),
                              QStringLiteral("Два гнезда указывают на порт %1.").arg(slot.port));
        names.insert(slot.name);
        ports.insert(port);
    }
    return RunMessage();
}

bool StationSlot::isPattern() const
{
    return port.contains(QLatin1Char('*')) || port.contains(QLatin1Char('?')) || port.contains(QLatin1Char('['));
}

bool StationSlot::matches(const QString &location) const
{
    if (!isPattern()) {
#ifdef Q_OS_WIN
        // COM5 or \\.\COM5, as the system gives either.
        const QString bare = location.startsWith(QLatin1String("\\\\.\\")) ? location.mid(4) : location;
        return port.compare(location, Qt::CaseInsensitive) == 0 || port.compare(bare, Qt::CaseInsensitive) == 0;
#else
        return port == location;
#endif
    }
    const QRegularExpression expression(
        QRegularExpression::anchoredPattern(QRegularExpression::wildcardToRegularExpression(port)),
        portCase() == Qt::CaseInsensitive ? QRegularExpression::CaseInsensitiveOption
                                          : QRegularExpression::NoPatternOption);
    return expression.match(location).hasMatch();
}

QString StationSlot::text() const
{
    return name + QLatin1Char('=') + port;
}

QStringList StationSlot::watchedPatterns(const QStringList &portPatterns, const QVector<StationSlot> &jig,
                                         bool onlySlots)
{
    if (jig.isEmpty())
        return portPatterns;
    QStringList patterns = onlySlots ? QStringList() : portPatterns;
    for (const StationSlot &slot : jig) {
        if (!patterns.contains(slot.port))
            patterns << slot.port;
    }
    return patterns;
}
