/*
 * Writes runs and takes serial numbers over one Qt SQL connection, with a spool file behind it for
 * runs the database cannot take. store() and takeSerialNumber() go through connectDatabase(), and
 * the handling of a failure decides whether to reconnect once, set the run aside, let it wait or
 * refuse. Three members steer this: m_connected, m_away, which makes unforced connecting fail at
 * once, and m_waiting, the count sendSpool() relies on. While the database is away, retry() asks
 * through a probe thread, then reconnects and sends one batch. Call open() before checkWritable(),
 * which uses the connection as it finds it.
 */
#include "records/SqlRecordStore.h"

#include <QAtomicInt>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <QThread>
#include <QUuid>

#include "records/RecordConnection.h"
#include "records/RecordIdentity.h"
#include "records/RecordSchema.h"
#include "records/RecordWrites.h"
#include "records/SqlTransaction.h"
#include "records/RecordedRun.h"

namespace {

// Qt keeps connection names for the whole process, so each store needs its own. Only uniqueness is
// asked of the counter, hence the relaxed order.
QAtomicInt connectionCount;

// A probe asks no longer than libpq's connect_timeout or SQLite's busy timeout, and then some.
constexpr int ProbeEndMs = 30000;

} // namespace

SqlRecordStore::SqlRecordStore(const RecordTarget &target, const QString &spoolPath, quint32 first, const QString &series)
    : m_target(target),
      m_spool(spoolPath, identity(target)),
      m_first(first),
      m_series(series),
      m_connectionName(QStringLiteral("velkora-record-%1").arg(connectionCount.fetchAndAddRelaxed(1)))
{
}

