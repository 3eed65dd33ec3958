#ifndef RAMLOADERPEER_H
#define RAMLOADERPEER_H

#include "board/PeerOutput.h"

#include <QByteArray>
#include <QMap>

class BoardMemory;
class FaultSet;

// The RAM loader as the host sees it: identifies itself, erases the flash, keeps a
// current flash address ('A' sets it, each 'P' block moves it on by 256 and each 'V'
// read by 8), programs NOR flash and starts the user program. Fed one byte at a time.
class RamLoaderPeer
{
public:
    RamLoaderPeer(BoardMemory *memory, const FaultSet *faults);

    void reset();
    PeerOutput receive(quint8 byte, qint64 offset);
    quint32 currentAddress() const;

private:
    enum class State { Command, Arguments, Running };

    void takeCommand(PeerOutput &out);
    static int argumentLength(char command);

    BoardMemory *m_memory;
    const FaultSet *m_faults;
    State m_state = State::Command;
    char m_command = 0;
    QByteArray m_arguments;
    qint64 m_frameOffset = 0;
    quint32 m_address = 0;
    qint64 m_blocks = 0;
    qint64 m_addressCommands = 0;
    QMap<quint32, qint64> m_addressCommandsAt; // 'A' commands taken, per flash offset named
};

#endif // RAMLOADERPEER_H
