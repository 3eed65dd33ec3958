/*
 * Builds a shift's report in two passes over the record, the summary and then the runs oldest
 * first, and draws it only if both succeed.
 */
#include "report/ShiftReportWriter.h"

#include "records/RecordReader.h"
#include "records/ShiftReport.h"
#include "report/ShiftReportPdf.h"

bool ShiftReportWriter::write(const QString &record, const RecordQuery &query, bool english, const QString &path,
                              QString *error)
{
    // The figures are summary's own; the rest is read from the runs.
    QVector<RecordSummary::Group> groups;
    if (!RecordReader::summarize(record, query, RecordSummary::None, &groups, error))
        return false;
    ShiftReport shift(groups.last());
    const RecordReader::Visit add = [&shift](const RecordedRun &run) {
        shift.add(run);
        return true;
    };
    if (!RecordReader::forEach(record, query, RecordReader::Order::OldestFirst, add, error))
        return false;
    // ShiftReportPdf keeps a reference to shift, which lives until this call returns.
    return ShiftReportPdf(shift, english).write(path, error);
}
