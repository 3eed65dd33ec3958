// The POSIX implementation of StationSystem: fsync, flock, rename, isatty and TIOCGWINSZ.
#include "system/StationSystem.h"

#include <QFile>
#include <QFileDevice>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int DefaultColumns = 80;

// Call it straight after the failing call, before another library call can change errno.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Loops because write may take fewer bytes than asked: of 10 bytes, a first call that takes 4
// leaves done at 4, and the next asks for the other 6. Empty content succeeds without a call.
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

bool syncDescriptor(int fd)
{
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

} // namespace

bool StationSystem::openFile(QFile &file, const QString &path, QIODevice::OpenMode mode)
{
    file.setFileName(path);
    return file.open(mode);
}

bool StationSystem::syncFile(QFileDevice &file)
{
    // Reaches only bytes already handed to the descriptor, so a buffered QFile needs flush()
    // first. A file that is not open has handle -1 and gives false.
    return file.handle() >= 0 && syncDescriptor(file.handle());
}

void StationSystem::syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: a folder that cannot be opened is passed over, and replaceFile still reports
    // success.
    if (fd < 0)
        return;
    syncDescriptor(fd);
    ::close(fd);
}

bool StationSystem::lockFile(QFileDevice &file)
{
    int result;
    do {
        // The lock belongs to this opening of the file and goes when its last descriptor closes. A
        // signal can break the wait, which then starts again.
        result = ::flock(file.handle(), LOCK_EX);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

void StationSystem::unlockFile(QFileDevice &file)
{
    ::flock(file.handle(), LOCK_UN);
}

QString StationSystem::lockPathFor(const QString &path)
{
    return path;
}

bool StationSystem::isFileAt(QFileDevice &file, const QString &path)
{
    struct stat held {};
    struct stat named {};
    // Inode numbers are unique only within one device, so both must match. stat follows links, and
    // a path that no longer exists gives false.
    return ::fstat(file.handle(), &held) == 0 && ::stat(QFile::encodeName(path).constData(), &named) == 0
        && held.st_ino == named.st_ino && held.st_dev == named.st_dev;
}

bool StationSystem::replaceFile(const QString &path, const QByteArray &content, QString *error)
{
    const QByteArray target = QFile::encodeName(path);
    // A name of this process's own: stations sharing the folder never write one temporary file.
    const QByteArray temporary = target + ".tmp" + QByteArray::number(qint64(::getpid()));
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = systemError();
        return false;
    }
    // The content must be on the disk before the rename, or a power cut could leave path naming an
    // incomplete file.
    bool written = writeAll(fd, content) && syncDescriptor(fd);
    if (!written)
        *error = systemError();
    // Closes even after a failed write, but then keeps the first error's text.
    if (::close(fd) != 0 && written) {
        *error = systemError();
        written = false;
    }
    if (written && ::rename(temporary.constData(), target.constData()) != 0) {
        *error = systemError();
        written = false;
    }
    if (!written) {
        ::unlink(temporary.constData());
        return false;
    }
    syncFolder(QFileInfo(path).absolutePath());
    return true;
}

QByteArray StationSystem::entryIdentity(const QString &path)
{
    struct stat entry {};
    // lstat describes a link itself, not the device it points to. Device 5 and inode 310 give
    // "5:310", and a link adds its change time.
    if (::lstat(QFile::encodeName(path).constData(), &entry) != 0)
        return QByteArray();
    // A new entry gets a new inode; a link also keeps the time it was made (a node's own time also
    // moves when its permissions change, as udev sets them after plugging in).
    QByteArray identity = QByteArray::number(quint64(entry.st_dev)) + ':' + QByteArray::number(quint64(entry.st_ino));
    if (S_ISLNK(entry.st_mode))
        identity += ':' + QByteArray::number(qint64(entry.st_ctim.tv_sec)) + '.'
            + QByteArray::number(qint64(entry.st_ctim.tv_nsec));
    return identity;
}

QStringList StationSystem::comPortNames()
{
    return QStringList();
}

bool StationSystem::comPortPresent(const QString &)
{
    return false;
}

QString StationSystem::machineSettingsFolder()
{
    return QStringLiteral("/etc/velkora");
}

bool StationSystem::readHiddenLine(QString *line)
{
    termios before {};
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &before) == 0;
    if (terminal) {
        termios hidden = before;
        hidden.c_lflag &= ~tcflag_t(ECHO);
        hidden.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    }
    QByteArray bytes;
    bool any = false;
    char c = 0;
    while (true) {
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || c == '\n')
            break;
        any = true;
        bytes += c;
    }
    if (terminal)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    *line = QString::fromLocal8Bit(bytes);
    return any || c == '\n';
}

bool StationSystem::outputIsTerminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

int StationSystem::terminalColumns()
{
    struct winsize size {};
    // The call fails when output is a pipe or a file, and some terminals report 0 columns; both
    // fall back to 80.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return DefaultColumns;
}

QString StationSystem::userName()
{
    // The account the process runs as, not what the environment says it is.
    const uid_t uid = ::geteuid();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    QByteArray buffer(size > 0 ? int(size) : 16384, '\0');
    struct passwd entry {};
    struct passwd *found = nullptr;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int error = ::getpwuid_r(uid, &entry, buffer.data(), size_t(buffer.size()), &found);
        if (error == ERANGE) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (error != 0 || !found)
            break;
        return QString::fromLocal8Bit(found->pw_name);
    }
    return QString::number(uid);
}
