#ifndef TERMINALRATE_H
#define TERMINALRATE_H

// Line rates of a terminal through the termios2 interface, which also carries custom
// rates (86400, 201600, ...). Kept apart because <asm/termbits.h> clashes with <termios.h>.
class TerminalRate
{
public:
    // The output rate set on the terminal (on a pseudo-terminal master: the slave's), or -1.
    static int rate(int fd);
    // Sets the rate of both directions, any value; other settings stay as they are.
    static bool setRate(int fd, int baud);
};

#endif // TERMINALRATE_H
