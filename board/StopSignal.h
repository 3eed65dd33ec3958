#ifndef STOPSIGNAL_H
#define STOPSIGNAL_H

// SIGINT and SIGTERM turned into a readable pipe (the self-pipe trick), so that every
// wait of the board can include them in its poll() and end cleanly.
class StopSignal
{
public:
    static bool install();
    static int fd();           // becomes readable once a stop signal came
    static bool requested();   // without waiting
    static void request();     // as if a signal came (used by the board itself)
};

#endif // STOPSIGNAL_H
