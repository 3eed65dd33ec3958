/*
 * Makes log lines and writes them out: port and totals lines take the current time when they are
 * made, while text() builds the wording at each call, so one stored line can be read in either
 * language.
 */
#include "view/LogLine.h"

#include <QDateTime>

LogLine LogLine::ofPort(const QString &port, const RunMessage &message)
{
    LogLine line;
    line.kind = Kind::Port;
    line.atMs = QDateTime::currentMSecsSinceEpoch();
    line.port = port;
    line.message = message;
    return line;
}

LogLine LogLine::ofTotals(const RunMessage &message)
{
    LogLine line;
    line.kind = Kind::Totals;
    line.atMs = QDateTime::currentMSecsSinceEpoch();
    line.message = message;
    return line;
}

LogLine LogLine::ofStation(const RunMessage &message)
{
    LogLine line;
    line.kind = Kind::Station;
    // atMs stays 0 here; text() returns a Station line before it would read the time.
    line.message = message;
    return line;
}

QString LogLine::text(bool english) const
{
    if (kind == Kind::Station)
        return message.text(english);
    QString text = QDateTime::fromMSecsSinceEpoch(atMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
        + QLatin1Char(' ');
    if (kind == Kind::Port)
        text += port + QLatin1Char(' ');
    return text + message.text(english);
}
