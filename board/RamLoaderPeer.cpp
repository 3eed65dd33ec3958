/*
 * Plays the RAM loader's side of the protocol, one received byte at a time. receive() gathers a
 * command byte and its arguments, then takeCommand() carries the command out on the board's memory
 * and fills a PeerOutput with the reply, altered where a fault applies. Program and verify
 * commands move m_address on, so a host can set it once and then stream blocks. After the run
 * command bytes are only reported as unknown until reset().
 */
#include "board/RamLoaderPeer.h"

#include "board/BoardMemory.h"
#include "board/FaultSet.h"
#include "target/RamLoaderProtocol.h"
#include "target/WireFormat.h"

RamLoaderPeer::RamLoaderPeer(BoardMemory *memory, const FaultSet *faults)
    : m_memory(memory)
    , m_faults(faults)
{
    reset();
}

// Also restarts the counters that faults are matched against, so block or command K is counted
// afresh after each reset. The flash contents are not touched.
void RamLoaderPeer::reset()
{
    m_state = State::Command;
    m_command = 0;
    m_arguments.clear();
    m_address = RamLoaderProtocol::FlashBase;
    m_blocks = 0;
    m_addressCommands = 0;
    m_addressCommandsAt.clear();
}

quint32 RamLoaderPeer::currentAddress() const
{
    return m_address;
}

// Number of bytes that follow the command byte: 0 means it can be carried out at once, -1 that no
// command starts with this byte. The address command's length includes the command byte, hence the
// minus 1; BlockSize counts data alone.
int RamLoaderPeer::argumentLength(char command)
{
    switch (command) {
    case RamLoaderProtocol::CmdIdentify:
    case RamLoaderProtocol::CmdErase:
    case RamLoaderProtocol::CmdVerify:
    case RamLoaderProtocol::CmdRun:
        return 0;
    case RamLoaderProtocol::CmdAddress:
        return RamLoaderProtocol::AddressCommandLength - 1;
    case RamLoaderProtocol::CmdProgram:
        return RamLoaderProtocol::BlockSize;
    default:
        return -1;
    }
}

// The result stays empty while arguments are still coming; the reply appears with the last one.
// offset is the byte's position as the caller counts it and is used only in diagnostics.
PeerOutput RamLoaderPeer::receive(quint8 byte, qint64 offset)
{
    PeerOutput out;
    const char c = char(byte);
    switch (m_state) {
    case State::Command: {
        const int length = argumentLength(c);
        if (length < 0) {
            out.unknownByte = true;
            break;
        }
        m_command = c;
        m_arguments.clear();
        // The offset of the command byte, so a diagnostic names the start of the frame rather than
        // its last byte.
        m_frameOffset = offset;
        if (length == 0)
            takeCommand(out);
        else
            m_state = State::Arguments;
        break;
    }
    case State::Arguments:
        // Taken as data whatever its value, so a block byte equal to a command letter starts
        // nothing.
        m_arguments.append(c);
        if (m_arguments.size() == argumentLength(m_command)) {
            m_state = State::Command;
            takeCommand(out);
        }
        break;
    case State::Running: // the user program runs; the loader no longer listens
        out.unknownByte = true;
        break;
    }
    return out;
}

