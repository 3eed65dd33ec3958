#include "board/VirtualBoard.h"

#include "board/ReleaseSignal.h"
#include "board/StopSignal.h"
#include "serial/PreciseWait.h"
#include "target/RamLoaderProtocol.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int ReadChunk = 4096;
constexpr int ReopenRetryMs = 100;
constexpr int MaxBytesShown = 16;
constexpr int BoardNiceness = -10; // takes effect only with the privilege to raise priority
// How long a change of the host's line settings may precede its hang-up when it closes the port
// (generous: a loaded machine may hold the host up between the two).
constexpr int CloseAfterRestoreMs = 200;

QString hexBytes(const QByteArray &bytes)
{
    QString text = QString::fromLatin1(bytes.left(MaxBytesShown).toHex(' '));
    if (bytes.size() > MaxBytesShown)
        text += QStringLiteral(" ...");
    return text;
}

// Blocks until the stop signal or the time-out; true when a stop was requested.
// The erase's hold: false when it ran its time or SIGUSR1 ended it, true on a stop.
bool holdErase(int timeoutMs)
{
    struct pollfd fds[2] = {{StopSignal::fd(), POLLIN, 0}, {ReleaseSignal::fd(), POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (fds[0].revents & POLLIN))
            return true;
        ReleaseSignal::drain();
        return false;
    }
}

bool waitForStop(int timeoutMs)
{
    struct pollfd fd = {StopSignal::fd(), POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&fd, 1, timeoutMs);
        if (ready >= 0)
            return ready > 0;
        if (errno != EINTR)
            return true;
    }
}

} // namespace

VirtualBoard::VirtualBoard(const BoardOptions &options)
    : m_options(options)
    , m_rom(&m_memory, &m_options.faults)
    , m_loader(&m_memory, &m_options.faults)
    , m_pacer(false, 0, -1)
{
    m_silentFrom = m_options.faults.smallestArgument(FaultSet::SilentFrom);
    m_portGoneAfter = m_options.faults.smallestArgument(FaultSet::PortGone);
}

VirtualBoard::~VirtualBoard()
{
    if (m_openWatch >= 0)
        ::close(m_openWatch);
    if (m_linkMade)
        QFile::remove(m_options.linkPath);
}

bool VirtualBoard::setUp(QString *error)
{
    if (!m_options.flashFile.isEmpty() && !m_memory.loadFlash(m_options.flashFile, error))
        return false;
    if (!StopSignal::install() || !ReleaseSignal::install()) {
        *error = QStringLiteral("cannot install the signal handlers");
        return false;
    }
    m_pacer = LinePacer(m_options.pace, m_options.latencyUs * 1000, StopSignal::fd());
    m_pacer.setRate(m_boardRate);
    PreciseWait::useFineTimerSlack(); // the board is single-threaded: this is its only thread
    // A real board never waits for a processor: when allowed, the board runs ahead of ordinary
    // processes, so that a loaded machine holds its reads up less (a host's flush discards what
    // the board has not read yet).
    ::setpriority(PRIO_PROCESS, 0, BoardNiceness);
    m_report.touchRate(m_boardRate);
    if (!m_pty.open(error))
        return false;
    m_pacer.watchInput(m_pty.masterFd(), [this]() { return readWhileBusy(); });
    m_pacer.setDeliver([this](const QByteArray &bytes) { return deliver(bytes); });
    if (m_options.holdOutputMs >= 0) {
        // Stopped before the path is printed: the host's very first write meets it.
        if (!m_pty.stopHostOutput(error))
            return false;
        m_openWatch = m_pty.watchHostOpen(error);
        if (m_openWatch < 0)
            return false;
    }
    if (!m_options.linkPath.isEmpty()) {
        const QFileInfo existing(m_options.linkPath);
        if (existing.isSymLink()) {
            QFile::remove(m_options.linkPath);
        } else if (existing.exists()) {
            *error = QStringLiteral("%1 exists and is not a symbolic link").arg(m_options.linkPath);
            return false;
        }
        if (!QFile::link(m_pty.slavePath(), m_options.linkPath)) {
            *error = QStringLiteral("cannot make the link %1").arg(m_options.linkPath);
            return false;
        }
        m_linkMade = true;
    }
    return true;
}

