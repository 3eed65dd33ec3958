#ifndef LINELIMIT_H
#define LINELIMIT_H

#include <QString>
#include <QtGlobal>

#include <optional>

#include "base/RunMessage.h"

// The line's production limit: the last serial number any station of the line gives (--serial
// ADDRESS:FIRST-LAST, the job's serial "last", or the end of an address block). Numbers come from
// the series one at a time, committed before they are given, so a number past the last reaches no
// board at any station. Owned by the main thread (the station's).
struct StationSettings;

class LineLimit
{
public:
    // The settings' last number: --serial's LAST, or the end of an address block, the lower.
    static std::optional<quint32> lastOf(const StationSettings &settings);

    LineLimit() = default;
    LineLimit(std::optional<quint32> last, const QString &series);

    bool isSet() const;
    // Whether a board may get number; else *line says the series is used up (and no new board starts).
    bool allows(quint32 number, RunMessage *line) const;
    // The line telling how many boards remain when the series gives next, when that count changed
    // since the last call; empty otherwise.
    RunMessage remaining(qint64 next);

private:
    std::optional<quint32> m_last;
    QString m_series;
    qint64 m_told = -1;
};

#endif // LINELIMIT_H
