/*
 * Reads and sets a terminal's line rate with the termios2 ioctls, reporting a failed call as -1 or
 * false.
 */
#include "board/TerminalRate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

int TerminalRate::rate(int fd)
{
    struct termios2 settings {};
    if (::ioctl(fd, TCGETS2, &settings) != 0)
        return -1;
    // The kernel fills c_ospeed for the classic Bxxx rates too.
    return int(settings.c_ospeed);
}

bool TerminalRate::setRate(int fd, int baud)
{
    struct termios2 settings {};
    if (baud <= 0 || ::ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    // Clears the old output and input rate codes first, as their leftover bits would otherwise mix
    // with BOTHER.
    settings.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = speed_t(baud);
    settings.c_ospeed = speed_t(baud);
    return ::ioctl(fd, TCSETS2, &settings) == 0;
}
