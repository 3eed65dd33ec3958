#include "app/RecordsCommand.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <algorithm>

#include "app/ConsoleOutput.h"
#include "records/RecordReader.h"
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
    return RecordReader::readJsonLines(record, runs, error);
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
        ConsoleOutput::writeOut(QString::fromUtf8(contents));
        return true;
    }
    return RecordExport::write(m_settings.outputPath, contents, error);
}

bool RecordsCommand::import(QString *error) const
{
    *error = QStringLiteral("import: this build keeps no database records");
    return false;
}
