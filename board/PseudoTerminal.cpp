/*
 * Runs the board's end of a pseudo-terminal: open() creates the pair, after which read() and
 * writeAll() move bytes through the non-blocking master. The slave side is opened here too, to set
 * up the line, to keep it from hanging up and to stop the host's output. m_slavePath is set by
 * open(), so the methods that open or watch the slave need it to have run. m_flowSlave is in use
 * only while m_outputStopped is true, and close() undoes the stop before it drops the descriptors.
 */
#include "board/PseudoTerminal.h"

#include "board/TerminalRate.h"

#include <QElapsedTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Reads errno, so it must be called straight after the failing call, before any close() that may
// change it.
QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// Raw 8N1 at 9600, the line as the chip's ROM boot loader expects it after reset.
bool makeRaw(int fd)
{
    struct termios settings {};
    if (::tcgetattr(fd, &settings) != 0)
        return false;
    ::cfmakeraw(&settings);
    // CLOCAL ignores the modem control lines and CREAD enables the receiver.
    settings.c_cflag |= CLOCAL | CREAD;
    // With VMIN 1 and VTIME 0 a blocking read waits for one byte and has no time-out.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    ::cfsetispeed(&settings, B9600);
    ::cfsetospeed(&settings, B9600);
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

} // namespace

PseudoTerminal::~PseudoTerminal()
{
    close();
}

// Once the master exists, each failure goes through close(), so a failed open() leaves no
// descriptor behind and isOpen() false.
bool PseudoTerminal::open(QString *error)
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) {
        *error = systemError("posix_openpt");
        return false;
    }
    // The slave cannot be opened until unlockpt() has run, so this comes before openSlave().
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        *error = systemError("grantpt/unlockpt");
        close();
        return false;
    }
    char name[128] = {};
    if (::ptsname_r(m_master, name, sizeof name) != 0) {
        *error = systemError("ptsname");
        close();
        return false;
    }
    m_slavePath = QString::fromLocal8Bit(name);
    // read() and writeAll() rely on EAGAIN from the master to tell "nothing now" from a failure; a
    // blocking master would hang them.
    const int flags = ::fcntl(m_master, F_GETFL);
    if (flags < 0 || ::fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0) {
        *error = systemError("fcntl");
        close();
        return false;
    }
    if (!openSlave(error)) {
        close();
        return false;
    }
    return true;
}

bool PseudoTerminal::openSlave(QString *error)
{
    m_slave = ::open(m_slavePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_slave < 0) {
        *error = systemError("open slave");
        return false;
    }
    if (!makeRaw(m_slave)) {
        *error = systemError("tcsetattr");
        releaseSlave();
        return false;
    }
    return true;
}

// A second call while output is stopped changes nothing and returns true.
bool PseudoTerminal::stopHostOutput(QString *error)
{
    if (m_outputStopped)
        return true;
    int fd = m_slave;
    if (fd < 0) {
        m_flowSlave = ::open(m_slavePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_flowSlave < 0) {
            *error = systemError("open the host's side to stop its output");
            return false;
        }
        fd = m_flowSlave;
    }
    // The stop applies to the terminal, not to this descriptor, so it also holds the host's writes
    // through its own descriptor.
    if (::tcflow(fd, TCOOFF) != 0) {
        *error = systemError("tcflow");
        if (m_flowSlave >= 0)
            ::close(m_flowSlave);
        m_flowSlave = -1;
        return false;
    }
    m_outputStopped = true;
    return true;
}

// Must use a slave descriptor that is still open: the extra one if there is one, else the board's
// own.
void PseudoTerminal::resumeHostOutput()
{
    if (!m_outputStopped)
        return;
    ::tcflow(m_flowSlave >= 0 ? m_flowSlave : m_slave, TCOON);
    m_outputStopped = false;
    if (m_flowSlave >= 0)
        ::close(m_flowSlave);
    m_flowSlave = -1;
}

// The caller owns the returned descriptor. The watch is on the path, so opens made by openSlave()
// or stopHostOutput() while it exists are reported as well.
int PseudoTerminal::watchHostOpen(QString *error)
{
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 || ::inotify_add_watch(fd, m_slavePath.toLocal8Bit().constData(), IN_OPEN) < 0) {
        *error = systemError("inotify");
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until nothing is pending, so the descriptor becomes readable again only with a new event.
// The buffer is aligned because the records are read in place.
bool PseudoTerminal::hostOpened(int watchFd)
{
    alignas(inotify_event) char events[4096];
    bool opened = false;
    for (;;) {
        const ssize_t n = ::read(watchFd, events, sizeof events);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return opened;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            opened = opened || (event->mask & IN_OPEN);
            // Records vary in length: the fixed header plus len bytes of name.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

void PseudoTerminal::close()
{
    // Done before releaseSlave(), which would otherwise duplicate the descriptor to keep the stop
    // alive.
    resumeHostOutput();
    releaseSlave();
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

bool PseudoTerminal::isOpen() const
{
    return m_master >= 0;
}

int PseudoTerminal::masterFd() const
{
    return m_master;
}

QString PseudoTerminal::slavePath() const
{
    return m_slavePath;
}

bool PseudoTerminal::holdsSlave() const
{
    return m_slave >= 0;
}

void PseudoTerminal::releaseSlave()
{
    // Output stopped through the board's own descriptor goes on through a descriptor of its own.
    if (m_slave >= 0 && m_outputStopped && m_flowSlave < 0) {
        // The duplicate keeps the slave side open, so the master sees no hang-up until
        // resumeHostOutput() closes it.
        m_flowSlave = ::dup(m_slave);
    }
    if (m_slave >= 0)
        ::close(m_slave);
    m_slave = -1;
}

// A slave still held is left as it is, with its settings not reset.
bool PseudoTerminal::reopenSlave(QString *error)
{
    if (m_slave >= 0)
        return true;
    return openSlave(error);
}

int PseudoTerminal::hostRate() const
{
    return m_master >= 0 ? TerminalRate::rate(m_master) : -1;
}

int PseudoTerminal::read(char *buffer, int size)
{
    for (;;) {
        const ssize_t n = ::read(m_master, buffer, size_t(size));
        if (n > 0)
            return int(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return -1; // EIO: no slave open any more
    }
}

// timeoutMs covers the whole call, not each wait. On false, part of the data may already have gone
// out; empty data gives true at once.
bool PseudoTerminal::writeAll(const QByteArray &data, int stopFd, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    int done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(m_master, data.constData() + done, size_t(data.size() - done));
        if (n > 0) {
            done += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        // Recomputed on each pass: with 500 ms allowed and 200 gone, the next wait lasts at most
        // 300.
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return false;
        struct pollfd fds[2] = {{m_master, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        // An interrupted poll leaves revents at 0, so the loop simply tries the write again.
        if (::poll(fds, 2, int(left)) < 0 && errno != EINTR)
            return false;
        if (fds[1].revents & POLLIN)
            return false;
    }
    return true;
}
