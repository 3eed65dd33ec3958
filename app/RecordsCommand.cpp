/*
 * Carries out one parsed command and turns its outcome into the exit code. run() picks the method
 * for settings.command; each method returns true when done, or false with the reason in *error,
 * and run() alone prints that reason. find, summary and exportRuns put the query to RecordReader
 * and write the answer through ConsoleOutput, while import and series first go through
 * databaseTarget(). Whether serve and report do their work or only refuse is settled at build time
 * by VELKORA_WEB and VELKORA_REPORT.
 */
#include "app/RecordsCommand.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <memory>

#include "console/ConsoleOutput.h"
#include "records/ImportSource.h"
#include "records/RecordExportFile.h"
#include "records/RecordReader.h"
#include "records/RecordStores.h"
#include "records/RecordSummaryJson.h"
#include "records/RecordTarget.h"
#include "records/RunTable.h"
#include "system/StopRequests.h"
#ifdef VELKORA_WEB
#include "web/WebServer.h"
#endif
#ifdef VELKORA_REPORT
#include "report/ShiftReportWriter.h"
#endif

RecordsCommand::RecordsCommand(const RecordsSettings &settings) : m_settings(settings)
{
}

int RecordsCommand::run()
{
    QString error;
    // Starts as false, so a command value without a case here ends with exit code 1 instead of
    // passing for done.
    bool done = false;
    switch (m_settings.command) {
    case RecordsSettings::Find: done = find(&error); break;
    case RecordsSettings::Summary: done = summary(&error); break;
    case RecordsSettings::Export: done = exportRuns(&error); break;
    case RecordsSettings::Import: done = import(&error); break;
    case RecordsSettings::Series: done = series(&error); break;
    case RecordsSettings::Serve: done = serve(&error); break;
    case RecordsSettings::Report: done = report(&error); break;
    }
    if (!done) {
        // simplified() turns line breaks and runs of blanks into single spaces, which keeps the
        // report on one line whatever text a method passed up.
        ConsoleOutput::writeError(QCoreApplication::applicationName() + QStringLiteral(": ")
                                  + error.simplified() + QLatin1Char('\n'));
        return 1;
    }
    return 0;
}

bool RecordsCommand::find(QString *error) const
{
    // Lines go out as the record gives them, a few at a time.
    QString pending;
    // flush(OutputChunk) writes only once 65536 characters have gathered; flush(0) writes whatever
    // is left. It is called after a whole run has been added, so a run's text is not split between
    // two writes.
    const auto flush = [&pending](int atLeast) {
        if (pending.size() >= atLeast) {
            ConsoleOutput::writeOut(pending);
            pending.clear();
        }
    };
    RunTable table;
    bool any = false;
    const RecordReader::Visit measure = [&table](const RecordedRun &run) { table.measure(run); return true; };
    const RecordReader::Visit print = [&](const RecordedRun &run) {
        if (m_settings.json) {
            // toLine() gives UTF-8 bytes without the line end this output needs; pending is text,
            // so the bytes are decoded before they are added.
            pending += QString::fromUtf8(run.toLine()) + QLatin1Char('\n');
        } else {
            // The header waits for the first run, so a search without a match prints only the "No
            // run matches." line and no empty table.
            if (!any)
                pending += table.header();
            pending += table.line(run);
        }
        any = true;
        flush(OutputChunk);
        return true;
    };
    // A board's runs read as its history, the first first.
    const RecordReader::Order order = m_settings.query.label.isEmpty() ? RecordReader::Order::NewestFirst
                                                                       : RecordReader::Order::OldestFirst;
    // measure goes along only for the text table; JSON lines need no table, so an empty Visit is
    // passed instead. On failure the text still in pending is not written, while chunks already
    // sent stay on standard output.
    if (!RecordReader::forEach(m_settings.record, m_settings.query, order, print, error,
                               m_settings.json ? RecordReader::Visit() : measure))
        return false;
    // With JSON an empty answer is no output at all, so a program reading the lines meets no stray
    // text. Either way finding nothing counts as done, exit code 0.
    if (!any && !m_settings.json)
        pending += QStringLiteral("No run matches.\n");
    flush(0);
    return true;
}

