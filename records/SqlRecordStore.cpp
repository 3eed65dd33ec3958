#include "records/SqlRecordStore.h"

#include <QAtomicInt>
#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QThread>

#include "records/RecordSchema.h"
#include "records/RecordedRun.h"

namespace {

QAtomicInt connectionCount;

// A probe asks no longer than libpq's connect_timeout or SQLite's busy timeout, and then some.
constexpr int ProbeEndMs = 30000;

} // namespace

SqlRecordStore::SqlRecordStore(const RecordTarget &target, const QString &spoolPath, quint32 first, const QString &series)
    : m_target(target),
      m_spool(spoolPath),
      m_first(first),
      m_series(series),
      m_connectionName(QStringLiteral("velkora-record-%1").arg(connectionCount.fetchAndAddRelaxed(1)))
{
}

SqlRecordStore::~SqlRecordStore()
{
    endProbe();
    disconnectDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QSqlDatabase SqlRecordStore::database() const
{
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

RecordSchema::Failure SqlRecordStore::lastFailure() const
{
    return m_lastFailure;
}

int SqlRecordStore::waitingCount() const
{
    return m_waiting;
}

RunMessage SqlRecordStore::unreachable(const RunMessage &reason) const
{
    return RunMessage(QStringLiteral("The record \"%1\" does not answer: %2.").arg(m_target.text(), reason.text(true)),
                      QStringLiteral("Журнал \"%1\" не отвечает: %2.").arg(m_target.text(), reason.text(false)));
}

bool SqlRecordStore::connectDatabase(bool force, RunMessage *reason)
{
    if (m_connected)
        return true;
    if (!force && m_away) {
        *reason = m_lastReason;
        return false;
    }
    m_connected = RecordSchema::open(m_target, m_connectionName, reason);
    m_away = !m_connected;
    if (!m_connected)
        m_lastReason = *reason;
    return m_connected;
}

bool SqlRecordStore::probeAnswered(RunMessage *reason)
{
    if (m_probe && m_probeState->answer.load(std::memory_order_acquire) != 0) {
        const bool answered = m_probeState->answer.load(std::memory_order_acquire) == 1;
        *reason = m_probeState->reason;
        endProbe();
        if (answered)
            return true;
        m_lastReason = *reason;
    }
    if (!m_probe) {
        // Its own connection, made, used and removed on its own thread, as Qt SQL requires.
        m_probeState = std::make_shared<Probe>();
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
    if (m_probe->wait(QDeadlineTimer(ProbeEndMs)))
        delete m_probe;
    // A probe that does not end is left to the end of the process, as a run's thread is.
    m_probe = nullptr;
}

void SqlRecordStore::disconnectDatabase()
{
    m_connected = false;
    QSqlDatabase connection = database();
    if (connection.isValid())
        connection.close();
}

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
    // A role that may not do a station's writes is told now, before any board, not at the first run.
    QSqlDatabase connection = database();
    if (!RecordSchema::checkWritable(connection, &reason)) {
        disconnectDatabase();
        *error = RunMessage(QStringLiteral("Cannot open the record \"%1\": %2.").arg(m_target.text(), reason.text(true)),
                            QStringLiteral("Не удаётся открыть журнал \"%1\": %2.").arg(m_target.text(), reason.text(false)));
        return false;
    }
    // Runs left waiting by an earlier session go first.
    countWaiting();
    sendSpool(&reason);
    return true;
}

bool SqlRecordStore::sendSpool(RunMessage *reason)
{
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
    for (const QByteArray &line : qAsConst(lines)) {
        const QString runId = RecordSpool::runId(line);
        if (runId.isEmpty() || sent.contains(runId))
            continue;
        QSqlDatabase connection = database();
        RecordedRun run;
        QString lineReason;
        if (!RecordedRun::fromLine(line, &run, &lineReason)) {
            // Not a run the database could take: it stays in the spool and holds up no other.
            done = false;
            continue;
        }
        bool inserted = false;
        if (!RecordSchema::insertRun(connection, run, &inserted, reason, &m_lastFailure)) {
            done = false;
            // A line the database refuses while it answers stays in the spool and holds up no other.
            if (m_lastFailure == RecordSchema::Failure::Refused)
                continue;
            disconnectDatabase();
            break;
        }
        sent.insert(runId);
    }
    // Only what is committed leaves the spool; a crash before this sends those again, adding nothing.
    QString removeReason;
    if (!m_spool.remove(sent, &removeReason) && done) {
        *reason = RunMessage(removeReason, removeReason);
        done = false;
    }
    countWaiting();
    return done && m_waiting == 0;
}

bool SqlRecordStore::retry()
{
    RunMessage reason;
    if (!m_connected && m_away) {
        if (!probeAnswered(&reason))
            return false;
        m_away = false;
    }
    return connectDatabase(true, &reason) && sendSpool(&reason);
}

bool SqlRecordStore::store(const RecordedRun &run, RunMessage *error)
{
    RunMessage reason;
    // A connection found closed by the server (it restarted) is opened again once, at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool wasConnected = m_connected;
        if (!connectDatabase(attempt > 0, &reason))
            break;
        if (sendSpool(&reason)) {
            QSqlDatabase connection = database();
            bool inserted = false;
            if (RecordSchema::insertRun(connection, run, &inserted, &reason, &m_lastFailure))
                return true;
            disconnectDatabase();
        } else if (m_connected) {
            break; // the spool itself failed, not the database
        }
        if (!wasConnected)
            break;
    }
    QString spoolReason;
    if (!m_spool.append(run.toLine(), &spoolReason)) {
        *error = RunMessage(QStringLiteral("Cannot keep a run for the record \"%1\" (%2), nor in the spool \"%3\": %4.")
                                .arg(m_target.text(), reason.text(true), m_spool.path(), spoolReason),
                            QStringLiteral("Не удаётся сохранить запуск для журнала \"%1\" (%2), ни в очереди \"%3\": %4.")
                                .arg(m_target.text(), reason.text(false), m_spool.path(), spoolReason));
        return false;
    }
    countWaiting();
    return true;
}

RecordStore::Take SqlRecordStore::takeSerialNumber(quint32 *number, RunMessage *error, const RecordedRun &started)
{
    RunMessage reason;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool wasConnected = m_connected;
        if (!connectDatabase(attempt > 0, &reason))
            break;
        QSqlDatabase connection = database();
        bool exhausted = false;
        if (RecordSchema::takeSerialNumber(connection, m_series, m_first, number, &exhausted, &reason, &started))
            return Take::Taken;
        if (exhausted) {
            *error = RunMessage(QStringLiteral("The record \"%1\" gives no more serial numbers: %2.")
                                    .arg(m_target.text(), reason.text(true)),
                                QStringLiteral("Журнал \"%1\" больше не выдаёт серийных номеров: %2.")
                                    .arg(m_target.text(), reason.text(false)));
            return Take::Refused;
        }
        disconnectDatabase();
        if (!wasConnected)
            break;
    }
    *error = unreachable(reason);
    return Take::Waiting;
}
