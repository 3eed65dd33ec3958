#ifndef LINERESTORER_H
#define LINERESTORER_H

// Puts a serial line back as it was found when the process is ended by SIGINT, SIGTERM or SIGHUP
// while the line is in use. A normal end restores it through the port's close; an interrupted one
// would leave it at the programmer's rate and settings. The handler restores the saved settings
// (one ioctl, async-signal-safe), puts back the signal's default action and raises the signal again,
// so the process ends with exactly the status that signal gives. Signals the process ignores stay
// ignored. One line at a time: arming again replaces the saved settings.
class LineRestorer
{
public:
    // Saves the settings of the terminal at fd (custom rates included) and restores them on the
    // three signals until disarm. fd must stay open until then. False when the settings cannot be read.
    static bool arm(int fd);
    // Puts the saved settings back now. The port's own close restores them only through the classic
    // termios call, which leaves a custom rate (BOTHER) at the programmer's rate.
    static bool restore();
    // Back to the dispositions found at arm.
    static void disarm();
    static bool isArmed();
};

#endif // LINERESTORER_H
