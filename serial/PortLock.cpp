#include "serial/PortLock.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

PortLock::~PortLock()
{
    release();
}

PortLock::Result PortLock::acquire(const QString &location)
{
    release();
    const QByteArray path = QFile::encodeName(devicePath(location));
    // Non-blocking, so a modem line without carrier does not hold the open; no controlling terminal.
    int opened;
    do {
        opened = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0)
        return NotOpened;
    int locked;
    do {
        locked = ::flock(opened, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(opened);
        return held ? HeldElsewhere : NotOpened;
    }
    fd = opened;
    return Locked;
}

void PortLock::release()
{
    if (fd < 0)
        return;
    // Closing the last descriptor of the open file drops the lock.
    ::close(fd);
    fd = -1;
}

bool PortLock::isHeld() const
{
    return fd >= 0;
}

int PortLock::descriptor() const
{
    return fd;
}

QString PortLock::devicePath(const QString &location)
{
    if (location.startsWith(QLatin1Char('/')) || location.startsWith(QLatin1String("./"))
        || location.startsWith(QLatin1String("../")))
        return location;
    return QStringLiteral("/dev/") + location;
}
