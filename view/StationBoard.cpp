/*
 * Keeps one row per jig slot or port and turns port, label and run events into row changes, log
 * lines and model signals. An event names a port by its location; keyOf() maps that through
 * m_bound to the row's own location, which differs where a pattern slot holds the port. Counts and
 * last results live in m_slots under the same key, apart from the rows, so they outlast a removed
 * row. Insertions, removals and log lines are signalled at once, while other changes gather in
 * m_changedRows and m_pending until tell() sends them, paced by m_tick.
 */
#include "view/StationBoard.h"

#include "view/StationTexts.h"

namespace {

// A line with no text is not logged.
bool blank(const RunMessage &line)
{
    // The English text stands for both languages in this test.
    return line.isEmpty() || line.text(true).isEmpty();
}

} // namespace

StationBoard::StationBoard(QObject *parent)
    : QAbstractListModel(parent)
{
    // Registered at run time too, so that a PortRow can also travel through queued connections.
    qRegisterMetaType<PortRow>();
    // Single shot, started at each update: while it runs, changes wait for its tick.
    m_tick.setSingleShot(true);
    // Qt's default coarse timer may be off by about 5 per cent of the interval.
    m_tick.setTimerType(Qt::PreciseTimer);
    m_tick.setInterval(1000 / UpdatesPerSecond);
    connect(&m_tick, &QTimer::timeout, this, &StationBoard::tick);
}

int StationBoard::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant StationBoard::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const PortRow &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole: return row.name;
    case LocationRole: return row.location;
    case AdapterSerialRole: return row.adapterSerial;
    case PresentRole: return row.present;
    case PhaseRole: return int(row.phase);
    case ResultRole: return int(row.result);
    case BoardNumberRole: return row.boardNumber;
    case PercentRole: return row.percent;
    // Computed at each call, so a running row gives a new value without any field having changed;
    // tell() therefore reports running rows every time.
    case ElapsedMsRole: return row.elapsedMs();
    case RowRole: return QVariant::fromValue(row);
    case SlotPassedRole: return row.slotPassed;
    case SlotFailedRole: return row.slotFailed;
    case StandsOutRole: return row.standsOut;
    default: return QVariant();
    }
}

QHash<int, QByteArray> StationBoard::roleNames() const
{
    return {
        {Qt::DisplayRole, "display"},
        {LocationRole, "location"},
        {NameRole, "name"},
        {AdapterSerialRole, "adapterSerial"},
        {PresentRole, "present"},
        {PhaseRole, "phase"},
        {ResultRole, "result"},
        {BoardNumberRole, "boardNumber"},
        {PercentRole, "percent"},
        {ElapsedMsRole, "elapsedMs"},
        {RowRole, "row"},
        {SlotPassedRole, "slotPassed"},
        {SlotFailedRole, "slotFailed"},
        {StandsOutRole, "standsOut"},
    };
}

const QVector<PortRow> &StationBoard::rows() const
{
    return m_rows;
}

