#ifndef RUNTABLE_H
#define RUNTABLE_H

#include <QString>
#include <QStringList>
#include <QVector>

#include "records/RecordedRun.h"

// Runs as a table for a person: one line a run, in the order given, with a header line: the start
// (UTC, to the second), the station, the port, the adapter's serial number, the board's serial
// number, where some run has one its label and its operator, the result, the failing step, the
// program (the first 12 digits of its SHA-256, as --program takes them) and the run time. A field a
// run lacks shows as "-".
// Streamed: every run is measured first (the columns' widths), then each line is drawn alone.
class RunTable
{
public:
    RunTable();

    void measure(const RecordedRun &run);
    QString header() const;
    QString line(const RecordedRun &run) const;

    static QString text(const QVector<RecordedRun> &runs);

private:
    static QStringList cells(const RecordedRun &run);
    QString draw(const QStringList &row) const;

    QVector<int> m_widths;
    QVector<bool> m_shown; // the label's and operator's columns once a run has them
};

#endif // RUNTABLE_H
