#ifndef IMPORTSOURCE_H
#define IMPORTSOURCE_H

#include <QString>
#include <QStringList>
#include <QVector>

#include "records/RecordedRun.h"

// A record read for velkora-records import, taking only what a station could have written: a
// JSON Lines line that is UTF-8 text without a NUL character, whose run_id (when it has one) is a
// UUID, whose board number is a 32-bit word (0 to 4294967295), whose speed, baud and blocks are
// whole numbers of 32 bits, and whose steps are objects with a name, a result and whole numbers of
// milliseconds from 0 to MaxMs. A line that breaks one is refused, with its line number and the
// reason, and none of it is taken; a line that is not a run at all (not JSON, no start) refuses
// the whole record, as RecordReader does. A database's runs are held to the same numbers and texts.
// Any thread; one call at a time per object.
class ImportSource
{
public:
    static constexpr qint64 MaxMs = (qint64(1) << 53) - 1; // the largest whole number JSON carries exactly

    // The runs taken, in the record's order; refused: "RECORD line N: reason" (a database's:
    // "RECORD run ID: reason"), one a run. False with one line when the record cannot be read.
    static bool read(const QString &record, QVector<RecordedRun> *runs, QStringList *refused, QString *error);
    // Why a station's line breaks a rule, or empty.
    static QString lineFault(const QByteArray &line);
    // Why a run (from any record) holds what no station writes, or empty.
    static QString runFault(const RecordedRun &run);
};

#endif // IMPORTSOURCE_H