// Rebuilds the whole list for a new jig: one empty row per slot in jig order, then the ports that
// found no slot. place() relies on this order, as it uses one index for both m_jig and m_rows. A
// jig with the same names and ports in the same order leaves the rows untouched.
void StationBoard::setSlots(const QVector<StationSlot> &jig)
{
    bool same = jig.size() == m_jig.size();
    for (int i = 0; same && i < jig.size(); ++i)
        same = jig.at(i).name == m_jig.at(i).name && jig.at(i).port == m_jig.at(i).port;
    if (same)
        return;
    // The ports on the board now, to take their places again.
    QVector<PortRow> before = m_rows;
    if (!m_rows.isEmpty()) {
        beginRemoveRows(QModelIndex(), 0, m_rows.size() - 1);
        m_rows.clear();
        endRemoveRows();
    }
    m_jig = jig;
    // Bindings and pending changes are keyed by the old rows' locations, so they go with them; the
    // bindings still needed are made again below.
    m_bound.clear();
    m_changedRows.clear();
    QVector<PortRow> rows;
    for (const StationSlot &slot : m_jig) {
        PortRow row;
        row.location = slot.port;
        row.name = slot.name;
        row.slotName = slot.name;
        row.present = false;
        rows << row;
    }
    // Empty places are dropped, but an unplugged port whose run goes on is carried over, as its
    // runEnded() is still to come.
    for (PortRow &old : before) {
        if (!old.present && !old.isRunning())
            continue;
        // A pattern slot's location is the slot's pattern, so the real port has to come from port.
        const QString location = old.port.isEmpty() ? old.location : old.port;
        int taken = -1;
        for (int i = 0; i < m_jig.size() && taken < 0; ++i) {
            // The new slot rows start with an empty port, so a filled one marks a slot already
            // taken; the first free match in jig order wins.
            if (m_jig.at(i).matches(location) && rows.at(i).port.isEmpty())
                taken = i;
        }
        old.port = location;
        if (taken < 0) {
            old.location = location;
            old.slotName.clear();
            old.outsideSlots = !m_jig.isEmpty();
            old.name = old.name == old.slotName || old.name.isEmpty() ? location : old.name;
            rows << old;
            continue;
        }
        PortRow &row = rows[taken];
        // The slot's key and name are saved first because the next assignment overwrites the whole
        // row with the port's state.
        const QString key = row.location;
        const QString name = row.name;
        row = old;
        row.location = key;
        row.name = name;
        row.slotName = name;
        row.outsideSlots = false;
        // Only a port whose name differs from the slot's key needs a binding; keyOf() returns any
        // other location unchanged.
        if (key != location)
            m_bound.insert(location, key);
    }
    if (!rows.isEmpty()) {
        beginInsertRows(QModelIndex(), 0, rows.size() - 1);
        m_rows = rows;
        endInsertRows();
    }
    // The moved rows still carry the counts of their old places; this reads them again under their
    // new locations.
    countSlots();
    changed();
}

const QVector<StationSlot> &StationBoard::jigSlots() const
{
    return m_jig;
}

int StationBoard::slotIndex(const QString &name) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        // Rows outside the slots have an empty slotName and are passed over, so an empty name
        // finds nothing.
        if (!m_rows.at(i).slotName.isEmpty() && m_rows.at(i).slotName == name)
            return i;
    }
    return -1;
}

void StationBoard::setNotice(const RunMessage &notice)
{
    m_notice = notice;
    changed();
}

RunMessage StationBoard::notice() const
{
    return m_notice;
}

qint64 StationBoard::elapsedMs() const
{
    return m_since.isValid() ? m_since.elapsed() : 0;
}

// The pointer leads into m_rows and holds only until a row is added or removed or the slots are
// set again.
const PortRow *StationBoard::row(const QString &location) const
{
    const int index = indexOf(location);
    return index >= 0 ? &m_rows.at(index) : nullptr;
}

int StationBoard::passed() const
{
    return m_passed;
}

int StationBoard::failed() const
{
    return m_failed;
}

int StationBoard::ended() const
{
    return m_passed + m_failed;
}

int StationBoard::running() const
{
    int count = 0;
    for (const PortRow &row : m_rows)
        count += row.isRunning() ? 1 : 0;
    return count;
}

qint64 StationBoard::boardsPerHour() const
{
    // Before a minute has gone by the figure means little.
    const qint64 ms = m_since.isValid() ? m_since.elapsed() : 0;
    // With 30 runs ended after 1,800,000 ms this gives 30 x 3,600,000 / 1,800,000 = 60; -1 means
    // there is no figure yet. Failed boards count too.
    return ms >= 60000 ? qRound64(ended() * 3600000.0 / ms) : -1;
}

int StationBoard::recordsWaiting() const
{
    return m_waiting;
}

StationBoard::Stopping StationBoard::stopping() const
{
    return m_stopping;
}

RunMessage StationBoard::lastMessage() const
{
    return m_message;
}

bool StationBoard::isStationActive() const
{
    return m_active;
}

