/*
 * Keeps the boards in order of arrival and takes the first through the asking. ask() moves it from
 * m_boards to m_asking, with its run in m_made; then either answered() hands both back, or
 * numbersAway() puts the board in front again and drops the run. m_away holds canAsk() back until
 * tryAgain() or numbersBack() clears it.
 */
#include "station/SerialNumberQueue.h"

bool SerialNumberQueue::add(const PortEntry &port)
{
    if (contains(port.systemLocation))
        return false;
    Board board;
    board.port = port;
    board.since.start();
    m_boards.append(board);
    return true;
}

bool SerialNumberQueue::contains(const QString &location) const
{
    if (m_asking && m_asking->port.systemLocation == location)
        return true;
    for (const Board &board : m_boards) {
        if (board.port.systemLocation == location)
            return true;
    }
    return false;
}

void SerialNumberQueue::remove(const QString &location)
{
    // Goes from the end, so a removal does not shift the entries still to be looked at.
    for (int i = m_boards.size() - 1; i >= 0; --i) {
        if (m_boards.at(i).port.systemLocation == location)
            m_boards.remove(i);
    }
}

void SerialNumberQueue::clear()
{
    // m_away and m_announced stay as they are: emptying the queue says nothing about whether
    // numbers can be had.
    m_boards.clear();
    m_asking.reset();
    m_made.reset();
}

bool SerialNumberQueue::isEmpty() const
{
    return m_boards.isEmpty() && !m_asking;
}

bool SerialNumberQueue::canAsk() const
{
    return !m_asking && !m_away && !m_boards.isEmpty();
}

PortEntry SerialNumberQueue::first() const
{
    return m_boards.isEmpty() ? PortEntry() : m_boards.first().port;
}

void SerialNumberQueue::ask(const RunRecorder &made)
{
    // takeFirst() needs a board in the list, so this is called only while canAsk() holds.
    m_asking = m_boards.takeFirst();
    m_made = made;
}

bool SerialNumberQueue::isAsking() const
{
    return m_asking.has_value();
}

std::optional<SerialNumberQueue::Answered> SerialNumberQueue::answered()
{
    // An answer that arrives after clear() finds nothing here and belongs to no board.
    if (!m_asking || !m_made)
        return std::nullopt;
    Answered answer {m_asking->port, *m_made};
    m_asking.reset();
    m_made.reset();
    return answer;
}

bool SerialNumberQueue::numbersAway()
{
    m_away = true;
    // First again, its wait timed from when it came.
    if (m_asking)
        m_boards.prepend(*m_asking);
    m_asking.reset();
    m_made.reset();
    if (m_announced)
        return false;
    m_announced = true;
    return true;
}

bool SerialNumberQueue::numbersBack()
{
    m_away = false;
    const bool announced = m_announced;
    m_announced = false;
    return announced;
}

void SerialNumberQueue::tryAgain()
{
    // m_announced stays set, so a retry that fails is not announced again, and one that succeeds
    // still makes numbersBack() return true.
    m_away = false;
}

bool SerialNumberQueue::areNumbersAway() const
{
    return m_away;
}

QStringList SerialNumberQueue::waitedLonger(qint64 ms)
{
    QStringList locations;
    const auto look = [&](Board &board) {
        // The mark travels with the board into m_asking and back, so it is told once however often
        // its number is asked for.
        if (!board.told && board.since.elapsed() >= ms) {
            board.told = true;
            locations << board.port.systemLocation;
        }
    };
    if (m_asking)
        look(*m_asking);
    for (Board &board : m_boards)
        look(board);
    return locations;
}

qint64 SerialNumberQueue::untilNextLong(qint64 ms) const
{
    qint64 next = -1;
    const auto look = [&](const Board &board) {
        if (board.told)
            return;
        // An overdue board not yet told counts as 0, not as a negative time, which would look like
        // none. With ms 30000 and waits of 29000 and 5000, 1000 and 25000 are left and 1000 is
        // returned.
        const qint64 left = qMax<qint64>(0, ms - board.since.elapsed());
        next = next < 0 ? left : qMin(next, left);
    };
    if (m_asking)
        look(*m_asking);
    for (const Board &board : m_boards)
        look(board);
    return next;
}
