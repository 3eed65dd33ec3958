#ifndef RECORDSCOMMAND_H
#define RECORDSCOMMAND_H

#include <QString>
#include <QVector>

#include "app/RecordsSettings.h"
#include "records/RecordedRun.h"

class RecordTarget;

// Does what velkora-records' command line asks: reads the record, answers on standard output, and
// reports a failure in one line on standard error.
class RecordsCommand
{
public:
    explicit RecordsCommand(const RecordsSettings &settings);

    // The process's exit code: 0 done, 1 failed (the line is printed).
    int run();

private:
    bool find(QString *error) const;
    bool summary(QString *error) const;
    bool exportRuns(QString *error) const;
    bool import(QString *error) const;
    bool series(QString *error) const;
    bool serve(QString *error) const;
    bool report(QString *error) const;
    // The record the command writes or asks, which must be a database; what: the refusal's start.
    bool databaseTarget(const QString &what, RecordTarget *target, QString *error) const;

    // Output goes out in pieces of about this many characters.
    static constexpr int OutputChunk = 64 * 1024;

    RecordsSettings m_settings;
};

#endif // RECORDSCOMMAND_H
