#include "records/RecordFile.h"

#include <QFileInfo>

#include "system/StationSystem.h"

namespace {

constexpr qint64 TailChunk = 4096;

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
    // Unbuffered: every write goes to the system at once, appended at the file's end (O_APPEND).
    if (QFileInfo(path).isDir()
        || !StationSystem::openFile(m_file, path, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered)) {
        *error = QFileInfo(path).isDir() ? QStringLiteral("Is a directory") : m_file.errorString();
        m_file.close();
        return false;
    }
    if (!existed)
        StationSystem::syncFolder(QFileInfo(path).absolutePath());
    if (!StationSystem::lockFile(m_file)) {
        *error = QStringLiteral("cannot lock the file");
        m_file.close();
        return false;
    }
    const bool moved = moveTornLineAside(error);
    StationSystem::unlockFile(m_file);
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
    QFile aside;
    if (!StationSystem::openFile(aside, tornPath(), QIODevice::WriteOnly | QIODevice::Append)
        || aside.write(torn) != torn.size() || !aside.flush()
        || !StationSystem::syncFile(aside)) {
        *error = aside.errorString();
        return false;
    }
    aside.close();
    if (!m_file.resize(keep) || !StationSystem::syncFile(m_file)) {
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
    if (!StationSystem::lockFile(m_file)) {
        *error = QStringLiteral("cannot lock the file");
        return false;
    }
    // One write with O_APPEND: the line lands whole after whatever another station appended. A
    // write cut short (a full disk) is cut off again, so that the next line does not join it.
    const qint64 before = m_file.size();
    const qint64 written = m_file.write(whole);
    const bool synced = written == whole.size() && StationSystem::syncFile(m_file);
    if (!synced) {
        *error = m_file.errorString();
        if (written > 0 && m_file.resize(before))
            StationSystem::syncFile(m_file);
    }
    StationSystem::unlockFile(m_file);
    return synced;
}

