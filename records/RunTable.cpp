#include "records/RunTable.h"

#include <QStringList>

namespace {

QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

} // namespace

QString RunTable::text(const QVector<RecordedRun> &runs)
{
    QVector<QStringList> rows;
    rows.append({QStringLiteral("started"), QStringLiteral("station"), QStringLiteral("port"), QStringLiteral("adapter"),
                 QStringLiteral("board"), QStringLiteral("result"), QStringLiteral("step"), QStringLiteral("program"),
                 QStringLiteral("time")});
    for (const RecordedRun &run : runs) {
        rows.append({run.startedAt.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")), orDash(run.host),
                     orDash(run.portName), orDash(run.adapterSerial),
                     run.boardSerial >= 0 ? QString::number(run.boardSerial) : QStringLiteral("-"), run.result,
                     run.passed() ? QStringLiteral("-") : orDash(run.failureStep),
                     orDash(run.programSha256.left(12).toLower()),
                     run.unfinished() ? QStringLiteral("-")
                                      : QString::number(double(run.durationMs()) / 1000.0, 'f', 1) + QStringLiteral(" s")});
    }
    QVector<int> widths(rows.first().size(), 0);
    for (const QStringList &row : rows) {
        for (int i = 0; i < row.size(); ++i)
            widths[i] = qMax(widths[i], row.at(i).size());
    }
    QString text;
    for (const QStringList &row : rows) {
        QStringList cells;
        for (int i = 0; i < row.size() - 1; ++i)
            cells << row.at(i).leftJustified(widths[i]);
        cells << row.last().rightJustified(widths.last());
        text += cells.join(QStringLiteral("  ")) + QLatin1Char('\n');
    }
    return text;
}
