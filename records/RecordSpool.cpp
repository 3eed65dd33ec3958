#include "records/RecordSpool.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "records/RecordedRun.h"
#include "system/StationSystem.h"

namespace {

constexpr int ReopenAttempts = 16;

// The spool open under the lock the stations sharing it take turns by: the spool's own (a file
// renamed away meanwhile is let go and the new one opened), or, where an open file can be neither
// renamed over nor removed, a lock file's beside it, the spool itself then open only while it is used.
class LockedFile
{
public:
    ~LockedFile() { close(); }

    bool open(const QString &path, QIODevice::OpenMode mode, QString *error)
    {
        const QString lockPath = StationSystem::lockPathFor(path);
        if (lockPath != path) {
            if (!StationSystem::openFile(m_lock, lockPath, QIODevice::ReadWrite)) {
                *error = m_lock.errorString();
                return false;
            }
            if (!StationSystem::lockFile(m_lock)) {
                *error = QStringLiteral("cannot lock the file");
                m_lock.close();
                return false;
            }
            if ((mode & QIODevice::WriteOnly) == 0 && !QFileInfo::exists(path))
                return true; // nothing to read
            if (!StationSystem::openFile(file, path, mode)) {
                *error = file.errorString();
                close();
                return false;
            }
            return true;
        }
        for (int attempt = 0; attempt < ReopenAttempts; ++attempt) {
            if (!StationSystem::openFile(file, path, mode)) {
                *error = file.errorString();
                return false;
            }
            if (!StationSystem::lockFile(file)) {
                *error = QStringLiteral("cannot lock the file");
                file.close();
                return false;
            }
            if (StationSystem::isFileAt(file, path))
                return true;
            StationSystem::unlockFile(file);
            file.close();
        }
        *error = QStringLiteral("the file keeps being replaced");
        return false;
    }

    // The spool may be replaced or removed now: where its lock is a file of its own, it is closed.
    void release()
    {
        if (m_lock.isOpen())
            file.close();
    }

    void close()
    {
        if (m_lock.isOpen()) {
            file.close();
            StationSystem::unlockFile(m_lock);
            m_lock.close();
        } else if (file.isOpen()) {
            StationSystem::unlockFile(file);
            file.close();
        }
    }

    QFile file;

private:
    QFile m_lock;
};

QList<QByteArray> completeLines(const QByteArray &content)
{
    QList<QByteArray> lines = content.split('\n');
    // After the last line feed: empty, or a line cut short by a crash.
    lines.removeLast();
    lines.removeAll(QByteArray());
    return lines;
}

} // namespace

RecordSpool::RecordSpool(const QString &path, const QString &record)
    : m_path(path), m_record(record)
{
}

QString RecordSpool::path() const
{
    return m_path;
}

QString RecordSpool::refusedPath() const
{
    QString base = m_path;
    if (base.endsWith(QLatin1String(".jsonl")))
        base.chop(6);
    return base + QStringLiteral(".refused.jsonl");
}

QString RecordSpool::recordOf(const QByteArray &line)
{
    return QJsonDocument::fromJson(line).object().value(QLatin1String(RecordKey)).toString();
}

bool RecordSpool::ours(const QByteArray &line) const
{
    return m_record.isEmpty() || recordOf(line) == m_record;
}

QString RecordSpool::runId(const QByteArray &line)
{
    return RecordedRun::lineRunId(line);
}

bool RecordSpool::append(const QByteArray &line, QString *error)
{
    return appendLine(line, false, error);
}

bool RecordSpool::appendOnce(const QByteArray &line, QString *error)
{
    return appendLine(line, true, error);
}

