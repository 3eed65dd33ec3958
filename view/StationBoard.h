#ifndef STATIONBOARD_H
#define STATIONBOARD_H

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QTimer>
#include <QVector>

#include "station/StationListener.h"
#include "station/StationSlot.h"
#include "view/LogLine.h"
#include "view/PortRow.h"

// The station as every front end shows it, one of the station's listeners: a row per place and the
// totals, never a history. The places: the job's slots, in their order, each row standing for its
// slot's port whatever board is on it, then the ports outside the slots (outsideSlots), in the
// order they appeared. Without slots each port takes a place when it first appears. While a
// station runs (stationStarted) or with slots, a place keeps its index: a port unplugged leaves its
// row empty (PortRow::isEmpty), with the last board's result and failure lines until the next run
// starts there; a new Start lets the empty places of ports outside the slots go. Otherwise (the
// ports watched before Start) a port's row goes with its port, unless its run is still going: then
// it stays, marked not present, until the run has ended.
//
// Rows come and go at once (rowsInserted, rowsRemoved); what changes in them and in the totals is
// told at most UpdatesPerSecond times a second: dataChanged for the rows that changed and the
// running ones (their time moves on), then updated(). A change after a quiet spell is told at
// once, the next ones at the next tick; a burst of events costs one update. The log's lines and
// the station's own lines are told as they come.
//
// Each port's location is a slot (a jig's slots keep their names): the board counts every slot's
// passed and failed runs since Start, and remembers its last result while the slot is empty, so
// that the next board's row shows it until its run starts.
class StationBoard : public QAbstractListModel, public StationListener
{
    Q_OBJECT
public:
    static constexpr int UpdatesPerSecond = 10;
    // A slot stands out with at least this many failures and more than twice the station's rate.
    static constexpr int StandOutFailures = 3;

    enum Role {
        LocationRole = Qt::UserRole + 1,
        NameRole,
        AdapterSerialRole,
        PresentRole,
        PhaseRole,       // int(PortRow::Phase)
        ResultRole,      // int(RunResult), once the run has ended
        BoardNumberRole, // -1: none
        PercentRole,
        ElapsedMsRole,
        RowRole,         // the whole PortRow
        SlotPassedRole,
        SlotFailedRole,
        StandsOutRole,   // the slot's failures stand out from the station's
    };
    enum class Stopping { No, NoNewBoards, Interrupting };

    explicit StationBoard(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QVector<PortRow> &rows() const;
    // The jig's slots, each a row at its index (0 to size - 1) from now on; the rows before them are
    // told removed and the rows inserted again, the ports present taking their slots. Empty: the
    // ports' own places.
    void setSlots(const QVector<StationSlot> &jig);
    const QVector<StationSlot> &jigSlots() const;
    // The row of a slot by its name; -1 for none.
    int slotIndex(const QString &name) const;
    // A line the station's front ends show above the boards until the next one (how long each board
    // takes, what would save time); empty: none.
    void setNotice(const RunMessage &notice);
    RunMessage notice() const;
    // Milliseconds since stationStarted() (or since the first run, for a station never started).
    qint64 elapsedMs() const;
    // nullptr when the port has no row; valid until the next event.
    const PortRow *row(const QString &location) const;

    // Since the station started.
    int passed() const;
    int failed() const;
    int ended() const;
    int running() const;
    // Runs ended per hour since stationStarted(), once a minute has gone by; -1 before.
    qint64 boardsPerHour() const;
    int recordsWaiting() const;
    Stopping stopping() const;
    // The station's last line of its own (empty: none since the start).
    RunMessage lastMessage() const;
    // Between stationStarted() and stationEnded().
    bool isStationActive() const;
    // Whether a slot's failures stand out from the station's: at least StandOutFailures, and a
    // failure rate more than twice the station's.
    static bool standsOut(int slotPassed, int slotFailed, int stationEnded, int stationFailed);

    // A window's station begins: the totals, the rate, the stopping and the station's line begin
    // again, and updates come every tick while it goes (the rate moves on); and ends.
    void stationStarted();
    void stationEnded();

    void portAppeared(const PortEntry &port) override;
    void portGone(const QString &location) override;
    // The row shows that its board waits for its number, until its run starts.
    void numberWaiting(const QString &location) override;
    // The row shows that its board waits for its label, and why a label scanned was refused.
    void labelWaiting(const QString &location) override;
    void labelRefused(const QString &location, const RunMessage &reason) override;
    void labelTaken(const QString &location, const QString &label) override;
    void runStarted(const QString &location, qint64 boardNumber) override;
    // A step's start, progress and end and the port's lines (a failure shows with runEnded).
    void runEvent(const QString &location, const RunEvent &event) override;
    // Counts the run.
    void runEnded(const QString &location, RunResult result, RunStep step, const QVector<RunMessage> &error,
                  qint64 elapsedMs) override;
    void recordsWaiting(int count) override;
    void stopping(bool interrupting) override;
    void message(const RunMessage &line) override;
    // What is pending is told now.
    void flush() override;

signals:
    void updated();
    // A line of the station's own, as it comes (the terminal prints it above the ports' lines).
    void stationMessage(const RunMessage &line);
    // A line of the log, as it comes.
    void logged(const LogLine &line);

private:
    void stepStarted(const QString &location, const RunEvent &event);
    void stepProgress(const QString &location, const RunEvent &event);
    void stepFinished(const QString &location, const RunEvent &event);
    void portMessage(const QString &location, const RunEvent &event);
    int indexOf(const QString &location) const;
    PortRow *find(const QString &location);
    PortRow &add(const QString &location, const QString &name);
    // The row a port appearing at location takes: its own, a free slot that matches it, or a new one.
    PortRow &place(const QString &location, const QString &name);
    // The key of the slot counts for a port's location: its row's location.
    QString keyOf(const QString &location) const;
    bool keepsPlaces(const PortRow &row) const;
    // The board is gone from the row: it stays, empty, with the last result and the failure's lines.
    void empty(PortRow &row);
    void remove(int index);
    void log(const QString &location, const RunMessage &text);
    // Something shown has changed; location: in that row.
    void changed(const QString &location = QString());
    void tell();
    void tick();
    // The slots' counts into their rows; a row whose counts or mark change is told.
    void countSlots();

    struct Slot {
        int passed = 0;
        int failed = 0;
        bool hasLast = false;
        RunResult last = RunResult::Failed;
    };

    QVector<PortRow> m_rows;
    QVector<StationSlot> m_jig;
    QHash<QString, QString> m_bound; // a port's location -> its pattern slot's row location
    RunMessage m_notice;
    QHash<QString, Slot> m_slots; // by location
    QSet<QString> m_changedRows;
    bool m_pending = false;
    QTimer m_tick;

    int m_passed = 0;
    int m_failed = 0;
    int m_waiting = 0;
    Stopping m_stopping = Stopping::No;
    RunMessage m_message;
    bool m_active = false;
    QElapsedTimer m_since;
};

#endif // STATIONBOARD_H
