#ifndef RECORDWRITES_H
#define RECORDWRITES_H

#include <QSet>
#include <QSqlDatabase>
#include <QString>

#include "base/RunMessage.h"
#include "records/RecordFailure.h"

class ProvisioningRow;
class RecordedRun;

// What the station and the tools write to the record database (RecordSchema's tables), the same
// SQL on SQLite and PostgreSQL but for a few words: a run with its steps, a serial number taken
// from its series, a series moved on. Each write is one transaction, committed before the call
// returns; on failure nothing of it is left, the reason is in one line and *failure tells by the
// failed statement's code how to handle it. Used on the connection's thread.
class RecordWrites
{
public:
    // Inserts a run with its steps (in their order). A run whose run_id is there already adds
    // nothing (*inserted false), unless its row is the one its number left (started): that row is
    // completed. Any other refusal is an error.
    static bool insertRun(QSqlDatabase &database, const RecordedRun &run, bool *inserted, RunMessage *reason,
                          RecordFailure *failure = nullptr);
    // Takes the next number of the series name. A missing series starts at first; numbers never go
    // below first. A first above an existing series' next moves the series on: the same transaction
    // adds a row to serial_series_moves (from that next to first, the started run's host and
    // run_id). *exhausted when every 32-bit number is given. With started (the run as it begins,
    // its run_id set), the same transaction inserts the run's row (result started, the number and
    // the series); asked again for the same run, the number it has already is given.
    // With list (and started): the list's first row left is given to the run in the same
    // transaction (*row); none left: nothing is taken, *exhausted, the list named in *reason.
    // With last (>= 0) the series' last number becomes last; a series past its last number gives
    // none (*exhausted, said in *reason), whoever asks.
    static bool takeSerialNumber(QSqlDatabase &database, const QString &name, quint32 first, quint32 *number,
                                 bool *exhausted, RunMessage *reason, const RecordedRun *started = nullptr,
                                 RecordFailure *failure = nullptr, const QString &list = QString(),
                                 ProvisioningRow *row = nullptr, qint64 last = -1);
    // Moves the series name on past the number past, never back (an import's runs, numbers the
    // numbers they bring). When those do not go on one after another from the series' next, the move
    // is recorded among its moves, as a station's is, with the run that brought past (brought).
    static bool advanceSeries(QSqlDatabase &database, const QString &name, qint64 past, RunMessage *reason,
                              const RecordedRun *brought = nullptr, const QSet<qint64> &numbers = QSet<qint64>());

    // PostgreSQL: whether the role holds the grants a station's writes need; false with one line
    // naming them. SQLite: true.
    static bool checkPrivileges(QSqlDatabase &database, RunMessage *reason);

    // PostgreSQL: a run stored (or started) is announced on this channel, the run_id as payload,
    // by NOTIFY in its transaction, so delivered at its commit only.
    static constexpr const char *RunsChannel = "velkora_runs";
};

#endif // RECORDWRITES_H
