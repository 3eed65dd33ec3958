#ifndef SHIFTREPORTPDF_H
#define SHIFTREPORTPDF_H

#include <QString>

#include "records/ShiftReport.h"

class QPainter;
class QRectF;

// A shift's report drawn on A4 pages with QPdfWriter and QPainter, in English or Russian: the
// period, the jobs and operators, the figures (the summary's), the boards passed per hour as a
// plot, the failures by step as bars, most first, the slots that failed and those that stand out,
// and the failed runs with their labels and reasons (as many as the second page holds). Needs a
// QGuiApplication (its fonts). Used on the thread that owns that application.
class ShiftReportPdf
{
public:
    ShiftReportPdf(const ShiftReport &report, bool english);

    // Writes the PDF to path through a temporary file renamed into place: whole or not at all.
    // False with "cannot write PATH: reason".
    bool write(const QString &path, QString *error) const;

    // A fraction as the report and velkora-records summary print it: "87.5%", "-" for none.
    static QString percentText(double fraction);

private:
    QString tr(const char *english, const char *russian) const;
    void drawFirstPage(QPainter &painter, const QRectF &page) const;
    void drawSecondPage(QPainter &painter, const QRectF &page) const;
    qreal drawHeading(QPainter &painter, qreal x, qreal y, const QString &text) const;
    qreal drawPerHour(QPainter &painter, const QRectF &area) const;
    qreal drawFailures(QPainter &painter, const QRectF &area) const;

    const ShiftReport &m_report;
    bool m_english;
};

#endif // SHIFTREPORTPDF_H
