/*
 * Gives out serial numbers from a state file that several takers may share. open() comes first: it
 * checks the file and keeps the path, the first number and the language. take() reads the file
 * anew each time, raises the value to at least the first number, commits the one after it and only
 * then hands the number out. Threads sharing the object are held apart by m_mutex, and the branch
 * for systems other than Windows also locks the file against other processes.
 */
#include "station/SerialNumberState.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMutexLocker>
#include <QSaveFile>

#include <cmath>
#include <cstring>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifndef Q_OS_WIN
// write() may accept only part of the bytes, so the loop goes on from where it stopped; a call
// interrupted by a signal is repeated.
bool writeAll(int fd, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QByteArray readAll(int fd)
{
    QByteArray content;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return content;
        content.append(buffer, int(n));
    }
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The state file, opened and locked; the lock is on the file the path names now, not on one that
// another station has just renamed away.
int openLocked(const QByteArray &path)
{
    for (;;) {
        // A missing file is created empty, which take() reads as no number given yet. O_CLOEXEC
        // keeps a started program from inheriting the descriptor and, with it, the lock.
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return -1;
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        // take() replaces the file by renaming, so a station that waited in flock() may wake with
        // the lock on the replaced file, whose number is already given. Comparing inode and device
        // with what the path names now shows this, and the loop opens the path again.
        struct stat held {};
        struct stat named {};
        if (locked == 0 && ::fstat(fd, &held) == 0 && ::stat(path.constData(), &named) == 0
            && held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            return fd;
        ::close(fd);
        if (locked != 0)
            return -1;
    }
}
#endif

} // namespace

bool SerialNumberState::parse(const QByteArray &content, qint64 *next)
{
    if (content.trimmed().isEmpty())
        return false;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonValue value = document.object().value(QStringLiteral("next"));
    if (!value.isDouble())
        return false;
    // A JSON number comes as a double, which holds whole numbers of this size exactly. 4294967296
    // is accepted, as it means that 4294967295 has been given; 7.5 and -1 are refused.
    const double number = value.toDouble();
    if (number < 0 || number > double(Exhausted) || std::floor(number) != number)
        return false;
    *next = qint64(number);
    return true;
}

QByteArray SerialNumberState::format(qint64 next)
{
    return QByteArrayLiteral("{\"next\": ") + QByteArray::number(next) + QByteArrayLiteral("}\n");
}

QString SerialNumberState::refusal(const QString &reason) const
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside the path is left
    // alone.
    return (m_english ? QStringLiteral("The serial-number state file \"%1\" is refused: %2.")
                      : QStringLiteral("Файл состояния серийных номеров \"%1\" отвергнут: %2."))
        .arg(m_path, reason);
}

QString SerialNumberState::unparsable() const
{
    return m_english ? QStringLiteral("it does not hold {\"next\": N}, N from 0 to 4294967296")
                     : QStringLiteral("он не содержит {\"next\": N}, N от 0 до 4294967296");
}

QString SerialNumberState::exhausted() const
{
    return m_english ? QStringLiteral("every 32-bit number has been given")
                     : QStringLiteral("все 32-битные номера уже выданы");
}

bool SerialNumberState::open(const QString &path, quint32 first, bool english, QString *error)
{
    // Set before the first check, because refusal() builds its line from the path and the
    // language.
    m_path = path;
    m_first = first;
    m_english = english;
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = refusal(file.errorString());
        return false;
    }
    const QByteArray content = file.readAll();
    // Empty: made by a station that ended before its first number was committed.
    if (content.isEmpty())
        return true;
    qint64 next = 0;
    if (!parse(content, &next)) {
        *error = refusal(unparsable());
        return false;
    }
    // The first number is below 2^32 by its type, so only the file's value can reach the limit.
    if (qMax<qint64>(next, first) >= Exhausted) {
        *error = refusal(exhausted());
        return false;
    }
    return true;
}

QString SerialNumberState::path() const
{
    return m_path;
}

bool SerialNumberState::take(quint32 *number, QString *error)
{
    // Held until return, so reading the state and replacing it are one step for the threads
    // sharing this object.
    QMutexLocker locker(&m_mutex);
#ifdef Q_OS_WIN
    QFile current(m_path);
    qint64 next = m_first;
    if (current.open(QIODevice::ReadOnly)) {
        const QByteArray content = current.readAll();
        if (!content.isEmpty() && !parse(content, &next)) {
            *error = refusal(unparsable());
            return false;
        }
    }
    // Windows may refuse to replace a file that is still open, and commit() below replaces this
    // one.
    current.close();
    next = qMax<qint64>(next, m_first);
    if (next >= Exhausted) {
        *error = refusal(exhausted());
        return false;
    }
    // QSaveFile writes to a temporary file and takes the real name only in commit(), so a failed
    // write leaves the old state whole.
    QSaveFile state(m_path);
    if (!state.open(QIODevice::WriteOnly) || state.write(format(next + 1)) < 0 || !state.commit()) {
        *error = refusal(state.errorString());
        return false;
    }
    *number = quint32(next);
    return true;
#else
    const QByteArray path = QFile::encodeName(m_path);
    const int fd = openLocked(path);
    if (fd < 0) {
        *error = refusal(systemError());
        return false;
    }
    const QByteArray content = readAll(fd);
    qint64 next = m_first;
    if (!content.isEmpty() && !parse(content, &next)) {
        ::close(fd);
        *error = refusal(unparsable());
        return false;
    }
    // With a first number of 1000, a file holding 500 gives 1000 and one holding 1500 gives 1500.
    next = qMax<qint64>(next, m_first);
    if (next >= Exhausted) {
        ::close(fd);
        *error = refusal(exhausted());
        return false;
    }

    // The next one goes to disk first, whole, under a name of this process, then takes the state's name.
    const QByteArray temporary = path + ".tmp" + QByteArray::number(qint64(::getpid()));
    // O_TRUNC empties a leftover from an ended process that had the same identifier.
    const int out = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The content is flushed before the rename; otherwise a power cut could leave the state's name
    // on a file whose bytes never reached the disk.
    bool written = out >= 0 && writeAll(out, format(next + 1)) && ::fsync(out) == 0;
    // close() stands first in the condition, so the descriptor is closed even after a failed
    // write, and an error it reports counts as a failed write.
    if (out >= 0)
        written = ::close(out) == 0 && written;
    written = written && ::rename(temporary.constData(), path.constData()) == 0;
    if (written) {
        // The rename is itself a change to the folder, so the folder is flushed too; without that
        // a power cut could bring the old state back and the number would be given twice. If this
        // step fails, the number is refused although the new state is in place, so it is skipped
        // and not reused.
        const QByteArray folder = QFile::encodeName(QFileInfo(m_path).absolutePath());
        const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        written = folderFd >= 0 && ::fsync(folderFd) == 0;
        if (folderFd >= 0)
            ::close(folderFd);
    }
    if (!written) {
        *error = refusal(systemError());
        ::unlink(temporary.constData());
    }
    ::close(fd); // lets the next station in
    // The caller gets a number only once its successor is committed. It is below 2^32 here, so the
    // cast loses nothing.
    if (!written)
        return false;
    *number = quint32(next);
    return true;
#endif
}
