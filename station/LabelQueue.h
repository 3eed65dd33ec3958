#ifndef LABELQUEUE_H
#define LABELQUEUE_H

#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

#include "programmer/PortEntry.h"

// The boards waiting for their labels, in the order they were plugged, and the labels scanned
// before any board waited (scan, then plug). A label goes to the board it is meant for, or to the
// first board plugged that has none; a board with a label is being checked (against the record)
// until it is taken or refused, when it waits again. Owned by the main thread.
class LabelQueue
{
public:
    // A board plugged: it waits at the end. With a label scanned ahead, it takes the first one
    // (returned: the board is being checked with it).
    std::optional<QString> add(const PortEntry &port);
    // A label scanned: to the board at location when that one waits for a label, else to the first
    // waiting; returned is the board it went to. No board waits: the label is kept for the next
    // one plugged and nullopt returned.
    std::optional<PortEntry> give(const QString &label, const QString &location = QString());
    // The board being checked with label, or nullopt.
    std::optional<PortEntry> checkedWith(const QString &label) const;
    // The check refused the label: the board waits for another, or takes the first label scanned
    // ahead (returned: the board is being checked with it).
    std::optional<QString> refuse(const QString &location);
    // The check took it: the board leaves the queue, with its label.
    void take(const QString &location);

    bool contains(const QString &location) const;
    // A board of the queue holds label (being checked), or it is kept ahead.
    bool holds(const QString &label) const;
    void remove(const QString &location);
    void clear();
    // No board waits (labels kept ahead do not count).
    bool isEmpty() const;
    // The boards without a label, in the order they were plugged.
    QStringList waiting() const;
    QStringList ahead() const;

private:
    struct Board
    {
        PortEntry port;
        QString label; // being checked with it; empty: waits for one
    };
    int indexOf(const QString &location) const;

    QVector<Board> m_boards;
    QStringList m_ahead;
};

#endif // LABELQUEUE_H
