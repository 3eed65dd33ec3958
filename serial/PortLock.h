#ifndef PORTLOCK_H
#define PORTLOCK_H

#include <QString>

// An exclusive advisory lock (flock) on a serial device, held through a descriptor of its own.
// The lock belongs to the device, not to the name it was opened by, so two programmers reaching one
// adapter through /dev/ttyUSB0 and /dev/serial/by-id/... exclude each other, root included, which
// the terminal's exclusive mode and the name-based lock file do not. It is taken before the port is
// opened and configured, so a refused programmer never touches the line of the one that holds it.
class PortLock
{
public:
    PortLock() = default;
    ~PortLock();
    PortLock(const PortLock &) = delete;
    PortLock &operator=(const PortLock &) = delete;

    enum Result { Locked, HeldElsewhere, NotOpened };

    // Opens the device at location (a port name or a device path, taken as QSerialPort takes it) and
    // locks it without waiting. NotOpened leaves the reason to the port's own open, which meets it too.
    Result acquire(const QString &location);
    void release();
    bool isHeld() const;
    // The locked descriptor, -1 when none is held.
    int descriptor() const;

    // The device path QSerialPort opens for a port name or path.
    static QString devicePath(const QString &location);

private:
    int fd = -1;
};

#endif // PORTLOCK_H
