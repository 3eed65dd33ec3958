// The Windows implementation of StationSystem: FlushFileBuffers, LockFileEx, MoveFileEx and the
// console's virtual-terminal mode.
#include "station/StationSystem.h"

#include <QFileDevice>
#include <QFileInfo>
#include <QSaveFile>

#include <QFile>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace {

constexpr int DefaultColumns = 80;

HANDLE handleOf(QFileDevice &file)
{
    return HANDLE(::_get_osfhandle(file.handle()));
}

} // namespace

bool StationSystem::openFile(QFile &file, const QString &path, QIODevice::OpenMode mode)
{
    // Opened through the C runtime, so that the file's handle reaches the system calls below (a QFile
    // opened by name keeps its Windows handle to itself).
    int flags = _O_BINARY | _O_NOINHERIT;
    if ((mode & QIODevice::ReadWrite) == QIODevice::ReadWrite)
        flags |= _O_RDWR | _O_CREAT;
    else if (mode & QIODevice::WriteOnly)
        flags |= _O_WRONLY | _O_CREAT;
    else
        flags |= _O_RDONLY;
    if (mode & QIODevice::Append)
        flags |= _O_APPEND;
    const int fd = ::_wopen(reinterpret_cast<const wchar_t *>(path.utf16()), flags, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        file.setFileName(path);
        file.open(mode); // for its error text
        file.close();
        return false;
    }
    file.setFileName(path);
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::_close(fd);
        return false;
    }
    return true;
}

bool StationSystem::syncFile(QFileDevice &file)
{
    return file.handle() >= 0 && ::FlushFileBuffers(handleOf(file));
}

void StationSystem::syncFolder(const QString &)
{
    // Windows commits a folder's entries with the file's own flush.
}

bool StationSystem::lockFile(QFileDevice &file)
{
    OVERLAPPED whole {};
    return ::LockFileEx(handleOf(file), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
}

void StationSystem::unlockFile(QFileDevice &file)
{
    OVERLAPPED whole {};
    ::UnlockFileEx(handleOf(file), 0, MAXDWORD, MAXDWORD, &whole);
}

bool StationSystem::isFileAt(QFileDevice &, const QString &)
{
    // A file open here cannot be renamed over: it is always the one its path names.
    return true;
}

bool StationSystem::replaceFile(const QString &path, const QByteArray &content, QString *error)
{
    // QSaveFile writes a temporary file beside path, flushes it to the disk and moves it over path.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

QByteArray StationSystem::entryIdentity(const QString &)
{
    // COM ports are names, not entries: a port is the same while its name is listed.
    return QByteArray();
}

bool StationSystem::outputIsTerminal()
{
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output == INVALID_HANDLE_VALUE || output == nullptr || !::GetConsoleMode(output, &mode))
        return false;
    return ::SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

int StationSystem::terminalColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info {};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return DefaultColumns;
}
