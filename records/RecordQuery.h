#ifndef RECORDQUERY_H
#define RECORDQUERY_H

#include <QDateTime>
#include <QString>
#include <QVector>

#include "records/RecordedRun.h"

// Which runs a question is about. Every criterion that is set must hold; times are the run's
// start: --since includes its moment, --until leaves its moment out, so that one day is
// "--since 2026-12-16 --until 2026-12-17" and consecutive periods never count a run twice.
class RecordQuery
{
public:
    qint64 boardSerial = -1;
    QString adapterSerial;
    QString portName; // the port's name or its system location
    QString result;
    QDateTime since; // invalid: from the first run
    QDateTime until; // invalid: to the last
    QString programPrefix; // lower-case hexadecimal
    QString series; // the board number's series (a database's)
    QString label; // the board's label as scanned

    bool matches(const RecordedRun &run) const;
    // The matching runs, newest first (of runs that started at the same moment, the one recorded
    // later first).
    QVector<RecordedRun> select(const QVector<RecordedRun> &runs) const;

    // A moment as the command line gives it: an ISO 8601 date (its midnight, UTC) or date and time
    // (UTC unless it carries a zone: Z or +hh:mm). False when the text is neither.
    static bool parseTime(const QString &text, QDateTime *time);
    // The results a run can have.
    static QStringList resultNames();
};

#endif // RECORDQUERY_H
