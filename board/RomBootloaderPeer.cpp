/*
 * Acts out the boot loader as a state machine that takes one byte per receive() call and returns
 * what follows from it in a PeerOutput. A zero moves it from Sync to Command, a known letter to
 * Arguments, and a complete argument block goes to takeCommand(), which checks it and picks the
 * next state. Rate changes and the hand-over to the RAM loader are only reported in the result;
 * the caller carries them out. The injected faults alter or withhold replies, and a started peer
 * stays in Started until reset().
 */
#include "board/RomBootloaderPeer.h"

#include "board/BoardMemory.h"
#include "board/FaultSet.h"
#include "target/RomBootloaderProtocol.h"
#include "target/WireFormat.h"

RomBootloaderPeer::RomBootloaderPeer(BoardMemory *memory, const FaultSet *faults)
    : m_memory(memory)
    , m_faults(faults)
{
}

// The load address, load count and frame offset keep their old values, because each is set again
// before its next use. Clearing m_readCommands makes the read-back fault count from the first read
// after the reset.
void RomBootloaderPeer::reset()
{
    m_state = State::Sync;
    m_command = 0;
    m_arguments.clear();
    m_loadData.clear();
    m_readCommands = 0;
}

// Counts the bytes after the command letter. The -1 also serves receive() as its test for a letter
// that is no command.
int RomBootloaderPeer::argumentLength(char command)
{
    switch (command) {
    case RomBootloaderProtocol::CmdBaudRate:
        return RomBootloaderProtocol::BaudRateCommandLength - 1;
    case RomBootloaderProtocol::CmdLoad:
        return RomBootloaderProtocol::LoadCommandLength - 1;
    case RomBootloaderProtocol::CmdRead:
        return RomBootloaderProtocol::ReadCommandLength - 1;
    case RomBootloaderProtocol::CmdRun:
        return RomBootloaderProtocol::RunCommandLength - 1;
    default:
        return -1;
    }
}

bool RomBootloaderPeer::takesRateCommandByte(quint8 byte) const
{
    // Inside a command the byte's own value says nothing, since an argument may hold any value;
    // the letter that began the command decides.
    if (m_state == State::Arguments)
        return m_command == RomBootloaderProtocol::CmdBaudRate;
    return m_state == State::Command && char(byte) == RomBootloaderProtocol::CmdBaudRate;
}

bool RomBootloaderPeer::inRateCommand() const
{
    return m_state == State::Arguments && m_command == RomBootloaderProtocol::CmdBaudRate;
}

bool RomBootloaderPeer::mayPrecedeRateSwitch(quint8 byte) const
{
    return takesRateCommandByte(byte) || (m_state == State::Command && char(byte) == RomBootloaderProtocol::SyncByte);
}

PeerOutput RomBootloaderPeer::receive(quint8 byte, qint64 offset)
{
    PeerOutput out;
    const char c = char(byte);
    switch (m_state) {
    case State::Sync:
        if (c != RomBootloaderProtocol::SyncByte) {
            out.unknownByte = true;
            break;
        }
        // The state stays Sync here, so later zeros go unanswered too and no command is ever
        // taken.
        if (m_faults->has(FaultSet::NoPrompt))
            break;
        if (m_faults->has(FaultSet::StrayByte))
            out.reply.append(char(0x55));
        out.reply.append(RomBootloaderProtocol::prompt());
        // Indexed from the end, because a stray byte may stand in front of the prompt.
        if (m_faults->has(FaultSet::BadPrompt))
            out.reply[out.reply.size() - 1] = BadPromptByte;
        out.command = QStringLiteral("sync");
        m_state = State::Command;
        break;
    case State::Command:
        if (c == RomBootloaderProtocol::SyncByte) // the rest of a zero burst
            break;
        if (c == RomBootloaderProtocol::PromptRequest) {
            out.reply = RomBootloaderProtocol::prompt();
            out.command = QStringLiteral("CR");
            break;
        }
        if (argumentLength(c) < 0) {
            out.unknownByte = true;
            break;
        }
        m_command = c;
        m_arguments.clear();
        // Keeps the position of the command letter, so that a refusal names where the command
        // began, not where its last argument byte came.
        m_frameOffset = offset;
        m_state = State::Arguments;
        break;
    case State::Arguments:
        m_arguments.append(c);
        if (m_arguments.size() == argumentLength(m_command)) {
            // Must come before takeCommand(), which may move on to LoadData or Started; set
            // afterwards, it would undo that choice.
            m_state = State::Command;
            takeCommand(out);
        }
        break;
    case State::LoadData:
        m_loadData.append(c);
        // RAM is written in one go when the last byte is in, so a load cut short by a reset leaves
        // the memory as it was.
        if (quint32(m_loadData.size()) == m_loadCount) {
            m_memory->writeRam(m_loadAddress, m_loadData);
            m_loadData.clear();
            out.reply.append(m_faults->has(FaultSet::BadLoadDone) ? FaultSet::wrongAck(RomBootloaderProtocol::AckDone)
                                                                  : RomBootloaderProtocol::AckDone);
            m_state = State::Command;
        }
        break;
    case State::Started:
        out.unknownByte = true;
        break;
    }
    return out;
}

