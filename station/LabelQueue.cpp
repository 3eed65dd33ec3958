/*
 * Pairs boards and scanned labels in the order each arrived, whichever comes first. A board with
 * an empty label waits; one with a label stays in the list while it is checked, until it is
 * removed or refuse clears the label. Labels are kept ahead while no board waits, and add and
 * refuse draw on them from the front.
 */
#include "station/LabelQueue.h"

std::optional<QString> LabelQueue::add(const PortEntry &port)
{
    // A location already queued changes nothing and uses up no label.
    if (contains(port.systemLocation))
        return std::nullopt;
    Board board {port, QString()};
    if (!m_ahead.isEmpty())
        board.label = m_ahead.takeFirst();
    m_boards.append(board);
    if (board.label.isEmpty())
        return std::nullopt;
    return board.label;
}

std::optional<PortEntry> LabelQueue::give(const QString &label, const QString &location)
{
    int index = location.isEmpty() ? -1 : indexOf(location);
    // A named board that already has a label is passed over: with A being checked and B and C
    // waiting, a label given for A goes to B.
    if (index >= 0 && !m_boards.at(index).label.isEmpty())
        index = -1;
    for (int i = 0; index < 0 && i < m_boards.size(); ++i) {
        if (m_boards.at(i).label.isEmpty())
            index = i;
    }
    if (index < 0) {
        m_ahead.append(label);
        return std::nullopt;
    }
    m_boards[index].label = label;
    return m_boards.at(index).port;
}

std::optional<PortEntry> LabelQueue::checkedWith(const QString &label) const
{
    for (const Board &board : m_boards) {
        if (board.label == label)
            return board.port;
    }
    return std::nullopt;
}

std::optional<QString> LabelQueue::refuse(const QString &location)
{
    const int index = indexOf(location);
    if (index < 0)
        return std::nullopt;
    // The refused label is dropped, while the board keeps its place in the order.
    m_boards[index].label.clear();
    if (m_ahead.isEmpty())
        return std::nullopt;
    m_boards[index].label = m_ahead.takeFirst();
    return m_boards.at(index).label;
}

void LabelQueue::take(const QString &location)
{
    remove(location);
}

bool LabelQueue::contains(const QString &location) const
{
    return indexOf(location) >= 0;
}

bool LabelQueue::holds(const QString &label) const
{
    return m_ahead.contains(label) || checkedWith(label).has_value();
}

void LabelQueue::remove(const QString &location)
{
    const int index = indexOf(location);
    if (index >= 0)
        m_boards.remove(index);
}

void LabelQueue::clear()
{
    m_boards.clear();
    m_ahead.clear();
}

bool LabelQueue::isEmpty() const
{
    // A board being checked counts too, so this can be false while waiting() is empty.
    return m_boards.isEmpty();
}

QStringList LabelQueue::waiting() const
{
    QStringList locations;
    for (const Board &board : m_boards) {
        if (board.label.isEmpty())
            locations << board.port.systemLocation;
    }
    return locations;
}

QStringList LabelQueue::ahead() const
{
    return m_ahead;
}

int LabelQueue::indexOf(const QString &location) const
{
    for (int i = 0; i < m_boards.size(); ++i) {
        if (m_boards.at(i).port.systemLocation == location)
            return i;
    }
    return -1;
}
