#ifndef PEEROUTPUT_H
#define PEEROUTPUT_H

#include <QByteArray>
#include <QString>

// What a peer of the virtual board makes of one received byte.
struct PeerOutput
{
    QByteArray reply;        // bytes to send to the host
    QString command;         // set when a command was taken: its name in the command log
    QString diagnostic;      // a refused or malformed frame, for the board's log
    bool unknownByte = false; // the byte starts no command the peer knows
    quint32 newRate = 0;     // a rate command was taken: the line rate to switch to
    bool startLoader = false; // the ROM boot loader has started the RAM loader
};

#endif // PEEROUTPUT_H