bool RecordSpool::appendLine(const QByteArray &given, bool once, QString *error)
{
    QByteArray line = given;
    if (!m_record.isEmpty()) {
        QJsonObject json = QJsonDocument::fromJson(given).object();
        json.insert(QLatin1String(RecordKey), m_record);
        line = QJsonDocument(json).toJson(QJsonDocument::Compact);
    }
    const bool existed = QFileInfo::exists(m_path);
    LockedFile locked;
    if (!locked.open(m_path, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered, error))
        return false;
    QFile &file = locked.file;
    const qint64 before = file.size();
    if (once && before > 0) {
        const QString id = runId(line);
        const QByteArray content = file.seek(0) ? file.readAll() : QByteArray();
        for (const QByteArray &kept : completeLines(content)) {
            if (!id.isEmpty() && runId(kept) == id && ours(kept))
                return true;
        }
    }
    // A line cut short by a crash is ended first, so that this one stays a line of its own.
    QByteArray whole = line + '\n';
    if (before > 0 && file.seek(before - 1) && file.read(1) != "\n")
        whole.prepend('\n');
    const qint64 written = file.write(whole);
    const bool synced = written == whole.size() && StationSystem::syncFile(file);
    if (!synced) {
        *error = file.errorString();
        if (written > 0 && file.resize(before))
            StationSystem::syncFile(file);
    }
    // A spool this append made and could not write (a full disk) is not left behind empty.
    // Removed while the lock is held: a station waiting for it then finds the name gone.
    if (!synced && !existed && file.size() == 0)
        QFile::remove(m_path);
    locked.close();
    if (synced && !existed)
        StationSystem::syncFolder(QFileInfo(m_path).absolutePath());
    return synced;
}

bool RecordSpool::read(QList<QByteArray> *lines, QString *error) const
{
    lines->clear();
    if (!QFileInfo::exists(m_path))
        return true;
    QByteArray content;
    if (StationSystem::lockPathFor(m_path) == m_path) {
        // Read as it is now: a station replacing it renames a whole file over it.
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = file.errorString();
            return false;
        }
        content = file.readAll();
    } else {
        // Under the lock: a file open here could be neither replaced nor removed by another.
        LockedFile locked;
        if (!locked.open(m_path, QIODevice::ReadOnly, error))
            return false;
        content = locked.file.isOpen() ? locked.file.readAll() : QByteArray();
    }
    for (const QByteArray &line : completeLines(content)) {
        if (ours(line))
            lines->append(line);
    }
    return true;
}

bool RecordSpool::remove(const QSet<QString> &sent, QString *error)
{
    if (sent.isEmpty())
        return true;
    return rewrite([&](const QByteArray &line) { return !ours(line) || !sent.contains(runId(line)); }, error);
}

bool RecordSpool::takeOver(const QString &path, const QString &record, QString *error)
{
    RecordSpool earlier(path, record);
    QList<QByteArray> lines;
    if (!earlier.read(&lines, error))
        return false;
    QSet<QString> moved;
    for (const QByteArray &line : qAsConst(lines)) {
        const QString id = runId(line);
        if (id.isEmpty())
            continue;
        if (!appendOnce(line, error))
            return false;
        moved.insert(id);
    }
    return earlier.remove(moved, error);
}

bool RecordSpool::setAside(const QByteArray &line, const QString &reason, QString *error)
{
    QJsonObject json = QJsonDocument::fromJson(line).object();
    QByteArray kept = line;
    if (!json.isEmpty()) {
        json.insert(QLatin1String(ReasonKey), reason);
        kept = QJsonDocument(json).toJson(QJsonDocument::Compact);
    }
    // Kept aside first: a crash in between leaves the line in both, and it is set aside again.
    RecordSpool aside(refusedPath());
    if (!aside.append(kept, error))
        return false;
    return rewrite([&](const QByteArray &other) { return other != line; }, error);
}

bool RecordSpool::rewrite(const std::function<bool(const QByteArray &)> &keep, QString *error)
{
    if (!QFileInfo::exists(m_path))
        return true;
    LockedFile locked;
    if (!locked.open(m_path, QIODevice::ReadWrite, error))
        return false;
    const QByteArray content = locked.file.readAll();
    locked.release();
    QByteArray kept;
    bool removed = false;
    for (const QByteArray &line : completeLines(content)) {
        if (!keep(line)) {
            removed = true;
            continue;
        }
        kept += line + '\n';
    }
    bool done = true;
    if (removed) {
        if (kept.isEmpty()) {
            // Nothing waits: the spool goes (its removal is the last step; a crash before it
            // leaves lines that are sent again and add nothing).
            // Unlinked while the lock is held: a station waiting for it then finds the name gone.
            done = QFile::remove(m_path);
            if (!done)
                *error = QStringLiteral("cannot remove the file");
            else
                StationSystem::syncFolder(QFileInfo(m_path).absolutePath());
        } else {
            done = StationSystem::replaceFile(m_path, kept, error);
        }
    }
    locked.close();
    return done;
}
