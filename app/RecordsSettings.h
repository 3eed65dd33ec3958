#ifndef RECORDSSETTINGS_H
#define RECORDSSETTINGS_H

#include <QString>
#include <QStringList>

#include "records/RecordExport.h"
#include "records/RecordQuery.h"
#include "records/RecordSummary.h"
#include "web/ServeSettings.h"

// velkora-records' command line: the command, the record it reads (or for import, the files it
// reads and the database it fills), and the command's options.
struct RecordsSettings
{
    enum Command { Find, Summary, Export, Import, Series, Serve, Report };
    enum SummaryFormat { Text, Csv, Json };

    Command command = Find;
    QString record;          // find, summary, export, series: the record read; import: --into
    QStringList importFiles; // import: the JSON Lines files
    RecordQuery query;
    bool json = false;
    RecordSummary::Grouping grouping = RecordSummary::None;
    RecordExport::Format format = RecordExport::JsonLines;
    SummaryFormat summaryFormat = Text;
    QString outputPath; // export: empty for standard output; report: the PDF file
    bool english = false; // report: in English (Russian otherwise)
    // series: the one series shown (empty: every one); import: the series of numbered runs that
    // have none (empty: they keep none, their numbers count for "default").
    QString seriesName;
    // serve: where and how the page listens (its record is record).
    ServeSettings serve;
};

#endif // RECORDSSETTINGS_H
