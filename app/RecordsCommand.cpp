#include "app/RecordsCommand.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <algorithm>

#include "console/ConsoleOutput.h"
#include "records/RecordReader.h"
#include "records/RecordStores.h"
#include "records/RecordTarget.h"
#include "records/RunTable.h"

RecordsCommand::RecordsCommand(const RecordsSettings &settings) : m_settings(settings)
{
}

int RecordsCommand::run()
{
    QString error;
    bool done = false;
    switch (m_settings.command) {
    case RecordsSettings::Find: done = find(&error); break;
    case RecordsSettings::Summary: done = summary(&error); break;
    case RecordsSettings::Export: done = exportRuns(&error); break;
    case RecordsSettings::Import: done = import(&error); break;
    }
    if (!done) {
        ConsoleOutput::writeError(QCoreApplication::applicationName() + QStringLiteral(": ")
                                  + error.simplified() + QLatin1Char('\n'));
        return 1;
    }
    return 0;
}

bool RecordsCommand::load(const QString &record, QVector<RecordedRun> *runs, QString *error) const
{
    return RecordReader::read(record, m_settings.query, runs, error);
}

bool RecordsCommand::find(QString *error) const
{
    QVector<RecordedRun> runs;
    if (!load(m_settings.record, &runs, error))
        return false;
    const QVector<RecordedRun> found = m_settings.query.select(runs);
    if (m_settings.json) {
        QByteArray lines;
        for (const RecordedRun &run : found)
            lines += QJsonDocument(run.toJson()).toJson(QJsonDocument::Compact) + '\n';
        ConsoleOutput::writeOut(QString::fromUtf8(lines));
    } else if (found.isEmpty()) {
        ConsoleOutput::writeOut(QStringLiteral("No run matches.\n"));
    } else {
        ConsoleOutput::writeOut(RunTable::text(found));
    }
    return true;
}

bool RecordsCommand::summary(QString *error) const
{
    QVector<RecordedRun> runs;
    if (!load(m_settings.record, &runs, error))
        return false;
    const RecordSummary summary(m_settings.query.select(runs), m_settings.grouping);
    if (m_settings.json) {
        QByteArray lines;
        for (const RecordSummary::Group &group : summary.groups())
            lines += QJsonDocument(RecordSummary::toJson(group)).toJson(QJsonDocument::Compact) + '\n';
        ConsoleOutput::writeOut(QString::fromUtf8(lines));
    } else {
        ConsoleOutput::writeOut(summary.table());
    }
    return true;
}

bool RecordsCommand::exportRuns(QString *error) const
{
    QVector<RecordedRun> runs;
    if (!load(m_settings.record, &runs, error))
        return false;
    // Oldest first, as a record runs.
    QVector<RecordedRun> selected = m_settings.query.select(runs);
    std::reverse(selected.begin(), selected.end());
    const QByteArray contents = RecordExport::contents(selected, m_settings.format);
    if (m_settings.outputPath.isEmpty()) {
        ConsoleOutput::writeOutBytes(contents);
        return true;
    }
    return RecordExport::write(m_settings.outputPath, contents, error);
}

bool RecordsCommand::import(QString *error) const
{
    RecordTarget target;
    RunMessage refusal;
    if (!target.parse(m_settings.record, &refusal)) {
        *error = refusal.text(true);
        return false;
    }
    if (!target.isDatabase()) {
        *error = QStringLiteral("import: --into %1 is not a database (sqlite:PATH, PATH.sqlite, PATH.db or postgresql://...)")
                     .arg(m_settings.record);
        return false;
    }
    // Every record is read before the database is touched: a file that is not a record adds
    // nothing. A database may be a source too (SQLite into PostgreSQL).
    QVector<QVector<RecordedRun>> files;
    for (const QString &path : m_settings.importFiles) {
        QVector<RecordedRun> runs;
        if (!RecordReader::read(path, RecordQuery(), &runs, error))
            return false;
        files.append(runs);
    }
    return RecordStores::importRuns(target, files, [this, &files](int i, int added) {
        // One arg call: a URL's %2F must not be taken for a place holder.
        ConsoleOutput::writeOut(QStringLiteral("%1: %2 runs, %3 added, %4 already there\n")
                                    .arg(m_settings.importFiles.at(i), QString::number(files.at(i).size()),
                                         QString::number(added), QString::number(files.at(i).size() - added)));
    }, error);
}