// A slot stands out when its share of failures is more than twice the station's. With 1 passed and
// 4 failed there, and 6 of 20 failed in all, 4 x 20 = 80 exceeds 2 x 6 x 5 = 60, so it does,
// provided 4 reaches StandOutFailures. The station's figures include the slot's own runs. The
// products are taken in 64 bits so that large counts do not overflow.
bool StationBoard::standsOut(int slotPassed, int slotFailed, int stationEnded, int stationFailed)
{
    const int slotEnded = slotPassed + slotFailed;
    // slotFailed / slotEnded > 2 * stationFailed / stationEnded, without division.
    return slotFailed >= StandOutFailures && qint64(slotFailed) * stationEnded > 2 * qint64(stationFailed) * slotEnded;
}

void StationBoard::stationStarted()
{
    m_active = true;
    m_since.start();
    m_passed = 0;
    m_failed = 0;
    m_waiting = 0;
    m_stopping = Stopping::No;
    m_message = RunMessage();
    // A new shift: the empty places of ports outside the slots go; the slots and the ports present
    // keep theirs.
    for (int i = m_rows.size() - 1; i >= 0; --i) {
        if (m_rows.at(i).slotName.isEmpty() && m_rows.at(i).isEmpty())
            remove(i);
    }
    // The counts begin again; the last results stay.
    for (Slot &slot : m_slots) {
        slot.passed = 0;
        slot.failed = 0;
    }
    // Must follow the resets of both m_slots and the station's totals, since it compares each row
    // with them.
    countSlots();
    // Every row's words change ("waiting for Start" becomes "ready").
    for (const PortRow &row : m_rows)
        m_changedRows.insert(row.location);
    changed();
}

void StationBoard::stationEnded()
{
    // From here keepsPlaces() holds only for slot rows, so another port unplugged now loses its
    // row instead of leaving an empty place.
    m_active = false;
    m_stopping = Stopping::No;
    for (const PortRow &row : m_rows)
        m_changedRows.insert(row.location);
    changed();
}

// Copies the counts from m_slots into the rows and marks only those that differ. It does not call
// changed(), so the caller has to.
void StationBoard::countSlots()
{
    for (PortRow &row : m_rows) {
        const Slot slot = m_slots.value(row.location);
        const bool out = standsOut(slot.passed, slot.failed, ended(), m_failed);
        // The station's counts matter to a row only in the mark's explanation.
        if (row.slotPassed == slot.passed && row.slotFailed == slot.failed && row.standsOut == out
            && (!out || (row.stationEnded == ended() && row.stationFailed == m_failed)))
            continue;
        row.slotPassed = slot.passed;
        row.slotFailed = slot.failed;
        row.standsOut = out;
        row.stationEnded = ended();
        row.stationFailed = m_failed;
        m_changedRows.insert(row.location);
    }
}

int StationBoard::indexOf(const QString &location) const
{
    const QString key = keyOf(location);
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).location == key)
            return i;
    }
    return -1;
}

QString StationBoard::keyOf(const QString &location) const
{
    // An unbound location is its own key, so callers may pass either a port or a row's location.
    return m_bound.value(location, location);
}

bool StationBoard::keepsPlaces(const PortRow &row) const
{
    return m_active || !row.slotName.isEmpty();
}

// Finds the port's row, or gives it a free pattern slot, or adds a row at the end. The reference
// points into m_rows, so it must not be used after a later insertion or removal.
PortRow &StationBoard::place(const QString &location, const QString &name)
{
    if (PortRow *own = find(location))
        return *own;
    // A pattern slot takes the first port it matches while it holds none.
    for (int i = 0; i < m_jig.size() && i < m_rows.size(); ++i) {
        PortRow &row = m_rows[i];
        if (m_jig.at(i).isPattern() && row.isEmpty() && m_jig.at(i).matches(location)) {
            // The row keeps the pattern as its location; without this binding the port's next
            // event would not find it.
            m_bound.insert(location, row.location);
            return row;
        }
    }
    PortRow &row = add(location, name);
    row.outsideSlots = !m_jig.isEmpty();
    return row;
}

