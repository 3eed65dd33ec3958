#ifndef VIRTUALBOARD_H
#define VIRTUALBOARD_H

#include "board/BoardMemory.h"
#include "board/BoardOptions.h"
#include "board/BoardReport.h"
#include "board/LinePacer.h"
#include "board/PseudoTerminal.h"
#include "board/RamLoaderPeer.h"
#include "board/RomBootloaderPeer.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <deque>

// The whole virtual board: a pseudo-terminal, the line rate, the ROM boot loader and
// then the RAM loader, the memories, the faults and the report. Single-threaded; every
// wait blocks in poll() together with the stop signal.
class VirtualBoard
{
public:
    static constexpr int StartRate = 9600;
    static constexpr int WriteTimeoutMs = 5000; // a host that does not read for this long loses the reply
    // The unasked byte of the trailing-byte and noise faults. It reaches the host in front of the board's
    // next reply, in the same hand-over: when it came on its own, what the host made of it would depend on
    // how soon the host read the reply before it (alone, or with the byte behind it).
    static constexpr quint8 TrailingByte = 0xA5;

    explicit VirtualBoard(const BoardOptions &options);
    ~VirtualBoard();
    VirtualBoard(const VirtualBoard &) = delete;
    VirtualBoard &operator=(const VirtualBoard &) = delete;

    // Loads the flash, opens the pseudo-terminal, makes the link, installs the stop signal.
    bool setUp(QString *error);
    QString portPath() const;
    // Serves until a stop signal, or with --once until the host closes the port; then
    // writes the dump, the report files and the report on stderr. The exit code.
    int run();
    const BoardReport &report() const;

    // What a byte sent at a rate other than the receiver's turns into: never a command
    // byte, never zero or CR, always different from the byte sent.
    static quint8 garble(quint8 byte);

private:
    // Reads what the host has sent while the board waits to answer; false when nothing more
    // can come now (a hang-up is left for the main loop).
    bool readWhileBusy();
    // Whether the receiver has room for a byte that arrived at arrivalNs.
    bool receiverTakes(qint64 arrivalNs);
    bool hostClosesSoon() const;
    bool serve(const QByteArray &chunk, qint64 readTimeNs, int hostRate);
    bool handle(const PeerOutput &out, quint8 byte, qint64 offset);
    // The report's most reads held unanswered at once: a read command served at offset in the input.
    void noteRead(qint64 offset);
    // A command other than a read: the reads answered before it are done.
    void closeReads();
    // Sends the reply, with the unasked bytes queued since the last reply in front of it.
    bool sendReply(const QByteArray &reply);
    // The read-late fault: before the bytes of a command it leaves unread are read. False on stop.
    bool readLate();
    // The trailing-byte and noise faults: count unasked bytes after the reply to command, queued
    // for the next reply.
    void queueUnasked(const QString &fault, int count, const QString &command);
    // Unasked bytes that no reply followed: never sent (the host closed the port, the board is silent).
    void dropUnasked(const QString &why);
    // Stops the host's output for ms, before the board reads command beforeCommand; false on a stop signal.
    bool holdOutput(qint64 beforeCommand, qint64 ms);
    // --hold-output: waits for the host to open the port, then holds its output; false on a stop signal.
    bool holdOutputAfterOpen();
    bool deliver(const QByteArray &bytes);
    void resetBoard();
    void flushUnknown();
    void closePort(const QString &why);
    int finish();
    static void log(const QString &line);

    BoardOptions m_options;
    BoardMemory m_memory;
    RomBootloaderPeer m_rom;
    RamLoaderPeer m_loader;
    bool m_loaderActive = false;
    PseudoTerminal m_pty;
    LinePacer m_pacer;
    BoardReport m_report;
    int m_boardRate = StartRate;
    int m_hostRate = -1;               // the rate the host's bytes cross at; -1 before its first bytes
    bool m_hostSwitchExpected = false; // a rate command was taken and the host has not switched yet
    qint64 m_received = 0; // bytes served (or lost), the offset of the next one
    qint64 m_bytesRead = 0; // bytes read from the terminal, served or still pending
    // Reads answered whose count of reads held with them is still open: the bytes received when each
    // was answered, and the reads held so far (itself included).
    struct ReadHeld {
        qint64 receivedUpTo;
        int held;
    };
    std::deque<ReadHeld> m_readsHeld;
    bool m_silent = false;
    qint64 m_silentFrom = -1;
    qint64 m_portGoneAfter = -1;
    qint64 m_lateReadsDone = -1; // the last command number read-late held back
    qint64 m_unknownStart = -1;
    // Unasked bytes waiting for the next reply, as each fault queued them (in order).
    struct Unasked {
        QString fault;
        int count;
        qint64 afterCommand;
        QString command;
    };
    QList<Unasked> m_unasked;
    QByteArray m_unknownBytes;
    bool m_linkMade = false;

    // Input read while the board waited to answer, served in order before the next read.
    struct Chunk {
        QByteArray bytes;
        qint64 readTimeNs;
        int hostRate;
    };
    QList<Chunk> m_pendingInput;
    // When each byte held by the receiver is taken by the board (ascending): --rx-fifo.
    std::deque<qint64> m_receiverTakes;
    int m_openWatch = -1; // readable when the host opens the port (--hold-output)
};

#endif // VIRTUALBOARD_H