// The probe is waited for first, so destruction can block for up to ProbeEndMs. The connection is
// closed before its name is removed, and disconnectDatabase() has let go of its handle by then, as
// Qt requires.
SqlRecordStore::~SqlRecordStore()
{
    endProbe();
    disconnectDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QSqlDatabase SqlRecordStore::database() const
{
    // The false keeps Qt from opening a closed connection here, which would go past m_connected
    // and could block the caller.
    return QSqlDatabase::database(m_connectionName, false);
}

QString SqlRecordStore::name() const
{
    return m_target.text();
}

QString SqlRecordStore::spoolPath() const
{
    return m_spool.path();
}

RecordFailure SqlRecordStore::lastFailure() const
{
    return m_lastFailure;
}

int SqlRecordStore::waitingCount() const
{
    return m_waiting;
}

QString SqlRecordStore::identity(const RecordTarget &target)
{
    return RecordIdentity::of(target);
}

void SqlRecordStore::takeOverSpool(const QString &path, const QString &record)
{
    m_earlierSpool = path;
    m_earlierRecord = record;
}

QString SqlRecordStore::waitingPlace() const
{
    return m_spool.path();
}

QString SqlRecordStore::waitingRecord() const
{
    return identity(m_target);
}

QVector<RunMessage> SqlRecordStore::takeNotices()
{
    QVector<RunMessage> notices;
    notices.swap(m_notices);
    return notices;
}

int SqlRecordStore::setAsideCount() const
{
    return m_setAside;
}

RunMessage SqlRecordStore::unreachable(const RunMessage &reason, bool timedOut) const
{
    if (timedOut) {
        return RunMessage(QStringLiteral("The record \"%1\" did not finish in time: %2.").arg(m_target.text(), reason.text(true)),
                          QStringLiteral("Журнал \"%1\" не успел ответить: %2.").arg(m_target.text(), reason.text(false)));
    }
    return RunMessage(QStringLiteral("The record \"%1\" does not answer: %2.").arg(m_target.text(), reason.text(true)),
                      QStringLiteral("Журнал \"%1\" не отвечает: %2.").arg(m_target.text(), reason.text(false)));
}

bool SqlRecordStore::connectDatabase(bool force, RunMessage *reason)
{
    // This is what the store believes, not a test of the server: a connection lost meanwhile still
    // passes here and shows when the next statement fails.
    if (m_connected)
        return true;
    if (!force && m_away) {
        *reason = m_lastReason;
        return false;
    }
    m_connected = RecordSchema::open(m_target, m_connectionName, reason);
    // One failed opening marks the database away; one that works clears the mark.
    m_away = !m_connected;
    if (!m_connected)
        m_lastReason = *reason;
    return m_connected;
}

// Moves the probe one step on without waiting for the database. The call that starts a probe
// returns false even if the database is up; a later call collects the answer. True says only that
// a connection could be made on the other thread: the store's own is still closed, and retry()
// opens it.
bool SqlRecordStore::probeAnswered(RunMessage *reason)
{
    // The acquire pairs with the release in the thread: once answer is not 0, the reason written
    // before it can be read without a lock.
    if (m_probe && m_probeState->answer.load(std::memory_order_acquire) != 0) {
        const bool answered = m_probeState->answer.load(std::memory_order_acquire) == 1;
        *reason = m_probeState->reason;
        // Storing the answer is the last thing the thread's function does, so this wait is short.
        // It also clears m_probe, so after a failed probe the next one starts in this same call.
        endProbe();
        if (answered)
            return true;
        m_lastReason = *reason;
    }
    if (!m_probe) {
        // Its own connection, made, used and removed on its own thread, as Qt SQL requires.
        m_probeState = std::make_shared<Probe>();
        // The thread gets copies and a shared state, nothing of the store itself, so it may
        // outlive the store when endProbe() stops waiting.
        const std::shared_ptr<Probe> state = m_probeState;
        const RecordTarget target = m_target;
        const QString name = m_connectionName + QStringLiteral("-probe");
        m_probe = QThread::create([state, target, name] {
            RunMessage why;
            const bool answered = RecordSchema::open(target, name, &why);
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
            state->reason = why;
            state->answer.store(answered ? 1 : 2, std::memory_order_release);
        });
        m_probe->start();
    }
    *reason = m_lastReason;
    return false;
}

void SqlRecordStore::endProbe()
{
    if (!m_probe)
        return;
    // Destroying a QThread that still runs aborts the process, so it is deleted only once wait()
    // reports its end.
    if (m_probe->wait(QDeadlineTimer(ProbeEndMs)))
        delete m_probe;
    // A probe that does not end is left to the end of the process, as a run's thread is.
    m_probe = nullptr;
}

// Leaves m_away alone: a caller that gives up on the database sets it, one that reconnects at once
// does not.
void SqlRecordStore::disconnectDatabase()
{
    m_connected = false;
    QSqlDatabase connection = database();
    if (connection.isValid())
        connection.close();
}

// Counts from the file rather than keeping a tally. Lines without a run id are left out; a run id
// on two lines counts twice.
void SqlRecordStore::countWaiting()
{
    QList<QByteArray> lines;
    QString reason;
    m_waiting = 0;
    if (m_spool.read(&lines, &reason)) {
        for (const QByteArray &line : qAsConst(lines))
            m_waiting += RecordSpool::runId(line).isEmpty() ? 0 : 1;
    }
}

bool SqlRecordStore::open(RunMessage *error)
{
    RunMessage reason;
    if (!connectDatabase(true, &reason)) {
        *error = RunMessage(QStringLiteral("Cannot open the record \"%1\": %2.").arg(m_target.text(), reason.text(true)),
                            QStringLiteral("Не удаётся открыть журнал \"%1\": %2.").arg(m_target.text(), reason.text(false)));
        return false;
    }
    // A spool named as an earlier version named it, for this record only: its runs join this one's.
    if (!m_earlierSpool.isEmpty() && m_earlierSpool != m_spool.path() && QFileInfo::exists(m_earlierSpool)) {
        QString spoolError;
        // A failed move does not fail the opening, it only becomes a notice. The count comes after
        // the move so that the moved runs are in it.
        if (!m_spool.takeOver(m_earlierSpool, m_earlierRecord, &spoolError)) {
            m_notices << RunMessage(QStringLiteral("The runs waiting in \"%1\" cannot be moved to \"%2\": %3.")
                                        .arg(m_earlierSpool, m_spool.path(), spoolError),
                                    QStringLiteral("Запуски, ждущие в \"%1\", не удаётся перенести в \"%2\": %3.")
                                        .arg(m_earlierSpool, m_spool.path(), spoolError));
        }
    }
    // Runs left waiting by an earlier session are sent by retry(), a batch at a time.
    countWaiting();
    return true;
}

bool SqlRecordStore::checkWritable(RunMessage *error)
{
    QSqlDatabase connection = database();
    // A role that may not do a station's writes is told now, before any board, not at the first
    // run, by the rights it holds; then the write itself is tried.
    RunMessage reason;
    if (!RecordWrites::checkPrivileges(connection, &reason)) {
        disconnectDatabase();
        *error = RunMessage(QStringLiteral("Cannot open the record \"%1\": %2.").arg(m_target.text(), reason.text(true)),
                            QStringLiteral("Не удаётся открыть журнал \"%1\": %2.").arg(m_target.text(), reason.text(false)));
        return false;
    }
    // A run written and rolled back: the one test that holds for root, a read-only file or a role.
    SqlTransaction transaction(connection);
    QSqlQuery query(connection);
    query.prepare(QStringLiteral("INSERT INTO runs (run_id, station_host, station_version, result) VALUES (?, ?, ?, ?)"));
    // A fresh id keeps the trial row from clashing with a stored run, which would fail the check
    // for the wrong reason.
    query.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
    query.addBindValue(QStringLiteral("write-check"));
    query.addBindValue(QStringLiteral("write-check"));
    query.addBindValue(QStringLiteral("write-check"));
    // Stops at the first failure. The UPDATE matches no row, but the database must still accept
    // it, so a missing table or right shows without any number changing.
    const bool writable = transaction.begin() && transaction.exec(query)
        && transaction.exec(QStringLiteral("UPDATE serial_series SET next = next WHERE 1 = 0"));
    query.finish();
    transaction.rollback();
    const QString why = transaction.errorText();
    if (!writable) {
        *error = RunMessage(QStringLiteral("Cannot write the record \"%1\": %2.").arg(m_target.text(), why),
                            QStringLiteral("Не удаётся записать в журнал \"%1\": %2.").arg(m_target.text(), why));
        return false;
    }
    // The spool must take a run the moment the database goes away: the file opened for appending
    // when there is one; else a file of its own made beside, and removed (the spool itself is
    // never made here: stations starting together would leave it behind).
    QString spoolError;
    bool spoolWritable = false;
    QFile spool(m_spool.path());
    // ExistingOnly makes a missing spool fail to open instead of creating it. Opening is the whole
    // test; nothing is written.
    if (spool.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly)) {
        spoolWritable = true;
    } else if (!QFileInfo::exists(m_spool.path()) || QFileInfo(m_spool.path()).isSymLink()) {
        QTemporaryFile probe(m_spool.path() + QStringLiteral(".XXXXXX"));
        spoolWritable = probe.open();
        spoolError = probe.errorString();
    } else {
        spoolError = spool.errorString();
    }
    if (!spoolWritable) {
        *error = RunMessage(QStringLiteral("Cannot write the spool \"%1\" of the record \"%2\": %3.")
                                .arg(m_spool.path(), m_target.text(), spoolError),
                            QStringLiteral("Не удаётся записать очередь \"%1\" журнала \"%2\": %3.")
                                .arg(m_spool.path(), m_target.text(), spoolError));
        return false;
    }
    return true;
}

