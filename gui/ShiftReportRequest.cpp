#include "gui/ShiftReportRequest.h"

#include "base/OffThreadJob.h"
#include "records/RecordQuery.h"
#include "report/ShiftReportWriter.h"

ShiftReportRequest::ShiftReportRequest(QObject *parent)
    : QObject(parent)
{
}

ShiftReportRequest::~ShiftReportRequest()
{
    if (m_job)
        m_job->cancel();
}

void ShiftReportRequest::shiftStarted(const QDateTime &utc)
{
    m_shiftStart = utc;
}

bool ShiftReportRequest::isWriting() const
{
    return bool(m_job);
}

bool ShiftReportRequest::write(const QString &record, const QString &path, bool english)
{
    if (m_job)
        return false;
    RecordQuery query;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    query.since = m_shiftStart.isValid() ? m_shiftStart : now.addSecs(-12 * 3600);
    m_job = OffThreadJob::start(this, QStringLiteral("shift-report"), [this, record, query, english, path]() -> std::function<void()> {
        QString error;
        const bool ok = ShiftReportWriter::write(record, query, english, path, &error);
        return [this, ok, error, path, english]() {
            m_job.reset();
            const QString line = ok ? (english ? QStringLiteral("The shift's report is in \"%1\".").arg(path)
                                               : QStringLiteral("Отчёт за смену записан в \"%1\".").arg(path))
                                    : error;
            emit written(ok, line);
        };
    });
    return true;
}
