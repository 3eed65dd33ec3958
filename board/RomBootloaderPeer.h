#ifndef ROMBOOTLOADERPEER_H
#define ROMBOOTLOADERPEER_H

#include "board/PeerOutput.h"

#include <QByteArray>

class BoardMemory;
class FaultSet;

// The chip's ROM boot loader as the host sees it: answers the zero bursts with the
// prompt (once), takes the rate command, loads and reads back RAM, and starts the
// RAM loader. Fed one received byte at a time.
class RomBootloaderPeer
{
public:
    static constexpr quint32 MinimumRate = 1200;
    static constexpr quint32 MaximumRate = 4000000;
    // The bad-prompt fault's last prompt byte: '>' with one bit flipped.
    static constexpr char BadPromptByte = '?';

    RomBootloaderPeer(BoardMemory *memory, const FaultSet *faults);

    void reset(); // back to waiting for the zero bursts, as after a chip reset
    PeerOutput receive(quint8 byte, qint64 offset);
    // True when the byte would belong to a rate command (start it or be one of its fields).
    bool takesRateCommandByte(quint8 byte) const;
    // True while a rate command has begun and not yet ended.
    bool inRateCommand() const;
    // True when a host may have sent the byte before it switched to a new rate: a byte of a
    // rate command, or the rest of a zero burst sent before the prompt reached the host.
    bool mayPrecedeRateSwitch(quint8 byte) const;

private:
    enum class State { Sync, Command, Arguments, LoadData, Started };

    void takeCommand(PeerOutput &out);
    static int argumentLength(char command);

    BoardMemory *m_memory;
    const FaultSet *m_faults;
    State m_state = State::Sync;
    char m_command = 0;
    QByteArray m_arguments;
    qint64 m_frameOffset = 0;
    quint32 m_loadAddress = 0;
    quint32 m_loadCount = 0;
    QByteArray m_loadData;
    qint64 m_readCommands = 0;
};

#endif // ROMBOOTLOADERPEER_H
