#include "web/ChangeWatcher.h"

#include <QFileInfo>

#include "base/RunMessage.h"
#include "records/RecordTarget.h"
#include "web/RecordDesk.h"

ChangeWatcher::ChangeWatcher(RecordDesk *desk) : m_desk(desk)
{
    RecordTarget target;
    RunMessage refusal;
    if (target.parse(desk->record(), &refusal)) {
        m_server = target.kind() == RecordTarget::Kind::Postgresql;
        m_sqlite = target.kind() == RecordTarget::Kind::Sqlite;
        m_path = target.path();
    }
}

ChangeWatcher::~ChangeWatcher()
{
    stop();
}

void ChangeWatcher::start()
{
    m_thread = std::thread([this] { watch(); });
}

void ChangeWatcher::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

quint64 ChangeWatcher::waitForChange(quint64 seen, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&] { return m_stopping || m_generation != seen; });
    return m_generation;
}

QString ChangeWatcher::fingerprint()
{
    if (m_server) {
        QString newest;
        QString error;
        // A server away or busy changes nothing: the next look tells.
        if (m_desk->newestRun(&newest, &error) != RecordDesk::Status::Done)
            return QString();
        return newest;
    }
    QString text;
    for (const QString &path : m_sqlite ? QStringList {m_path, m_path + QStringLiteral("-wal")} : QStringList {m_path}) {
        const QFileInfo info(path);
        text += QStringLiteral("%1 %2 %3;").arg(info.exists() ? 1 : 0).arg(info.size())
                    .arg(info.lastModified().toMSecsSinceEpoch());
    }
    return text;
}

void ChangeWatcher::watch()
{
    QString last = fingerprint();
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        m_changed.wait_for(lock, std::chrono::milliseconds(PollMs), [this] { return bool(m_stopping); });
        if (m_stopping)
            break;
        lock.unlock();
        const QString now = fingerprint();
        lock.lock();
        if (!now.isEmpty() && now != last) {
            last = now;
            ++m_generation;
            m_desk->setGeneration(m_generation);
            m_changed.notify_all();
        }
    }
}