QString VirtualBoard::portPath() const
{
    return m_pty.slavePath();
}

const BoardReport &VirtualBoard::report() const
{
    return m_report;
}

quint8 VirtualBoard::garble(quint8 byte)
{
    // Bit 7 set rules out every command letter, zero and CR; the XOR changes bits 0, 2
    // and 5 whatever bit 7 was, so the result never equals the byte sent.
    return quint8((byte ^ 0xA5) | 0x80);
}

void VirtualBoard::log(const QString &line)
{
    std::fputs(qPrintable(QStringLiteral("velkora-board: ") + line + QLatin1Char('\n')), stderr);
    std::fflush(stderr);
}

int VirtualBoard::run()
{
    if (m_openWatch >= 0 && !holdOutputAfterOpen())
        return finish();
    char buffer[ReadChunk];
    for (;;) {
        if (!m_pty.isOpen()) {
            // The port is gone (fault): nothing more to serve.
            if (m_options.once || waitForStop(-1))
                break;
            continue;
        }
        if (!m_pendingInput.isEmpty()) {
            const Chunk chunk = m_pendingInput.takeFirst();
            if (!serve(chunk.bytes, chunk.readTimeNs, chunk.hostRate))
                break;
            continue;
        }
        // Replies held in the adapter leave when due, unless a command comes first whose
        // reply may join them.
        if (m_pacer.heldUntilNs() >= 0) {
            if (!m_pacer.holdReplies())
                break;
            continue;
        }
        struct pollfd fds[2] = {{StopSignal::fd(), POLLIN, 0}, {m_pty.masterFd(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            log(QStringLiteral("poll failed"));
            break;
        }
        if (fds[0].revents)
            break;
        if (!fds[1].revents)
            continue;
        if (!readLate())
            break;
        // The bytes were there when poll returned: the read itself takes no wire time.
        const qint64 readTime = PreciseWait::nowNs();
        const int n = m_pty.read(buffer, ReadChunk);
        if (n > 0) {
            m_bytesRead += n;
            const int hostRate = m_pty.hostRate();
            m_pty.releaseSlave(); // the host has the port now: its close becomes a hang-up
            if (!serve(QByteArray(buffer, n), readTime, hostRate))
                break;
            continue;
        }
        if (n == 0)
            continue;
        // What the board sent before the host closed the port still counts as sent.
        if (!m_pacer.flushReplies())
            break;
        flushUnknown();
        if (m_options.once) {
            log(QStringLiteral("the host closed the port"));
            break;
        }
        log(QStringLiteral("the host closed the port: the board resets to its ROM boot loader at %1 baud")
                .arg(StartRate));
        resetBoard();
        QString error;
        if (!m_pty.reopenSlave(&error)) {
            // Most likely a new host holds the port exclusively already; look again shortly.
            if (waitForStop(ReopenRetryMs))
                break;
        }
    }
    return finish();
}

bool VirtualBoard::readWhileBusy()
{
    char buffer[ReadChunk];
    const qint64 readTime = PreciseWait::nowNs();
    const int n = m_pty.read(buffer, ReadChunk);
    if (n <= 0)
        return n == 0;
    m_bytesRead += n;
    const int hostRate = m_pty.hostRate();
    m_pty.releaseSlave();
    m_pendingInput.append({QByteArray(buffer, n), readTime, hostRate});
    return true;
}

bool VirtualBoard::receiverTakes(qint64 arrivalNs)
{
    if (m_options.rxFifo <= 0)
        return true;
    // Bytes the board has taken by the time this one arrives have left the receiver.
    while (!m_receiverTakes.empty() && m_receiverTakes.front() <= arrivalNs)
        m_receiverTakes.pop_front();
    if (int(m_receiverTakes.size()) >= m_options.rxFifo)
        return false;
    // The board takes it once it has arrived and the transmitter has sent what was asked before.
    m_receiverTakes.push_back(qMax(arrivalNs, m_pacer.transmitUntilNs()));
    return true;
}

bool VirtualBoard::hostClosesSoon() const
{
    // Closing a port restores the line settings it had before it was opened, right after the
    // last bytes were written. Bytes read after that restore were still sent at the rate in
    // force; a hang-up that follows at once, before any further byte, tells that case apart
    // from a host that has switched its rate and goes on talking.
    struct pollfd fd = {m_pty.masterFd(), POLLIN, 0};
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const int left = CloseAfterRestoreMs - int(timer.elapsed());
        if (left <= 0)
            return false;
        const int ready = ::poll(&fd, 1, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        return (fd.revents & POLLHUP) != 0;
    }
}

bool VirtualBoard::serve(const QByteArray &chunk, qint64 readTimeNs, int hostRate)
{
    // A pseudo-terminal carries no rate with its bytes, and the board may read them late, after
    // the host has switched; on a real line every byte crosses at the rate it was sent with.
    // The host switches only right after a rate command, so as long as one is under way (or only
    // the rest of a zero burst came before it), its bytes count at the host's old rate. Any other
    // byte counts at the rate the host's side has now.
    if (m_hostRate < 0)
        m_hostRate = hostRate; // the host's first bytes
    qint64 garbledFrom = -1;
    int garbledCount = 0;
    int garbledRate = 0;
    int lostCount = 0;
    for (int i = 0; i < chunk.size(); ++i) {
        const quint8 received = quint8(chunk.at(i));
        const bool beforeSwitch = hostRate != m_hostRate && !m_loaderActive && m_rom.mayPrecedeRateSwitch(received);
        if (!beforeSwitch && hostRate != m_hostRate) {
            if (!m_hostSwitchExpected && m_hostRate == m_boardRate) {
                if (hostClosesSoon())
                    hostRate = m_hostRate; // the host's close restored its old line settings after these bytes left
                else if (!m_loaderActive)
                    log(QStringLiteral("the host's line went from %1 to %2 baud without a rate command reaching the "
                                       "board (a host's flush on a pseudo-terminal discards what the board has not "
                                       "read yet)")
                            .arg(m_hostRate)
                            .arg(hostRate));
            }
            m_hostRate = hostRate;
            m_hostSwitchExpected = false;
        }
        const bool rateByte = !m_loaderActive && m_rom.takesRateCommandByte(received);
        quint8 byte = received;
        if (m_hostRate != m_boardRate) {
            if (garbledFrom < 0)
                garbledFrom = m_received;
            ++garbledCount;
            garbledRate = m_hostRate;
            byte = garble(byte);
        }
        m_report.countHostToBoard(m_boardRate, 1);
        m_pacer.consume(readTimeNs);
        const qint64 offset = m_received++;
        if (receiverTakes(m_pacer.arrivalNs())) {
            const PeerOutput out = m_loaderActive ? m_loader.receive(byte, offset) : m_rom.receive(byte, offset);
            const bool takesRead = out.command == QLatin1String("V");
            if (takesRead)
                noteRead(offset);
            else if (!out.command.isEmpty())
                closeReads();
            if (!handle(out, byte, offset))
                return false;
            if (takesRead)
                m_readsHeld.push_back({m_bytesRead, 1});
            if (rateByte && !m_rom.inRateCommand()) {
                // The rate command is over: the host switches now, if it has not done so already.
                m_hostSwitchExpected = hostRate == m_hostRate;
                m_hostRate = hostRate;
            }
        } else {
            // Overrun: the byte crossed the line, but the board never sees it.
            m_report.countLost(1);
            ++lostCount;
        }
        if (m_received == m_portGoneAfter) {
            closePort(QStringLiteral("port-gone: closing the board's side after %1 bytes received").arg(m_received));
            break;
        }
    }
    if (lostCount > 0)
        log(QStringLiteral("rx-fifo: %1 received byte(s) lost to a full receiver").arg(lostCount));
    if (garbledCount > 0) {
        log(QStringLiteral("%1 bytes from offset %2 garbled: the host's line is at %3 baud, the board at %4 baud")
                .arg(garbledCount)
                .arg(garbledFrom)
                .arg(garbledRate)
                .arg(m_boardRate));
    }
    flushUnknown();
    return true;
}

void VirtualBoard::noteRead(qint64 offset)
{
    // Reads answered before this one had it unanswered with them if it had already been received
    // when they were answered; those answered after it arrived are done.
    while (!m_readsHeld.empty() && m_readsHeld.front().receivedUpTo <= offset) {
        m_report.countReadsHeld(m_readsHeld.front().held);
        m_readsHeld.pop_front();
    }
    for (ReadHeld &read : m_readsHeld)
        ++read.held;
}

void VirtualBoard::closeReads()
{
    for (const ReadHeld &read : m_readsHeld)
        m_report.countReadsHeld(read.held);
    m_readsHeld.clear();
}

bool VirtualBoard::handle(const PeerOutput &out, quint8 byte, qint64 offset)
{
    if (out.unknownByte) {
        if (m_unknownStart < 0)
            m_unknownStart = offset;
        m_unknownBytes.append(char(byte));
    } else {
        flushUnknown();
    }
    if (!out.diagnostic.isEmpty())
        log(out.diagnostic);
    if (!out.command.isEmpty()) {
        m_report.addCommand(out.command);
        if (!m_silent && m_silentFrom > 0 && m_report.commands() >= m_silentFrom) {
            m_silent = true;
            log(QStringLiteral("silent-from: no more answers from command %1 (%2) on")
                    .arg(m_report.commands())
                    .arg(out.command));
        }
    }
    if (!out.reply.isEmpty() && !m_silent) {
        if (out.command == QLatin1String("E") && m_options.eraseMs > 0) {
            log(QStringLiteral("the erase takes %1 ms").arg(m_options.eraseMs));
            if (holdErase(int(m_options.eraseMs)))
                return false;
        }
        if (!sendReply(out.reply))
            return false;
        if (!out.command.isEmpty() && m_options.faults.hits(FaultSet::TrailingByte, m_report.commands()))
            queueUnasked(QStringLiteral("trailing-byte"), 1, out.command);
        const qint64 noise = out.command.isEmpty() ? -1 : m_options.faults.secondArgument(FaultSet::Noise, m_report.commands());
        if (noise > 0)
            queueUnasked(QStringLiteral("noise"), int(noise), out.command);
    }
    if (out.newRate != 0) {
        // Held replies went out at the old rate.
        if (!m_pacer.flushReplies())
            return false;
        if (m_options.faults.has(FaultSet::IgnoreRate)) {
            log(QStringLiteral("ignore-rate: stays at %1 baud instead of %2").arg(m_boardRate).arg(out.newRate));
        } else {
            m_boardRate = int(out.newRate);
            m_pacer.setRate(m_boardRate);
            m_report.touchRate(m_boardRate);
        }
    }
    if (out.startLoader)
        m_loaderActive = true;
    if (!out.command.isEmpty()) {
        const qint64 next = m_report.commands() + 1;
        const qint64 holdMs = m_options.faults.durationMs(FaultSet::HoldOutput, next);
        if (holdMs >= 0 && !holdOutput(next, holdMs))
            return false;
    }
    return true;
}

bool VirtualBoard::holdOutput(qint64 beforeCommand, qint64 ms)
{
    QString error;
    if (!m_pty.stopHostOutput(&error)) {
        log(QStringLiteral("hold-output: cannot stop the host's output before command %1: %2").arg(beforeCommand).arg(error));
        return true;
    }
    log(QStringLiteral("hold-output: the host's output stopped for %1 ms before command %2").arg(ms).arg(beforeCommand));
    const bool stop = waitForStop(int(ms));
    m_pty.resumeHostOutput();
    m_report.addOutputHold(beforeCommand, ms);
    return !stop;
}

bool VirtualBoard::holdOutputAfterOpen()
{
    struct pollfd fds[2] = {{StopSignal::fd(), POLLIN, 0}, {m_openWatch, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[0].revents)
            return false;
        if (m_pty.hostOpened(m_openWatch))
            break;
    }
    ::close(m_openWatch);
    m_openWatch = -1;
    log(QStringLiteral("hold-output: the host opened the port; its output stays stopped for %1 ms")
            .arg(m_options.holdOutputMs));
    const bool stop = waitForStop(int(m_options.holdOutputMs));
    m_pty.resumeHostOutput();
    m_report.addOutputHold(1, m_options.holdOutputMs);
    return !stop;
}

bool VirtualBoard::sendReply(const QByteArray &reply)
{
    QByteArray unasked;
    for (const Unasked &bytes : qAsConst(m_unasked)) {
        log(QStringLiteral("%1: %2 unasked byte(s) %3 after the reply to command %4 (%5), sent in front of the next "
                           "reply (%6 byte(s))")
                .arg(bytes.fault)
                .arg(bytes.count)
                .arg(QString::fromLatin1(QByteArray(1, char(TrailingByte)).toHex()))
                .arg(bytes.afterCommand)
                .arg(bytes.command)
                .arg(reply.size()));
        unasked.append(QByteArray(bytes.count, char(TrailingByte)));
    }
    m_unasked.clear();
    return m_pacer.reply(reply, unasked);
}

bool VirtualBoard::readLate()
{
    // What arrives once command N - 1 has been served is command N (or the rest of a zero burst).
    const qint64 next = m_report.commands() + 1;
    if (next == m_lateReadsDone)
        return true;
    const qint64 durationMs = m_options.faults.durationMs(FaultSet::ReadLate, next);
    if (durationMs < 0)
        return true;
    m_lateReadsDone = next;
    log(QStringLiteral("read-late: leaves command %1 unread for %2 ms").arg(next).arg(durationMs));

    // Bytes the kernel has already passed on to the board's side survive a host's output flush; on a
    // loaded machine they may not have been passed on yet, and then the flush discards them. Packet mode
    // tells the board of the flush, so it drops what it has not read, every time rather than by chance.
    const int master = m_pty.masterFd();
    int on = 1;
    const bool watched = ::ioctl(master, TIOCPKT, &on) == 0;
    const qint64 deadline = PreciseWait::nowNs() + durationMs * 1000000;
    bool stopped = false;
    for (;;) {
        const qint64 left = deadline - PreciseWait::nowNs();
        if (left <= 0)
            break;
        struct pollfd fds[2] = {{StopSignal::fd(), POLLIN, 0}, {master, short(watched ? POLLPRI : 0), 0}};
        const struct timespec timeout = {time_t(left / 1000000000), long(left % 1000000000)};
        const int ready = ::ppoll(fds, 2, &timeout, nullptr);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[0].revents) {
            stopped = true;
            break;
        }
        if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))
            break; // the host is gone: the main loop sees it
        if (!(fds[1].revents & POLLPRI))
            continue;
        char status = 0;
        if (::read(master, &status, 1) != 1 || !(status & TIOCPKT_FLUSHWRITE))
            continue;
        int unread = 0;
        ::ioctl(master, FIONREAD, &unread);
        ::tcflush(master, TCIFLUSH);
        log(QStringLiteral("read-late: the host flushed its output; %1 byte(s) of command %2 not read yet are lost")
                .arg(unread)
                .arg(next));
    }
    int off = 0;
    if (watched)
        ::ioctl(master, TIOCPKT, &off);
    return !stopped;
}