qint64 SqlRecordStore::nextSerialNumber()
{
    if (!m_connected)
        return -1;
    QSqlQuery query(database());
    query.prepare(QStringLiteral("SELECT next FROM serial_series WHERE name = ?"));
    query.addBindValue(m_series);
    if (!query.exec())
        return -1;
    // Looks at the number without taking it. With m_first 500, a stored next of 120 gives 500, 750
    // gives 750, and a series without a row gives 500.
    return query.next() ? qMax<qint64>(query.value(0).toLongLong(), m_first) : qint64(m_first);
}

// Counts the run only once the refused file has it. On false the caller must still treat the run
// as waiting.
bool SqlRecordStore::setAside(const QByteArray &line, const RunMessage &reason)
{
    QString error;
    const QString runId = RecordSpool::runId(line);
    if (!m_spool.setAside(line, reason.text(true), &error)) {
        // It stays where it is, and is tried again.
        m_notices << RunMessage(QStringLiteral("The record \"%1\" refuses the run %2 (%3), and it cannot be set aside in \"%4\": %5.")
                                    .arg(m_target.text(), runId, reason.text(true), m_spool.refusedPath(), error),
                                QStringLiteral("Журнал \"%1\" не принимает запуск %2 (%3), и его не удаётся отложить в \"%4\": %5.")
                                    .arg(m_target.text(), runId, reason.text(false), m_spool.refusedPath(), error));
        return false;
    }
    ++m_setAside;
    m_notices << RunMessage(QStringLiteral("The record \"%1\" refuses the run %2: %3; it is set aside in \"%4\".")
                                .arg(m_target.text(), runId, reason.text(true), m_spool.refusedPath()),
                            QStringLiteral("Журнал \"%1\" не принимает запуск %2: %3; он отложен в \"%4\".")
                                .arg(m_target.text(), runId, reason.text(false), m_spool.refusedPath()));
    return true;
}

