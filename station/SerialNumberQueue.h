#ifndef SERIALNUMBERQUEUE_H
#define SERIALNUMBERQUEUE_H

#include <QElapsedTimer>
#include <QStringList>
#include <QVector>

#include <optional>

#include "programmer/PortEntry.h"
#include "station/RunRecorder.h"

// The boards waiting for their serial numbers, in the order they came: one number is asked for at
// a time, for the first; while the record gives none (its database away) they all wait, untouched,
// until numbers are taken again. Each board's wait is timed, so that one waiting long is told. Owned
// by the main thread (the station's).
class SerialNumberQueue
{
public:
    // A board to give a number to; false when it waits already (or its number is being asked for).
    bool add(const PortEntry &port);
    bool contains(const QString &location) const;
    // An unplugged board leaves the queue; the one whose number is asked for stays until answered.
    void remove(const QString &location);
    // No board waits, none is asked for: after a stop.
    void clear();
    // Boards waiting or asked for.
    bool isEmpty() const;

    // Whether a number should be asked for now: none is asked for, the record gives numbers, and a
    // board waits.
    bool canAsk() const;
    // The board whose number is asked for next (while canAsk()).
    PortEntry first() const;
    // The first board's number is asked for; made: its run, whose run_id goes with the number.
    void ask(const RunRecorder &made);
    bool isAsking() const;
    struct Answered
    {
        PortEntry port;
        RunRecorder made;
    };
    // The number's answer came: the board asked for (none when the queue was cleared meanwhile).
    std::optional<Answered> answered();

    // The record gives no number now: the board asked for waits first again. True the first time
    // since numbers were last taken (the listeners are told once).
    bool numbersAway();
    // Numbers were given again: true when the listeners had been told they were away.
    bool numbersBack();
    // The retry: asking again is allowed.
    void tryAgain();
    bool areNumbersAway() const;

    // The boards that have waited at least ms and were not told yet, now told; and the
    // milliseconds until the next one has (-1: none).
    QStringList waitedLonger(qint64 ms);
    qint64 untilNextLong(qint64 ms) const;

private:
    struct Board
    {
        PortEntry port;
        QElapsedTimer since;
        bool told = false;
    };
    QVector<Board> m_boards;         // in the order they came, the one asked for not among them
    std::optional<Board> m_asking;   // the board whose number is asked for
    std::optional<RunRecorder> m_made;
    bool m_away = false;             // the record gives no number now
    bool m_announced = false;        // the listeners were told
};

#endif // SERIALNUMBERQUEUE_H