// A refused command sets only the diagnostic: no command name, no reply, and m_address stays where
// it was.
void RamLoaderPeer::takeCommand(PeerOutput &out)
{
    const QString where = QStringLiteral("at offset %1").arg(m_frameOffset);
    switch (m_command) {
    case RamLoaderProtocol::CmdIdentify:
        out.command = QStringLiteral("I");
        out.reply = RamLoaderProtocol::identity();
        if (m_faults->has(FaultSet::BadIdentity))
            out.reply[out.reply.size() - 1] = char(out.reply.at(out.reply.size() - 1) | 0x20);
        return;
    case RamLoaderProtocol::CmdErase: {
        // The erase takes place whatever faults are set; they alter only the report, and the three
        // can be combined.
        m_memory->eraseFlash();
        out.command = QStringLiteral("E");
        const quint32 address = m_faults->has(FaultSet::BadEraseAddress) ? RamLoaderProtocol::FlashBase + 0x1000
                                                                         : RamLoaderProtocol::FlashEnd;
        const quint32 word = m_faults->has(FaultSet::BadEraseWord) ? 0x7FFFFFFFu : RamLoaderProtocol::ErasedWord;
        out.reply = RamLoaderProtocol::eraseReport(address, word);
        if (m_faults->has(FaultSet::BadEraseEcho))
            out.reply[0] = FaultSet::wrongAck(RamLoaderProtocol::CmdErase);
        return;
    }
    case RamLoaderProtocol::CmdAddress: {
        const quint32 address = WireFormat::readLe32(m_arguments, 0);
        // Length 1 checks just the address itself. A block that starts near the end of flash is
        // refused later, by the program command.
        if (!BoardMemory::flashRangeValid(address, 1)) {
            out.diagnostic = QStringLiteral("refused address command %1: %2 outside flash").arg(where, BoardMemory::addressText(address));
            return;
        }
        out.command = QStringLiteral("A");
        const quint32 offset = address - RamLoaderProtocol::FlashBase;
        // Counts per offset, starting at 1. With refuse-address:0x1000:2 the first command naming
        // that offset passes (1 against 2), the second is refused, the third passes again.
        const qint64 named = ++m_addressCommandsAt[offset];
        // The increment stands in the left operand so that it runs every time; on the right it
        // would be skipped whenever the left side was true, and later K would be off.
        if (m_faults->hits(FaultSet::SpoiledAddressAck, ++m_addressCommands)
            || m_faults->secondArgument(FaultSet::RefuseAddress, offset) == named) {
            out.reply.append(char(0x00));
            return;
        }
        m_address = address;
        // Unlike the two faults above, bad-address-ack has already taken the address and only
        // spoils the answer.
        out.reply.append(m_faults->has(FaultSet::BadAddressAck) ? char(0x00) : RamLoaderProtocol::AddressAck);
        return;
    }
    case RamLoaderProtocol::CmdProgram: {
        if (!m_memory->programFlash(m_address, m_arguments)) {
            out.diagnostic = QStringLiteral("refused block %1: address %2 plus %3 bytes passes the end of flash")
                                 .arg(where, BoardMemory::addressText(m_address))
                                 .arg(RamLoaderProtocol::BlockSize);
            return;
        }
        quint8 sum = RamLoaderProtocol::blockChecksum(m_arguments);
        // Compared before m_blocks is raised, so bad-checksum:0 hits the first block; refused
        // blocks are not counted. The flash holds the right data all the same, and a sum of 0xFF
        // wraps to 0x00.
        if (m_faults->hits(FaultSet::BadChecksum, m_blocks))
            sum = quint8(sum + 1);
        ++m_blocks;
        m_address += RamLoaderProtocol::BlockSize;
        out.command = QStringLiteral("P");
        out.reply.append(char(sum));
        return;
    }
    case RamLoaderProtocol::CmdVerify: {
        QByteArray data = m_memory->readFlash(m_address, RamLoaderProtocol::ReadSize);
        if (data.isEmpty()) {
            out.diagnostic = QStringLiteral("refused read %1: address %2 passes the end of flash").arg(where, BoardMemory::addressText(m_address));
            return;
        }
        const quint32 offset = m_address - RamLoaderProtocol::FlashBase;
        for (int i = 0; i < data.size(); ++i) {
            // The fault's argument is an offset from the start of flash: a read starting at offset
            // 4096 with bad-flash-byte:4096 spoils its first byte. Only the reply is inverted,
            // 0x5A to 0xA5 for example.
            if (m_faults->hits(FaultSet::BadFlashByte, offset + quint32(i)))
                data[i] = char(data.at(i) ^ 0xFF);
        }
        m_address += RamLoaderProtocol::ReadSize;
        out.command = QStringLiteral("V");
        out.reply = data;
        return;
    }
    case RamLoaderProtocol::CmdRun:
        // The echo, as the ROM boot loader answers its own start command.
        out.command = QStringLiteral("RUN");
        out.reply.append(RamLoaderProtocol::CmdRun);
        m_state = State::Running;
        return;
    // Not reached through receive(), which passes on only bytes that argumentLength() knows.
    default:
        return;
    }
}
