#ifndef SHIFTREPORTREQUEST_H
#define SHIFTREPORTREQUEST_H

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>

class OffThreadJob;

// Station > Shift report: the report of the shift since its Start (the last twelve hours when no
// station was started), written to a PDF file on a thread of its own, since it reads the record,
// and answered on the window's thread. Owned by the window's thread.
class ShiftReportRequest : public QObject
{
    Q_OBJECT

public:
    explicit ShiftReportRequest(QObject *parent = nullptr);
    ~ShiftReportRequest() override;

    // A shift began (Start answered with a running station).
    void shiftStarted(const QDateTime &utc);
    // The shift's runs from record to path; false while one is being written.
    bool write(const QString &record, const QString &path, bool english);
    bool isWriting() const;

signals:
    // The line to show: where the report is, or why there is none.
    void written(bool ok, const QString &line);

private:
    QDateTime m_shiftStart;
    std::shared_ptr<OffThreadJob> m_job;
};

#endif // SHIFTREPORTREQUEST_H