// Turns a row into an empty place without removing it, so the references and indexes of its
// callers stay valid.
void StationBoard::empty(PortRow &row)
{
    // Frees the pattern slot for whichever matching port comes next. From here the old port no
    // longer leads to this row.
    if (!row.port.isEmpty() && row.port != row.location)
        m_bound.remove(row.port);
    row.present = false;
    // hasEnded() looks at the phase, so the result has to be saved before the phase is reset
    // below.
    if (row.hasEnded()) {
        row.hasPrevious = true;
        row.previous = row.result;
    }
    // The failure's lines (error) and the step they came at stay until the next run starts here.
    row.phase = PortRow::Phase::Waiting;
    row.hasStep = false;
    row.stepLine = RunMessage();
    row.stepFinished = false;
    row.percent = -1;
    row.portMessage = RunMessage();
    row.adapterSerial.clear();
    // Uses the row's own location, because the port's binding may just have been removed.
    changed(row.location);
}

PortRow *StationBoard::find(const QString &location)
{
    const int index = indexOf(location);
    return index >= 0 ? &m_rows[index] : nullptr;
}

PortRow &StationBoard::add(const QString &location, const QString &name)
{
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
    PortRow row;
    row.location = location;
    row.port = location;
    row.name = name;
    // A port that comes back after its row was removed takes up its earlier counts and last result
    // here.
    const Slot slot = m_slots.value(location);
    row.hasPrevious = slot.hasLast;
    row.previous = slot.last;
    row.slotPassed = slot.passed;
    row.slotFailed = slot.failed;
    row.stationEnded = ended();
    row.stationFailed = m_failed;
    row.standsOut = standsOut(slot.passed, slot.failed, ended(), m_failed);
    m_rows.append(row);
    endInsertRows();
    return m_rows.last();
}

void StationBoard::remove(int index)
{
    beginRemoveRows(QModelIndex(), index, index);
    // The location is read while the row still exists; after the removal this index would mean the
    // next row or none.
    m_changedRows.remove(m_rows.at(index).location);
    m_rows.remove(index);
    endRemoveRows();
}

void StationBoard::log(const QString &location, const RunMessage &text)
{
    // Lines carry the name shown on the row, such as a slot's name, and fall back to the location
    // when there is no row.
    const PortRow *row = find(location);
    emit logged(LogLine::ofPort(row ? row->name : location, text));
}

void StationBoard::portAppeared(const PortEntry &port)
{
    const QString &location = port.systemLocation;
    PortRow *row = &place(location, port.portName);
    // A slot's row keeps the slot's name whichever port is on it.
    if (row->slotName.isEmpty())
        row->name = port.portName;
    row->port = location;
    row->adapterSerial = port.serialNumber;
    row->present = true;
    // A port that returns during its run is only marked present again; its step, per cent and
    // timer go on undisturbed.
    if (!row->isRunning()) {
        // Plugged in again: a new board, waiting for its run; the last one's result is kept small.
        const PortRow fresh;
        // A default row supplies the starting values, so they are set in one place, in PortRow.
        // hasPrevious is not taken from it, since an emptied place may already hold an earlier
        // result.
        if (row->hasEnded()) {
            row->hasPrevious = true;
            row->previous = row->result;
        }
        row->phase = fresh.phase;
        row->result = fresh.result;
        row->boardNumber = fresh.boardNumber;
        row->hasStep = false;
        row->stepLine = RunMessage();
        row->stepFinished = false;
        row->percent = fresh.percent;
        row->portMessage = RunMessage();
        // A place kept shows the last failure's lines until this board's run starts.
        if (!keepsPlaces(*row))
            row->error.clear();
        row->runMs = 0;
    }
    log(location, StationTexts::pluggedIn(location, port.serialNumber));
    changed(location);
}

// A running row stays, marked absent, until runEnded() settles it; an idle one is emptied if it
// keeps its place and removed otherwise.
void StationBoard::portGone(const QString &location)
{
    // Logged first, while the row and its binding can still supply the shown name.
    log(location, StationTexts::unplugged());
    const int index = indexOf(location);
    if (index < 0)
        return;
    if (m_rows.at(index).isRunning()) {
        m_rows[index].present = false;
        changed(location);
        return;
    }
    if (keepsPlaces(m_rows.at(index))) {
        empty(m_rows[index]);
        return;
    }
    remove(index);
    changed();
}

