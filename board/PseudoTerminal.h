#ifndef PSEUDOTERMINAL_H
#define PSEUDOTERMINAL_H

#include <QByteArray>
#include <QString>

// The board's side (master) of a pseudo-terminal pair. The host opens the slave path.
// The board holds a slave descriptor of its own until the host's first byte arrives, so
// that the master sees no hang-up before the host has opened the port; afterwards a
// hang-up on the master means the host closed the port.
class PseudoTerminal
{
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool open(QString *error);
    void close();
    bool isOpen() const;
    int masterFd() const;
    QString slavePath() const;

    bool holdsSlave() const;
    void releaseSlave();
    // After a hang-up: open the slave again (raw, 9600) so that a new host finds a fresh line.
    bool reopenSlave(QString *error);

    // Stops the host's writes on its side of the terminal (they wait, or fail with EAGAIN when
    // non-blocking), as a peer's flow control or a busy adapter does; resumeHostOutput lets them go.
    // Takes a descriptor of the host's side: the board's own while it holds one, else a new one
    // (which the host's exclusive open refuses to all but root).
    bool stopHostOutput(QString *error);
    void resumeHostOutput();
    // A descriptor that becomes readable when the host's side is opened (inotify), or -1.
    int watchHostOpen(QString *error);
    // Reads the watch's pending events: true when one was an open.
    bool hostOpened(int watchFd);

    // The rate the host has set on its side, or -1.
    int hostRate() const;

    // Non-blocking read: >0 bytes, 0 nothing pending, -1 the host hung up or an error.
    int read(char *buffer, int size);
    // Writes everything, waiting (bounded, interrupted by stopFd) while the host does not read.
    // False when the bytes could not all be written in time.
    bool writeAll(const QByteArray &data, int stopFd, int timeoutMs);

private:
    bool openSlave(QString *error);

    int m_master = -1;
    int m_slave = -1;
    int m_flowSlave = -1; // opened only to stop the host's output
    bool m_outputStopped = false;
    QString m_slavePath;
};

#endif // PSEUDOTERMINAL_H
