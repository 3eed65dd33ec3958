#ifndef SIGNALPIPE_H
#define SIGNALPIPE_H

#include <initializer_list>

// Signals turned into a readable pipe (the self-pipe trick), so that a wait of the board can
// include them in its poll(): each pipe is readable once one of its signals came.
class SignalPipe
{
public:
    // The pipe's read end for these signals, or -1 when it could not be made.
    static int open(std::initializer_list<int> signals);
    // As if one of the pipe's signals came.
    static void raise(int readFd);
    // Takes the signals that came, so that the next wait waits again.
    static void drain(int readFd);
};

#endif // SIGNALPIPE_H