void StationBoard::numberWaiting(const QString &location)
{
    PortRow *row = find(location);
    // A late notice must not take a row out of Running, or its run time would stop counting.
    if (!row || row->isRunning())
        return;
    row->phase = PortRow::Phase::NumberWaiting;
    log(location, StationTexts::numberWaiting());
    changed(location);
}

void StationBoard::labelWaiting(const QString &location)
{
    PortRow *row = find(location);
    if (!row || row->isRunning())
        return;
    row->phase = PortRow::Phase::LabelWaiting;
    row->portMessage = RunMessage();
    // The label of the board before must not show for the one now waiting.
    row->label.clear();
    log(location, StationTexts::labelWaiting());
    changed(location);
}

void StationBoard::labelRefused(const QString &location, const RunMessage &reason)
{
    PortRow *row = location.isEmpty() ? nullptr : find(location);
    // A refusal that belongs to no known port is shown as the station's own message instead.
    if (!row) {
        message(reason);
        return;
    }
    row->phase = PortRow::Phase::LabelWaiting;
    row->portMessage = reason;
    log(location, reason);
    changed(location);
}

void StationBoard::labelTaken(const QString &location, const QString &label)
{
    PortRow *row = find(location);
    if (!row)
        return;
    row->label = label;
    row->portMessage = RunMessage();
    log(location, StationTexts::labelTaken(label));
    changed(location);
}

void StationBoard::runStarted(const QString &location, qint64 boardNumber)
{
    // A run may begin without stationStarted(); the clock then starts with the first run, so that
    // elapsedMs() and boardsPerHour() have a base.
    if (!m_since.isValid())
        m_since.start();
    PortRow *row = find(location);
    if (!row) {
        row = &place(location, location);
        row->port = location;
    }
    row->phase = PortRow::Phase::Running;
    row->hasPrevious = false;
    row->boardNumber = boardNumber;
    row->hasStep = false;
    row->stepLine = RunMessage();
    row->stepFinished = false;
    row->percent = -1;
    row->portMessage = RunMessage();
    // The last failure's lines, kept on the place until now, give way to the new run, as does the
    // previous result above.
    row->error.clear();
    row->started.start();
    log(location, StationTexts::runStarted(boardNumber));
    changed(location);
}

void StationBoard::runEvent(const QString &location, const RunEvent &event)
{
    switch (event.kind) {
    case RunEvent::Kind::StepStarted: stepStarted(location, event); break;
    case RunEvent::Kind::StepProgress: stepProgress(location, event); break;
    case RunEvent::Kind::StepFinished: stepFinished(location, event); break;
    case RunEvent::Kind::PortMessage: portMessage(location, event); break;
    // Nothing is shown yet: the failed step and its error lines arrive with runEnded().
    case RunEvent::Kind::StepFailed: break;
    }
}

void StationBoard::stepStarted(const QString &location, const RunEvent &event)
{
    const RunMessage &line = event.line;
    if (PortRow *row = find(location)) {
        row->step = event.step;
        row->hasStep = true;
        row->stepLine = line;
        row->stepFinished = false;
        row->percent = -1;
        // Starting at 0 means that a report of 0 per cent writes no log line.
        row->loggedPercent = 0;
    }
    if (!blank(line))
        log(location, line);
    changed(location);
}

void StationBoard::stepProgress(const QString &location, const RunEvent &event)
{
    const int percent = event.percent;
    PortRow *row = find(location);
    if (!row) {
        changed();
        return;
    }
    row->percent = percent;
    row->stepFinished = false;
    // A log line where the programmer prints one: at each new multiple of ten per cent.
    if (percent != row->loggedPercent && percent % 10 == 0) {
        row->loggedPercent = percent;
        log(location, StationTexts::progress(event.line, percent));
    }
    changed(location);
}

