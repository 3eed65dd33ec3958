#ifndef READAHEAD_H
#define READAHEAD_H

#include <QByteArray>

class UART;

// Reads through the link with up to `window` copies of a read command in flight, so that the
// peer's turnaround (a USB adapter's latency) is paid once per window instead of once per read.
// The replies come back in order and are taken one at a time from the front of the link's
// buffer. A wait that ends with nothing tells the caller that commands were lost (a receiver
// overrun): every reply taken moved the peer on by one read, so it stands at the first read not
// answered. Every wait is bounded by one reply's allowance from its start.
class ReadAhead
{
public:
    enum Outcome {
        Reply,   // a whole reply is at the link's byteAt(0) .. byteAt(replyLength - 1)
        Missing, // the wait ended with no byte of the reply: commands were lost or the peer is silent
        Partial  // the wait ended inside a reply: some of its bytes never came
    };

    // `total` reads in all; the window is kept between 1 and the link's buffer's room for replies.
    ReadAhead(UART *uart, const QByteArray &command, int replyLength, int window, int total);

    // Sends commands until `window` are unanswered or all have been sent, then waits for the
    // oldest unanswered reply.
    Outcome next();
    // Drops the reply that next() gave from the link's buffer.
    void release();
    // Replies taken so far.
    int answered() const;
    // Commands sent whose replies have not been taken (the one next() gave included).
    int inFlight() const;
    int window() const;

private:
    UART *m_uart;
    QByteArray m_command;
    int m_replyLength;
    int m_window;
    int m_total;
    int m_sent = 0;
    int m_answered = 0;
};

#endif // READAHEAD_H
