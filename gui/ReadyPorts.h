#ifndef READYPORTS_H
#define READYPORTS_H

#include <QObject>
#include <QScopedPointer>
#include <QSet>
#include <QStringList>

class PortWatcher;
class StationBoard;
struct PortEntry;

// The ports the window shows while no station runs, before Start and between shifts: the
// settings' ports, watched as the station watches them (PortWatcher), told to the board as the
// station tells them, so that every slot has its tile, "waiting for Start", and one whose board is
// unplugged leaves as it would while the station runs. A row the board already has keeps what it
// shows (a passed board stays passed until it is unplugged).
class ReadyPorts : public QObject
{
    Q_OBJECT
public:
    // board: outlives this.
    explicit ReadyPorts(StationBoard *board, QObject *parent = nullptr);
    ~ReadyPorts() override;

    // Watches these patterns from now on: the ports it told of that no longer match leave the
    // board. afterStation: a station has just ended, and every row whose port is gone leaves.
    void watch(const QStringList &patterns, bool afterStation = false);
    // A station watches for itself: nothing more is told until watch().
    void pause();
    bool isWatching() const;
    QStringList patterns() const;

private:
    void appeared(const PortEntry &port);
    void gone(const PortEntry &port);

    StationBoard *m_board;
    QScopedPointer<PortWatcher> m_watcher;
    QStringList m_patterns;
    QSet<QString> m_told; // the locations this told the board of, still there
};

#endif // READYPORTS_H