// The flag holds until a run goes in or store() sets one aside, so ten refusals in a row give one
// notice, and a refusal after that is told anew.
void SqlRecordStore::notTaking(const RunMessage &reason)
{
    if (m_notTaking)
        return;
    m_notTaking = true;
    m_notices << RunMessage(QStringLiteral("The record \"%1\" takes no run now: %2; the runs wait in \"%3\".")
                                .arg(m_target.text(), reason.text(true), m_spool.path()),
                            QStringLiteral("Журнал \"%1\" сейчас не принимает запуски: %2; они ждут в \"%3\".")
                                .arg(m_target.text(), reason.text(false), m_spool.path()));
}

RunMessage SqlRecordStore::grantsNeeded(const RunMessage &reason)
{
    QSqlDatabase connection = database();
    RunMessage grants;
    if (m_connected && !RecordWrites::checkPrivileges(connection, &grants))
        return grants;
    return reason;
}

void SqlRecordStore::leaveSpool(const QString &runId)
{
    m_notTaking = false;
    // Left there when it cannot be removed: sent again later, it adds nothing.
    QString error;
    // With nothing counted as waiting, a successful removal leaves the count at 0 and the file
    // need not be read again. If 3 were waiting, or the removal failed, it is counted anew.
    if (m_spool.remove({runId}, &error) && m_waiting == 0)
        return;
    countWaiting();
}

// True means the run is kept in the spool, not that the database has it. error is set only when
// the append fails.
bool SqlRecordStore::keepWaiting(const RecordedRun &run, const RunMessage &reason, RunMessage *error)
{
    QString spoolReason;
    if (!m_spool.appendOnce(run.toLine(), &spoolReason)) {
        *error = RunMessage(QStringLiteral("Cannot keep a run for the record \"%1\" (%2), nor in the spool \"%3\": %4.")
                                .arg(m_target.text(), reason.text(true), m_spool.path(), spoolReason),
                            QStringLiteral("Не удаётся сохранить запуск для журнала \"%1\" (%2), ни в очереди \"%3\": %4.")
                                .arg(m_target.text(), reason.text(false), m_spool.path(), spoolReason));
        return false;
    }
    countWaiting();
    return true;
}