void VirtualBoard::queueUnasked(const QString &fault, int count, const QString &command)
{
    m_unasked.append({fault, count, m_report.commands(), command});
}

void VirtualBoard::dropUnasked(const QString &why)
{
    // Worded apart from the line of bytes sent, which tests and users look for.
    for (const Unasked &bytes : qAsConst(m_unasked)) {
        log(QStringLiteral("%1: the %2 unasked byte(s) queued after the reply to command %3 (%4) were never sent: %5")
                .arg(bytes.fault)
                .arg(bytes.count)
                .arg(bytes.afterCommand)
                .arg(bytes.command, why));
    }
    m_unasked.clear();
}

bool VirtualBoard::deliver(const QByteArray &bytes)
{
    QByteArray wire = bytes;
    const int hostRate = m_pty.hostRate();
    // A host that needs no answer to its last command may close the port before the answer
    // arrives; its close restored its old line settings. The answer crosses the line at the
    // board's rate and is lost, not garbled.
    if (hostRate != m_boardRate && hostClosesSoon()) {
        m_report.countBoardToHost(m_boardRate, wire.size());
        log(QStringLiteral("the host closed the port before the %1 reply byte(s) to its last command arrived")
                .arg(wire.size()));
        return true;
    }
    if (hostRate != m_boardRate) {
        for (char &c : wire)
            c = char(garble(quint8(c)));
        log(QStringLiteral("%1 reply bytes garbled: the host's line is at %2 baud, the board at %3 baud")
                .arg(wire.size())
                .arg(hostRate)
                .arg(m_boardRate));
    }
    m_report.countBoardToHost(m_boardRate, wire.size());
    if (!m_pty.writeAll(wire, StopSignal::fd(), WriteTimeoutMs)) {
        if (StopSignal::requested())
            return false;
        log(QStringLiteral("could not hand %1 reply bytes to the host").arg(wire.size()));
    }
    return true;
}

