#ifndef RECORDEXPORT_H
#define RECORDEXPORT_H

#include <QByteArray>
#include <QString>
#include <QVector>

#include "records/RecordedRun.h"

// Runs for another program: JSON Lines (one run a line, as the station writes it, with its
// "run_id") or CSV (RFC 4180: a header line, then one row a run with the database's columns and
// the steps as "step startMs+durationMs result" joined by "; ", then the job's name and digest,
// lines ending in CRLF).
class RecordExport
{
public:
    enum Format { JsonLines, Csv };

    static QByteArray contents(const QVector<RecordedRun> &runs, Format format);
    // The same a run at a time: what comes before the first run (CSV's header line), then each
    // run's line.
    static QByteArray header(Format format);
    static QByteArray line(const RecordedRun &run, Format format);
    // Writes the contents whole or not at all: a temporary file in path's folder renamed into
    // place, so that a failure leaves a file already there as it was. False with the reason.
    static bool write(const QString &path, const QByteArray &contents, QString *error);

    static bool parseFormat(const QString &text, Format *format);

private:
    static QString csvField(const QString &text);
};

#endif // RECORDEXPORT_H