void RomBootloaderPeer::takeCommand(PeerOutput &out)
{
    // The first field is the rate for a rate command and the address for the other three; load and
    // read carry a count at offset 4.
    const quint32 first = WireFormat::readLe32(m_arguments, 0);
    const QString where = QStringLiteral("at offset %1").arg(m_frameOffset);
    switch (m_command) {
    case RomBootloaderProtocol::CmdBaudRate:
        // Both limits are themselves accepted. A refused command of any kind sends no reply, only
        // a diagnostic, and the peer is already back in Command for the next letter.
        if (first < MinimumRate || first > MaximumRate) {
            out.diagnostic = QStringLiteral("refused rate command %1: rate %2 baud outside %3 to %4")
                                 .arg(where)
                                 .arg(first)
                                 .arg(MinimumRate)
                                 .arg(MaximumRate);
            return;
        }
        out.command = QStringLiteral("B");
        out.newRate = first;
        return;
    case RomBootloaderProtocol::CmdLoad: {
        const quint32 count = WireFormat::readLe32(m_arguments, 4);
        if (!BoardMemory::ramRangeValid(first, count)) {
            out.diagnostic = QStringLiteral("refused load command %1: address %2 count %3 outside RAM")
                                 .arg(where, BoardMemory::addressText(first))
                                 .arg(count);
            return;
        }
        out.command = QStringLiteral("L");
        out.reply.append(m_faults->has(FaultSet::BadLoadAck) ? FaultSet::wrongAck(RomBootloaderProtocol::CmdLoad)
                                                              : RomBootloaderProtocol::CmdLoad);
        // An empty load must end here: in LoadData the first byte would make the size 1, which
        // never equals a count of 0, so the done byte would never be sent.
        if (count == 0) {
            out.reply.append(m_faults->has(FaultSet::BadLoadDone) ? FaultSet::wrongAck(RomBootloaderProtocol::AckDone)
                                                                  : RomBootloaderProtocol::AckDone);
            return;
        }
        m_loadAddress = first;
        m_loadCount = count;
        m_loadData.clear();
        m_loadData.reserve(int(count));
        m_state = State::LoadData;
        return;
    }
    case RomBootloaderProtocol::CmdRead: {
        const quint32 count = WireFormat::readLe32(m_arguments, 4);
        if (!BoardMemory::ramRangeValid(first, count)) {
            out.diagnostic = QStringLiteral("refused read command %1: address %2 count %3 outside RAM")
                                 .arg(where, BoardMemory::addressText(first))
                                 .arg(count);
            return;
        }
        QByteArray data = m_memory->readRam(first, count);
        // The counter is tested before it goes up, so the first accepted read is number 0; refused
        // reads do not count. The fault inverts the first data byte, for example 0x12 becomes
        // 0xED.
        if (m_faults->hits(FaultSet::RamReadback, m_readCommands) && !data.isEmpty())
            data[0] = char(data.at(0) ^ 0xFF);
        ++m_readCommands;
        out.command = QStringLiteral("Y");
        out.reply.append(RomBootloaderProtocol::CmdRead);
        out.reply.append(data);
        out.reply.append(RomBootloaderProtocol::AckDone);
        return;
    }
    case RomBootloaderProtocol::CmdRun:
        if (!BoardMemory::ramRangeValid(first, 1)) {
            out.diagnostic = QStringLiteral("refused run command %1: address %2 outside RAM").arg(where, BoardMemory::addressText(first));
            return;
        }
        out.command = QStringLiteral("R");
        out.reply.append(m_faults->has(FaultSet::BadRunAck) ? FaultSet::wrongAck(RomBootloaderProtocol::CmdRun)
                                                             : RomBootloaderProtocol::CmdRun);
        out.startLoader = true;
        // The acknowledgement travels in the same result as startLoader, so the caller can send it
        // before passing later bytes to the RAM loader.
        m_state = State::Started;
        return;
    default:
        return;
    }
}
