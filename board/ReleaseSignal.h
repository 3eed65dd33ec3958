#ifndef RELEASESIGNAL_H
#define RELEASESIGNAL_H

// SIGUSR1 turned into a readable pipe (the self-pipe trick): it ends the wait of an erase that
// --erase-ms holds, so that a test can hold a run in a known state for as long as it needs and
// let it go on at once.
class ReleaseSignal
{
public:
    static bool install();
    static int fd();     // becomes readable once SIGUSR1 came
    static void drain(); // takes the signals that came, so that the next wait waits again
};

#endif // RELEASESIGNAL_H
