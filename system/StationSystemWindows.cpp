// The Windows implementation of StationSystem: FlushFileBuffers, LockFileEx, MoveFileEx and the
// console's virtual-terminal mode.
#include "system/StationSystem.h"

#include <QFileDevice>
#include <QFileInfo>
#include <QSaveFile>

#include <QFile>
#include <QRegularExpression>
#include <QVector>

#include <cstdio>
#include <string>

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

QString StationSystem::lockPathFor(const QString &path)
{
    // A file open here (the lock's holder) can be neither renamed over nor removed.
    return path + QStringLiteral(".lock");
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

QStringList StationSystem::comPortNames()
{
    QStringList names;
    QVector<wchar_t> buffer(65536);
    const DWORD length = ::QueryDosDeviceW(nullptr, buffer.data(), DWORD(buffer.size()));
    static const QRegularExpression comPort(QStringLiteral("^COM[1-9][0-9]*$"), QRegularExpression::CaseInsensitiveOption);
    for (DWORD at = 0; at < length && buffer[int(at)] != 0;) {
        const QString name = QString::fromWCharArray(buffer.data() + at);
        if (comPort.match(name).hasMatch())
            names << name.toUpper();
        at += DWORD(name.size()) + 1;
    }
    return names;
}

bool StationSystem::comPortPresent(const QString &name)
{
    const std::wstring device = name.toStdWString();
    wchar_t target[1024];
    if (::QueryDosDeviceW(device.c_str(), target, DWORD(sizeof target / sizeof target[0])) != 0)
        return true;
    // Some drivers (and Wine's ports made by a link) are not in the name space until opened. An open
    // that asks for no access reads nothing and writes nothing; a port in use refuses it.
    const std::wstring path = (QStringLiteral("\\\\.\\") + name).toStdWString();
    const HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
        return true;
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

QString StationSystem::machineSettingsFolder()
{
    const QString common = qEnvironmentVariable("ProgramData", QStringLiteral("C:\\ProgramData"));
    return common + QStringLiteral("\\Velkora");
}

bool StationSystem::readHiddenLine(QString *line)
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    const bool console = GetConsoleMode(input, &mode) != 0;
    if (console) {
        SetConsoleMode(input, mode & ~DWORD(ENABLE_ECHO_INPUT));
        std::wstring typed;
        wchar_t c = 0;
        DWORD got = 0;
        bool any = false;
        while (ReadConsoleW(input, &c, 1, &got, nullptr) && got == 1 && c != L'\n') {
            any = true;
            if (c != L'\r')
                typed += c;
        }
        SetConsoleMode(input, mode);
        fputs("\n", stderr);
        *line = QString::fromStdWString(typed);
        return any || c == L'\n';
    }
    std::string bytes;
    char c = 0;
    DWORD got = 0;
    bool any = false;
    while (ReadFile(input, &c, 1, &got, nullptr) && got == 1 && c != '\n') {
        any = true;
        if (c != '\r')
            bytes += c;
    }
    *line = QString::fromLocal8Bit(bytes.c_str());
    return any || c == '\n';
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

QString StationSystem::userName()
{
    wchar_t name[257] {};
    DWORD size = DWORD(sizeof name / sizeof name[0]);
    if (!::GetUserNameW(name, &size))
        return QString();
    return QString::fromWCharArray(name);
}