bool SqlRecordStore::sendSpool(int limit, RunMessage *reason)
{
    // The count decides whether the file is read at all, so a change to the spool that skips
    // countWaiting() can hide runs from this method.
    if (m_waiting == 0)
        return true;
    QList<QByteArray> lines;
    QString spoolReason;
    if (!m_spool.read(&lines, &spoolReason)) {
        *reason = RunMessage(spoolReason, spoolReason);
        return false;
    }
    QSet<QString> sent;
    bool done = true;
    int tried = 0;
    for (const QByteArray &line : qAsConst(lines)) {
        const QString runId = RecordSpool::runId(line);
        // Skipped before tried is raised, so repeats of a run already sent do not use up the
        // batch.
        if (runId.isEmpty() || sent.contains(runId))
            continue;
        // With limit 20 and 25 different runs, tried is 20 at the twenty-first: the loop stops
        // there and 5 are left for the next retry(). Lines set aside count as tried too.
        if (tried++ == limit) {
            done = false;
            break;
        }
        QSqlDatabase connection = database();
        RecordedRun run;
        QString lineReason;
        if (!RecordedRun::fromLine(line, &run, &lineReason)) {
            // Not a run the database could take: set aside, it holds up no other.
            setAside(line, RunMessage(lineReason, lineReason));
            continue;
        }
        bool inserted = false;
        if (!RecordWrites::insertRun(connection, run, &inserted, reason, &m_lastFailure)) {
            const RecordFailure::Handling handling = m_lastFailure.handling();
            // A line the database refuses for what it holds is set aside and holds up no other.
            if (handling == RecordFailure::Handling::RunRefused) {
                setAside(line, *reason);
                continue;
            }
            done = false;
            if (handling == RecordFailure::Handling::PrivilegeMissing || handling == RecordFailure::Handling::Broken) {
                // It answers, and would refuse every line alike: they all wait.
                notTaking(handling == RecordFailure::Handling::PrivilegeMissing ? grantsNeeded(*reason) : *reason);
                break;
            }
            // The connection is given up, and the away mark makes the next retry() ask through a
            // probe instead of opening on the caller's thread.
            disconnectDatabase();
            m_away = true;
            m_lastReason = *reason;
            break;
        }
        m_notTaking = false;
        sent.insert(runId);
    }
    // Only what is committed leaves the spool; a crash before this sends those again, adding nothing.
    QString removeReason;
    // If the loop stopped early, a removal failure must not replace the reason it stopped for.
    if (!m_spool.remove(sent, &removeReason) && done) {
        *reason = RunMessage(removeReason, removeReason);
        done = false;
    }
    countWaiting();
    // done alone is not enough: a refused line that could not be set aside is passed over with
    // done still true, yet it waits.
    return done && m_waiting == 0;
}

bool SqlRecordStore::retry()
{
    RunMessage reason;
    // Closed but not away, as after a failed privilege check, needs no probe: the connection is
    // opened directly.
    if (!m_connected && m_away) {
        if (!probeAnswered(&reason))
            return false;
        // Cleared before the store opens its own connection. If that fails, connectDatabase() sets
        // it again and the next retry() probes anew.
        m_away = false;
    }
    return connectDatabase(true, &reason) && sendSpool(SpoolBatch, &reason);
}

// True means the run has a place: committed, set aside or waiting in the spool. It is false only
// when the spool cannot take it either.
bool SqlRecordStore::store(const RecordedRun &run, RunMessage *error)
{
    RunMessage reason;
    m_lastFailure = RecordFailure();
    // A connection found closed by the server (it restarted) is opened again once, at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Noted before connecting, because only a connection that was open beforehand can have
        // gone stale. A failure on one just opened is not worth a second try.
        const bool wasConnected = m_connected;
        if (!connectDatabase(attempt > 0, &reason))
            break;
        // The run goes in at once; the waiting ones are sent a batch at a time, by retry().
        QSqlDatabase connection = database();
        bool inserted = false;
        if (RecordWrites::insertRun(connection, run, &inserted, &reason, &m_lastFailure)) {
            leaveSpool(run.runId);
            return true;
        }
        switch (m_lastFailure.handling()) {
        case RecordFailure::Handling::RunRefused:
            // Once set aside, the run must leave the spool too, or it would be sent and refused
            // again. If it cannot be set aside, it waits instead.
            if (setAside(run.toLine(), reason)) {
                leaveSpool(run.runId);
                return true;
            }
            return keepWaiting(run, reason, error);
        // The database answers, so the connection stays open and m_away stays unset: the next run
        // is tried directly.
        case RecordFailure::Handling::PrivilegeMissing:
            notTaking(grantsNeeded(reason));
            return keepWaiting(run, reason, error);
        case RecordFailure::Handling::Broken:
            notTaking(reason);
            return keepWaiting(run, reason, error);
        case RecordFailure::Handling::None:
        case RecordFailure::Handling::WaitOut: break;
        }
        disconnectDatabase();
        // A timeout is not tried again at once, as that could make the caller wait through the
        // same bound twice.
        if (!wasConnected || m_lastFailure.timedOut())
            break;
    }
    // Later calls now fail at once with this reason until retry() finds the database answering.
    m_away = true;
    m_lastReason = reason;
    return keepWaiting(run, reason, error);
}

