#ifndef SERIALSERIES_H
#define SERIALSERIES_H

#include <QDateTime>
#include <QString>
#include <QVector>

// A serial number series of a record database as velkora-records shows it: its next number, and
// each time a station's first number moved it on past that next (a first typed too high moves
// every station of the series with it).
class SerialSeries
{
public:
    struct Move
    {
        QDateTime movedAt; // UTC
        qint64 fromNext = 0;
        qint64 toNext = 0;
        QString stationHost; // empty when not known
        QString runId;
    };

    QString name;
    qint64 next = 0;
    QVector<Move> moves; // oldest first

    // "default: next 5003", then a line a move, indented, each ending in a line feed.
    QString text() const;
};

#endif // SERIALSERIES_H
