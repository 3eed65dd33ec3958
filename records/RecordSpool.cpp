#include "records/RecordSpool.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "records/RecordedRun.h"
#include "system/StationSystem.h"

namespace {

constexpr int ReopenAttempts = 16;

// Opens path (creating it when create) and holds its lock, on the file that path names when the
// lock is taken: a file renamed away meanwhile is let go and the new one opened.
bool openLocked(QFile &file, const QString &path, QIODevice::OpenMode mode, QString *error)
{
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
    QFile file;
    if (!openLocked(file, m_path, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered, error))
        return false;
    const qint64 before = file.size();
    if (once && before > 0) {
        const QString id = runId(line);
        const QByteArray content = file.seek(0) ? file.readAll() : QByteArray();
        for (const QByteArray &kept : completeLines(content)) {
            if (!id.isEmpty() && runId(kept) == id && ours(kept)) {
                StationSystem::unlockFile(file);
                file.close();
                return true;
            }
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
    StationSystem::unlockFile(file);
    file.close();
    if (synced && !existed)
        StationSystem::syncFolder(QFileInfo(m_path).absolutePath());
    return synced;
}

bool RecordSpool::read(QList<QByteArray> *lines, QString *error) const
{
    lines->clear();
    QFile file(m_path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    for (const QByteArray &line : completeLines(file.readAll())) {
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
    QFile file;
    if (!openLocked(file, m_path, QIODevice::ReadWrite, error))
        return false;
    const QByteArray content = file.readAll();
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
    StationSystem::unlockFile(file);
    file.close();
    return done;
}