bool RecordsCommand::summary(QString *error) const
{
    QVector<RecordSummary::Group> groups;
    if (!RecordReader::summarize(m_settings.record, m_settings.query, m_settings.grouping, &groups, error))
        return false;
    const RecordSummary summary(m_settings.grouping, groups);
    // The json flag comes before summaryFormat, which is then not looked at: it gives one compact
    // object per group and line, while the Json format below gives one indented document for the
    // whole summary.
    if (m_settings.json) {
        // Compact JSON carries no line end of its own, so one is added after each group; the
        // indented form below already ends with one.
        QByteArray lines;
        for (const RecordSummary::Group &group : summary.groups())
            lines += QJsonDocument(RecordSummaryJson::groupJson(group)).toJson(QJsonDocument::Compact) + '\n';
        ConsoleOutput::writeOut(QString::fromUtf8(lines));
        return true;
    }
    switch (m_settings.summaryFormat) {
    case RecordsSettings::Text: ConsoleOutput::writeOut(summary.table()); break;
    case RecordsSettings::Csv: ConsoleOutput::writeOutBytes(summary.csv().toUtf8()); break;
    case RecordsSettings::Json:
        ConsoleOutput::writeOutBytes(QJsonDocument(RecordSummaryJson::toJson(summary)).toJson(QJsonDocument::Indented));
        break;
    }
    return true;
}

bool RecordsCommand::exportRuns(QString *error) const
{
    // Oldest first, as a record runs; to the file (kept only when whole) or standard output as
    // the runs come.
    // The file is opened with the first bytes: a record that cannot be read is reported first.
    std::unique_ptr<RecordExportFile> file;
    // Pending begins with the format's header, so an export without a matching run still reaches
    // flush(0), which opens the file and writes what the header gave.
    QByteArray pending = RecordExport::header(m_settings.format);
    // Remembers a failed open or write: from then on flush() returns false at once and leaves the
    // file and *error as they are.
    bool written = true;
    const auto flush = [&](int atLeast) {
        if (pending.size() < atLeast || !written)
            return written;
        if (!m_settings.outputPath.isEmpty() && !file) {
            file.reset(new RecordExportFile(m_settings.outputPath));
            written = file->open(error);
        }
        // The check of written keeps write() from being called on a file whose open() has just
        // failed.
        if (file)
            written = written && file->write(pending, error);
        else
            ConsoleOutput::writeOutBytes(pending);
        pending.clear();
        return written;
    };
    // The visit hands flush()'s result back to forEach, so a failed write reaches the reader as
    // false.
    const RecordReader::Visit add = [&](const RecordedRun &run) {
        pending += RecordExport::line(run, m_settings.format);
        return flush(OutputChunk);
    };
    // The order matters: flush(0) writes the tail only after the whole record was read and no
    // earlier write failed.
    if (!RecordReader::forEach(m_settings.record, m_settings.query, RecordReader::Order::OldestFirst, add, error)
        || !written || !flush(0))
        return false;
    // Reached only when every byte was written. The returns above destroy the file object without
    // commit(); standard output has no file and nothing to commit.
    return !file || file->commit(error);
}

bool RecordsCommand::databaseTarget(const QString &what, RecordTarget *target, QString *error) const
{
    RunMessage refusal;
    if (!target->parse(m_settings.record, &refusal)) {
        *error = refusal.text(true);
        return false;
    }
    // Both texts go into one arg() call, so a percent sign in the record's name is not taken for a
    // place holder. With "import: --into" and runs.jsonl the line begins "import: --into
    // runs.jsonl is not a database".
    if (!target->isDatabase()) {
        *error = QStringLiteral("%1 %2 is not a database (sqlite:PATH, PATH.sqlite, PATH.db or postgresql://...)")
                     .arg(what, m_settings.record);
        return false;
    }
    return true;
}