void VirtualBoard::resetBoard()
{
    dropUnasked(QStringLiteral("the host closed the port before another reply"));
    m_receiverTakes.clear();
    m_rom.reset();
    m_loader.reset();
    m_loaderActive = false;
    m_boardRate = StartRate;
    m_hostRate = -1;
    m_hostSwitchExpected = false;
    m_pacer.setRate(m_boardRate);
    m_report.touchRate(m_boardRate);
}

void VirtualBoard::flushUnknown()
{
    if (m_unknownBytes.isEmpty())
        return;
    log(QStringLiteral("%1 unknown command byte(s) ignored at offset %2: %3")
            .arg(m_unknownBytes.size())
            .arg(m_unknownStart)
            .arg(hexBytes(m_unknownBytes)));
    m_unknownBytes.clear();
    m_unknownStart = -1;
}

void VirtualBoard::closePort(const QString &why)
{
    flushUnknown();
    log(why);
    m_pty.close();
    // Unplugged: the port's name goes with it, as a USB adapter's does.
    if (m_linkMade) {
        QFile::remove(m_options.linkPath);
        m_linkMade = false;
    }
    // Nothing more is read or served from a line that is gone.
    m_pacer.watchInput(-1, {});
    m_pendingInput.clear();
    dropUnasked(QStringLiteral("the port went before another reply"));
}

int VirtualBoard::finish()
{
    flushUnknown();
    dropUnasked(QStringLiteral("no reply followed"));
    closeReads();
    int exitCode = 0;
    QString error;
    if (!m_options.dumpFile.isEmpty() && !m_memory.dumpFlash(m_options.dumpFile, &error)) {
        log(error);
        exitCode = 1;
    }
    if (!m_options.reportFile.isEmpty() && !m_report.writeJson(m_options.reportFile, &error)) {
        log(error);
        exitCode = 1;
    }
    std::fputs(qPrintable(m_report.toText()), stderr);
    std::fflush(stderr);
    m_pty.close();
    if (m_linkMade) {
        QFile::remove(m_options.linkPath);
        m_linkMade = false;
    }
    return exitCode;
}
