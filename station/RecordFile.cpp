#include "station/RecordFile.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace {

constexpr qint64 TailChunk = 4096;

#ifndef Q_OS_WIN
// The folder's entry for a new file survives a power cut only once the folder itself is flushed.
void syncFolderOf(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}
#endif

} // namespace

RecordFile::~RecordFile()
{
    m_file.close();
}

bool RecordFile::open(const QString &path, QString *error)
{
    m_file.close();
    m_tornBytes = 0;
    const bool existed = QFileInfo::exists(path);
    m_file.setFileName(path);
    // Unbuffered: every write goes to the system at once, appended at the file's end (O_APPEND).
    if (QFileInfo(path).isDir() || !m_file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered)) {
        *error = QFileInfo(path).isDir() ? QStringLiteral("Is a directory") : m_file.errorString();
        m_file.close();
        return false;
    }
#ifndef Q_OS_WIN
    if (!existed)
        syncFolderOf(path);
#else
    Q_UNUSED(existed)
#endif
    if (!lock()) {
        *error = QStringLiteral("cannot lock the file");
        m_file.close();
        return false;
    }
    const bool moved = moveTornLineAside(error);
    unlock();
    if (!moved) {
        m_file.close();
        return false;
    }
    return true;
}

bool RecordFile::isOpen() const
{
    return m_file.isOpen();
}

QString RecordFile::path() const
{
    return m_file.fileName();
}

qint64 RecordFile::tornBytes() const
{
    return m_tornBytes;
}

QString RecordFile::tornPath() const
{
    return m_file.fileName() + QStringLiteral(".torn");
}

bool RecordFile::moveTornLineAside(QString *error)
{
    const qint64 size = m_file.size();
    if (size == 0)
        return true;
    // The end of the last complete line: the last line feed, looked for backwards chunk by chunk.
    qint64 keep = 0;
    for (qint64 end = size; end > 0 && keep == 0;) {
        const qint64 start = qMax<qint64>(0, end - TailChunk);
        if (!m_file.seek(start)) {
            *error = m_file.errorString();
            return false;
        }
        const QByteArray chunk = m_file.read(end - start);
        if (chunk.size() != end - start) {
            *error = m_file.errorString();
            return false;
        }
        const int lineFeed = chunk.lastIndexOf('\n');
        if (lineFeed >= 0)
            keep = start + lineFeed + 1;
        end = start;
    }
    if (keep == size)
        return true;

    if (!m_file.seek(keep)) {
        *error = m_file.errorString();
        return false;
    }
    const QByteArray torn = m_file.readAll();
    // First kept elsewhere, then cut off: a crash between the two leaves it in both, never in neither.
    QFile aside(tornPath());
    if (!aside.open(QIODevice::WriteOnly | QIODevice::Append) || aside.write(torn) != torn.size() || !aside.flush()) {
        *error = aside.errorString();
        return false;
    }
#ifdef Q_OS_WIN
    ::_commit(aside.handle());
#else
    ::fsync(aside.handle());
#endif
    aside.close();
    if (!m_file.resize(keep) || !syncToDisk()) {
        *error = m_file.errorString();
        return false;
    }
    m_tornBytes = torn.size();
    return true;
}

bool RecordFile::append(const QByteArray &line, QString *error)
{
    if (!m_file.isOpen()) {
        *error = QStringLiteral("not open");
        return false;
    }
    const QByteArray whole = line + '\n';
    if (!lock()) {
        *error = QStringLiteral("cannot lock the file");
        return false;
    }
    // One write with O_APPEND: the line lands whole after whatever another station appended. A
    // write cut short (a full disk) is cut off again, so that the next line does not join it.
    const qint64 before = m_file.size();
    const qint64 written = m_file.write(whole);
    const bool synced = written == whole.size() && syncToDisk();
    if (!synced) {
        *error = m_file.errorString();
        if (written > 0 && m_file.resize(before))
            syncToDisk();
    }
    unlock();
    return synced;
}

bool RecordFile::lock()
{
#ifdef Q_OS_WIN
    return true;
#else
    int result;
    do {
        result = ::flock(m_file.handle(), LOCK_EX);
    } while (result != 0 && errno == EINTR);
    return result == 0;
#endif
}

void RecordFile::unlock()
{
#ifndef Q_OS_WIN
    ::flock(m_file.handle(), LOCK_UN);
#endif
}

bool RecordFile::syncToDisk()
{
#ifdef Q_OS_WIN
    return ::_commit(m_file.handle()) == 0;
#else
    int result;
    do {
        result = ::fsync(m_file.handle());
    } while (result != 0 && errno == EINTR);
    return result == 0;
#endif
}