bool SqlRecordStore::findPassedLabel(const QString &label, const QString &jobSha256, bool *found, RunMessage *error)
{
    *found = false;
    RunMessage reason;
    // Not forced, so while the database is away the question fails at once instead of holding up
    // the caller.
    if (!connectDatabase(false, &reason)) {
        *error = unreachable(reason, false);
        return false;
    }
    // A run without a job keeps no digest: it matches a station without one.
    QSqlQuery query(database());
    query.prepare(QStringLiteral("SELECT 1 FROM runs WHERE label = ? AND result = 'passed' "
                                 "AND COALESCE(job_sha256, '') = ? LIMIT 1"));
    query.addBindValue(label);
    query.addBindValue(jobSha256);
    if (!query.exec()) {
        const RecordFailure failure(query.lastError(), m_target.kind() == RecordTarget::Kind::Postgresql);
        const QString text = query.lastError().text();
        // A refused or timed-out query says nothing against the connection, so it is kept. After
        // other failures it is closed, and since m_away is not set, the next call opens it again.
        if (failure.handling() != RecordFailure::Handling::RunRefused && !failure.timedOut())
            disconnectDatabase();
        *error = unreachable(RunMessage(text, text), failure.timedOut());
        return false;
    }
    *found = query.next();
    return true;
}

// Reconnects once, as store() does, but has no spool to fall back on: Refused means the database
// answered and gives no number, Waiting means asking again later may work.
RecordStore::Take SqlRecordStore::takeSerialNumber(quint32 *number, RunMessage *error, const RecordedRun &started)
{
    RunMessage reason;
    // Cleared so that a failure to connect is not reported below as an earlier call's timeout.
    m_lastFailure = RecordFailure();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool wasConnected = m_connected;
        if (!connectDatabase(attempt > 0, &reason))
            break;
        QSqlDatabase connection = database();
        bool exhausted = false;
        // Emptied for each attempt, so a row from an earlier take or a failed attempt does not go
        // with the new number.
        m_row = ProvisioningRow();
        if (RecordWrites::takeSerialNumber(connection, m_series, m_first, number, &exhausted, &reason, &started, &m_lastFailure,
                                           m_list, &m_row, m_last))
            return Take::Taken;
        // Checked before the handling: running out of numbers is an answer from a working
        // database, so the connection stays open.
        if (exhausted) {
            *error = RunMessage(QStringLiteral("The record \"%1\" gives no more serial numbers: %2.")
                                    .arg(m_target.text(), reason.text(true)),
                                QStringLiteral("Журнал \"%1\" больше не выдаёт серийных номеров: %2.")
                                    .arg(m_target.text(), reason.text(false)));
            return Take::Refused;
        }
        const RecordFailure::Handling handling = m_lastFailure.handling();
        if (handling == RecordFailure::Handling::PrivilegeMissing || handling == RecordFailure::Handling::Broken
            || handling == RecordFailure::Handling::RunRefused) {
            // Not a connection: the database answers and refuses (a grant, a table missing).
            if (handling == RecordFailure::Handling::PrivilegeMissing)
                reason = grantsNeeded(reason);
            *error = RunMessage(QStringLiteral("The record \"%1\" refuses to give a serial number: %2.")
                                    .arg(m_target.text(), reason.text(true)),
                                QStringLiteral("Журнал \"%1\" отказывается выдать серийный номер: %2.")
                                    .arg(m_target.text(), reason.text(false)));
            return Take::Refused;
        }
        if (m_lastFailure.timedOut())
            break; // busy, not gone: asked again at the next retry, on the same connection
        disconnectDatabase();
        if (!wasConnected)
            break;
    }
    *error = unreachable(reason, m_lastFailure.timedOut());
    return Take::Waiting;
}

void SqlRecordStore::useList(const QString &name)
{
    // Used by the next takeSerialNumber(), so set it before asking for a number.
    m_list = name;
}

ProvisioningRow SqlRecordStore::takenRow() const
{
    // Read it after Take::Taken: a take that cannot connect leaves the previous row here.
    return m_row;
}

void SqlRecordStore::setLastNumber(qint64 last)
{
    // Takes effect at the next takeSerialNumber(); nothing is compared with numbers already given.
    m_last = last;
}