bool RecordsCommand::import(QString *error) const
{
    RecordTarget target;
    if (!databaseTarget(QStringLiteral("import: --into"), &target, error))
        return false;
    // Every record is read before the database is touched: a file that is not a record adds
    // nothing. A database may be a source too (SQLite into PostgreSQL).
    QVector<QVector<RecordedRun>> files;
    // Runs parallel to files and m_settings.importFiles: index i means the same source in all
    // three, so the two appends at the loop's end belong together.
    QVector<int> refusedCounts;
    for (const QString &path : m_settings.importFiles) {
        QVector<RecordedRun> runs;
        QStringList refused;
        if (!ImportSource::read(path, &runs, &refused, error))
            return false;
        // A line no station could have written is told, and none of it is stored.
        for (const QString &line : qAsConst(refused))
            ConsoleOutput::writeError(QCoreApplication::applicationName() + QStringLiteral(": ") + line + QLatin1Char('\n'));
        files.append(runs);
        refusedCounts.append(refused.size());
    }
    // The callback reports one source: with 10 runs read and 7 added it prints 3 already there.
    const bool imported = RecordStores::importRuns(target, files, m_settings.seriesName, [this, &files, &refusedCounts](int i, int added) {
        // One arg call: a URL's %2F must not be taken for a place holder.
        ConsoleOutput::writeOut(QStringLiteral("%1: %2 runs, %3 added, %4 already there\n")
                                    .arg(m_settings.importFiles.at(i), QString::number(files.at(i).size()),
                                         QString::number(added), QString::number(files.at(i).size() - added)));
        if (refusedCounts.at(i) > 0)
            ConsoleOutput::writeOut(QStringLiteral("%1: %2 refused\n").arg(m_settings.importFiles.at(i), QString::number(refusedCounts.at(i))));
    }, error);
    if (!imported)
        return false;
    int refused = 0;
    for (const int count : qAsConst(refusedCounts))
        refused += count;
    // Refused lines make the command fail even though the other runs are stored by now. Two files
    // with 2 and 0 refused lines end with "import: 2 refused" and exit code 1.
    if (refused > 0) {
        *error = QStringLiteral("import: %1 refused").arg(refused);
        return false;
    }
    return true;
}

bool RecordsCommand::series(QString *error) const
{
    // A JSON Lines record's numbers are its FILE.serial's, a file of one number and no series.
    RecordTarget target;
    if (!databaseTarget(QStringLiteral("series:"), &target, error))
        return false;
    QVector<SerialSeries> found;
    if (!RecordStores::readSeries(target, m_settings.seriesName, &found, error))
        return false;
    // The entries are joined without a separator, so each entry's text() has to bring its own line
    // end.
    QString text;
    for (const SerialSeries &entry : qAsConst(found))
        text += entry.text();
    ConsoleOutput::writeOut(found.isEmpty() ? QStringLiteral("No series matches.\n") : text);
    return true;
}

bool RecordsCommand::serve(QString *error) const
{
#ifdef VELKORA_WEB
    WebServer server(m_settings.serve);
    if (!server.start(error))
        return false;
    ConsoleOutput::writeOut(QStringLiteral("serving %1 on %2\n").arg(m_settings.record, server.url()));
    // Until Ctrl+C or SIGTERM; the server works on its own threads.
    StopRequests stop;
    // Both signals lead to quit(), which ends the exec() below. exec()'s own result is not used,
    // so a requested stop counts as done, and server.stop() runs before the server object is
    // destroyed.
    stop.install();
    QObject::connect(&stop, &StopRequests::stopRequested, qApp, &QCoreApplication::quit);
    QObject::connect(&stop, &StopRequests::interruptRequested, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    server.stop();
    return true;
#else
    *error = QStringLiteral("serve: this build has no web server (cpp-httplib was not found)");
    return false;
#endif
}

// The command is known in every build; without the PDF writer it fails here with a message, so
// run() returns 1.
bool RecordsCommand::report(QString *error) const
{
#ifdef VELKORA_REPORT
    return ShiftReportWriter::write(m_settings.record, m_settings.query, m_settings.english, m_settings.outputPath, error);
#else
    *error = QStringLiteral("report: this build has no PDF writer (Qt Gui)");
    return false;
#endif
}
