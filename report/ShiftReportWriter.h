#ifndef SHIFTREPORTWRITER_H
#define SHIFTREPORTWRITER_H

#include <QString>

#include "records/RecordQuery.h"

// A shift's report from a record to a PDF file, the one call velkora-records report and a window
// make: the figures from the record's summary (a database computes them), the rest from its runs,
// drawn by ShiftReportPdf. It waits on the record's file or database: a window runs it off the
// thread that draws (OffThreadJob), on a thread of its own, with the QGuiApplication running.
class ShiftReportWriter
{
public:
    // record: any record velkora-records reads; query: the runs (a shift's --since and --until, a
    // job). False with the line to show.
    static bool write(const QString &record, const RecordQuery &query, bool english, const QString &path,
                      QString *error);
};

#endif // SHIFTREPORTWRITER_H