void StationBoard::stepFinished(const QString &location, const RunEvent &event)
{
    const RunMessage &line = event.line;
    if (PortRow *row = find(location)) {
        row->stepLine = line;
        // percent is left alone, so the row keeps the step's last value until another step starts.
        row->stepFinished = true;
    }
    if (!blank(line))
        log(location, line);
    changed(location);
}

void StationBoard::portMessage(const QString &location, const RunEvent &event)
{
    const RunMessage &line = event.line;
    if (PortRow *row = find(location))
        row->portMessage = line;
    if (!blank(line))
        log(location, line);
    changed(location);
}

// Counts the result first, whether or not the port still has a row, then settles the row: removed,
// ended, or ended and emptied at once.
void StationBoard::runEnded(const QString &location, RunResult result, RunStep step, const QVector<RunMessage> &error,
                            qint64 elapsedMs)
{
    // Creates the entry at a place's first result. For a pattern slot the key is the slot's, so
    // its count covers every port that has held it.
    Slot &slot = m_slots[keyOf(location)];
    if (result == RunResult::Passed) {
        ++m_passed;
        ++slot.passed;
    } else {
        ++m_failed;
        ++slot.failed;
    }
    slot.hasLast = true;
    slot.last = result;
    // Runs after the station's totals and the slot's count have both grown; standsOut() would
    // otherwise compare figures from different moments.
    countSlots();
    log(location, StationTexts::runEnded(result, step, error, elapsedMs));
    const int index = indexOf(location);
    if (index < 0) {
        changed();
        return;
    }
    // Unplugged while it ran: the row goes with its run, unless it keeps its place.
    if (!m_rows.at(index).present && !keepsPlaces(m_rows.at(index))) {
        remove(index);
        changed();
        return;
    }
    PortRow &row = m_rows[index];
    row.phase = PortRow::Phase::Ended;
    row.result = result;
    row.step = step;
    row.error = error;
    row.runMs = elapsedMs;
    // Ended and its result are set before this, so that empty() can move them to previous; error
    // and step stay on the empty place.
    if (!row.present)
        empty(row);
    changed(row.location);
}

void StationBoard::recordsWaiting(int count)
{
    m_waiting = count;
    changed();
}

void StationBoard::stopping(bool interrupting)
{
    // Set before the totals line is made, because that line is built from this board.
    m_stopping = interrupting ? Stopping::Interrupting : Stopping::NoNewBoards;
    emit logged(LogLine::ofTotals(StationTexts::totalsLine(*this)));
    changed();
}

// Both signals go out at once, message by message, while lastMessage() holds only the latest for
// those who read it at updated().
void StationBoard::message(const RunMessage &line)
{
    m_message = line;
    emit stationMessage(line);
    emit logged(LogLine::ofStation(line));
    changed();
}

// Sends what is waiting without letting the tick run out; an idle board with nothing pending sends
// nothing.
void StationBoard::flush()
{
    if (m_pending || m_active || running() > 0)
        tell();
}

// The first change after a quiet spell is told at once, and those that follow while m_tick runs
// are told together at its timeout. As the signals may go out inside this call, a row must be
// complete before it is made. An empty location reports a change to the station alone.
void StationBoard::changed(const QString &location)
{
    if (!location.isEmpty())
        m_changedRows.insert(keyOf(location));
    m_pending = true;
    if (!m_tick.isActive())
        tell();
}

void StationBoard::tell()
{
    m_pending = false;
    for (int i = 0; i < m_rows.size(); ++i) {
        // Rows are matched by location rather than index, so changes noted before a row was added
        // or removed still reach the right one.
        if (m_rows.at(i).isRunning() || m_changedRows.contains(m_rows.at(i).location))
            emit dataChanged(index(i), index(i));
    }
    m_changedRows.clear();
    emit updated();
    // Opens the next interval, during which changed() only collects.
    m_tick.start();
}

void StationBoard::tick()
{
    // Running rows' times move on, and so does a started station's rate.
    if (m_pending || m_active || running() > 0)
        tell();
}
