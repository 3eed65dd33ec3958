#ifndef STATIONSLOT_H
#define STATIONSLOT_H

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>

#include "base/RunMessage.h"

// A place on the jig: the name the operator reads ("1", "A3") and the port it stands for, which
// stays with the socket whatever board or adapter is plugged: on Linux a /dev/serial/by-path link
// (or the by-id link of a board that brings its own adapter), on Windows the port's name or
// location as the system gives it. The port may be a pattern (wildcards * ? [...]): a port it
// matches goes to the first such slot, in the list's order, that holds no port now. A value, read
// on any thread.
struct StationSlot
{
    QString name;
    QString port; // absolute on POSIX, as given on Windows

    // "NAME=PORT" as --slot gives it. False, with the reason, for a text without a name or a port.
    static bool parse(const QString &text, StationSlot *slot, RunMessage *refusal);
    // The list's own refusal: two slots of one name or of one port; empty when it is taken.
    static RunMessage check(const QVector<StationSlot> &jig);

    bool isPattern() const;
    // Whether the port at location (the system's location, or the path the scanner matched) stands
    // in this slot.
    bool matches(const QString &location) const;
    // "NAME=PORT", as --slot and a job write it.
    QString text() const;

    // The ports the station watches: the --ports patterns and the slots' ports; only the slots'
    // with onlySlots, or when no --ports pattern is given (every port outside them would then be
    // one of the system's, which a jig of slots leaves alone).
    static QStringList watchedPatterns(const QStringList &portPatterns, const QVector<StationSlot> &jig,
                                       bool onlySlots);
};

Q_DECLARE_METATYPE(StationSlot)

#endif // STATIONSLOT_H
