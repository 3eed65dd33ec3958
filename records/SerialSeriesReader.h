#ifndef SERIALSERIESREADER_H
#define SERIALSERIESREADER_H

#include <QSqlDatabase>
#include <QString>
#include <QVector>

#include "records/SerialSeries.h"

// Reads a record database's serial number series (serial_series) with their moves
// (serial_series_moves), as the record is: a record older than the moves' table gives its series
// without moves.
class SerialSeriesReader
{
public:
    // Every series, or only the one named when name is not empty, by name; each one's moves oldest
    // first. False with the database's reason.
    static bool read(QSqlDatabase &database, const QString &name, QVector<SerialSeries> *series, QString *error);
};

#endif // SERIALSERIESREADER_H
