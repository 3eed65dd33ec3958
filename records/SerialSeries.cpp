/*
 * Formats a series as a heading line and one indented line for each move, in the order the moves
 * are held.
 */
#include "records/SerialSeries.h"

#include <QStringList>

#include "records/RecordedRun.h"

QString SerialSeries::text() const
{
    // Both texts go into one arg() call, which fills the places in a single pass, so a series name
    // containing "%2" is left as it is.
    QString text = QStringLiteral("%1: next %2\n").arg(name, QString::number(next));
    for (const Move &move : moves) {
        QStringList who;
        if (!move.stationHost.isEmpty())
            who << QStringLiteral("station ") + move.stationHost;
        if (!move.runId.isEmpty())
            who << QStringLiteral("run ") + move.runId;
        // The first number that caused the move is the value moved to, hence %3 twice: "moved from
        // 5003 to 9000 by a first number of 9000". The brackets are left out when neither station
        // nor run is known.
        text += QStringLiteral("  %1 moved from %2 to %3 by a first number of %3%4\n")
                    .arg(RecordedRun::timeText(move.movedAt), QString::number(move.fromNext), QString::number(move.toNext),
                         who.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(who.join(QStringLiteral(", "))));
    }
    return text;
}
