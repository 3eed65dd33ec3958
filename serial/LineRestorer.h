#ifndef LINERESTORER_H
#define LINERESTORER_H

// Puts serial lines back as they were found when the process is ended by SIGINT, SIGTERM or SIGHUP
// while they are in use. A normal end restores a line through the port's close; an interrupted one
// would leave it at the programmer's rate and settings. Every line in use is held at once, each in
// a slot of its own, so that a process that runs several ports (each from a thread of its own) gets
// every one of them back. The handler restores the saved settings of every armed line (one ioctl
// each, async-signal-safe), puts back the signal's default action and raises the signal again, so
// the process ends with exactly the status that signal gives. Signals the process ignores stay
// ignored. The handler goes in when the first line is armed and the dispositions found then come
// back when the last one is disarmed, in whatever order and from whatever threads that happens.
class LineRestorer
{
public:
    // Lines held at once; arm refuses more.
    static constexpr int Capacity = 64;

    // Saves the settings of the terminal at fd (custom rates included) and restores them on the
    // three signals until disarm. fd must stay open until then. Returns the line's slot, -1 when
    // the settings cannot be read or every slot is taken.
    static int arm(int fd);
    // Puts the slot's saved settings back now. The port's own close restores them only through the
    // classic termios call, which leaves a custom rate (BOTHER) at the programmer's rate.
    static bool restore(int slot);
    // Frees the slot; the last line disarmed puts back the dispositions found at the first arm.
    static void disarm(int slot);

    // Puts every armed line back now; false when any could not be. Async-signal-safe: a program that
    // handles the signals itself calls it from its own handler, or when it ends its runs.
    static bool restoreAll();
    static int armedCount();

    // Whether arm installs the handler (the default). A program that handles SIGINT, SIGTERM and
    // SIGHUP itself turns it off before its first port opens, and calls restoreAll when it ends on
    // one of them. Turning it off while lines are armed puts the dispositions back at once.
    static void setSignalHandlerEnabled(bool enabled);
    static bool signalHandlerEnabled();
};

#endif // LINERESTORER_H
