#ifndef LOGLINE_H
#define LOGLINE_H

#include <QString>

#include "base/RunMessage.h"

// One line of the station's log, as the terminal writes it into a log file and the window's log
// pane shows it: a port's event with its time and the port's name, the station's totals with their
// time, or a line of the station's own, bare. Its text is kept in both languages.
struct LogLine
{
    enum class Kind { Port, Totals, Station };

    Kind kind = Kind::Station;
    qint64 atMs = 0; // when, in milliseconds since the epoch (Port and Totals)
    QString port;    // the port's name (Port)
    RunMessage message;

    static LogLine ofPort(const QString &port, const RunMessage &message);
    static LogLine ofTotals(const RunMessage &message);
    static LogLine ofStation(const RunMessage &message);

    // The line as written, without its line feed: "2025-03-04 05:06:07.089 PORT TEXT" in local time.
    QString text(bool english) const;
};

#endif // LOGLINE_H
