/*
 * Turns fault requests such as "noise:2:5" into lookups, checked against one constant table of
 * names, ranges and help texts. A row's index in that table doubles as its Fault value, and the
 * same index keys m_faults and m_durations. add() parses an entry and is the one method here that
 * changes the set; the const queries read what it stored and give an empty or -1 answer for a
 * fault that was not requested. The static methods need no set: all but wrongAck() read the table
 * directly, so help and parsing follow the same rows.
 */
#include "board/FaultSet.h"

#include "target/RamLoaderProtocol.h"

#include <algorithm>

namespace {

// One table row. The minimum and maximum bound the first number and are inclusive. The duration
// flag is looked at only after argument has been found true, so a row that sets it must set
// argument as well.
struct FaultInfo {
    const char *name;
    bool argument;
    qint64 minimum;
    qint64 maximum;
    const char *help;
    bool duration = false; // given as name:argument:second
    // The second number: its name in messages and help, and its range.
    const char *secondName = "MS";
    qint64 secondMinimum = 0;
    qint64 secondMaximum = 600000;
};

// Stands in for "no practical limit", but it is still enforced and printed: "silent-from:0" is
// refused with the range 1 to 140737488355327.
constexpr qint64 Unbounded = Q_INT64_C(0x7FFFFFFFFFFF);
constexpr qint64 MaximumNoiseBytes = 4096;

// Rows must stand in the order of the Fault enumerators, since name(), takesArgument() and add()
// index by position. A row too many does not compile, but a missing one does and leaves a null
// name at the end.
const FaultInfo faultInfo[FaultSet::FaultCount] = {
    {"no-prompt", false, 0, 0, "never answers the zero bursts"},
    {"stray-byte", false, 0, 0, "sends one stray byte (0x55) before the prompt"},
    {"ignore-rate", false, 0, 0, "takes the 'B' command but stays at its rate"},
    {"bad-load-ack", false, 0, 0, "answers the 'L' command with 'l' instead of 'L' (and still takes the data)"},
    {"bad-load-done", false, 0, 0, "answers the end of the RAM upload with 'k' instead of 'K'"},
    {"ram-readback", true, 0, Unbounded,
     "the RAM read-back of 8-byte block K (0-based, counted over the 'Y' commands) carries a wrong "
     "byte (its first data byte inverted)"},
    {"bad-run-ack", false, 0, 0, "answers the ROM 'R' with 'r' (the RAM loader starts all the same)"},
    {"bad-identity", false, 0, 0, "answers 'I' with a wrong identity (last byte lower case: \"1986BOOTUARt\")"},
    {"bad-erase-echo", false, 0, 0, "erase report starts with 'e' instead of 'E'"},
    {"bad-erase-address", false, 0, 0, "erase report names the address 0x08001000"},
    {"bad-erase-word", false, 0, 0, "erase report names the word 0x7FFFFFFF"},
    {"bad-address-ack", false, 0, 0, "answers every 'A' with 0x00"},
    {"bad-checksum", true, 0, Unbounded,
     "wrong checksum (the right one plus 1) for block K (0-based, counted over the 'P' frames)"},
    {"bad-flash-byte", true, 0, RamLoaderProtocol::FlashSize - 1,
     "flash offset X (decimal or 0x hex) reads back wrong (bits inverted) through 'V'"},
    {"silent-from", true, 1, Unbounded,
     "from the N-th command on (1-based, counting every command served of both peers, the sync "
     "included) it answers nothing; the commands still take effect and are logged"},
    {"port-gone", true, 1, Unbounded,
     "closes its side of the pseudo-terminal after N bytes received (every byte counts, sync zeros "
     "included) and removes its --link, as an unplugged adapter; with --once the board then ends"},
    {"trailing-byte", true, 1, Unbounded,
     "after its reply to the K-th command (1-based, counted as for silent-from) sends one unasked "
     "byte 0xA5; it reaches the host in front of the board's next reply, in the same write, however soon "
     "the host reads; a command that gets no reply gets none, and when no reply follows it is never sent"},
    {"hold-output", true, 2, Unbounded,
     "once it has taken (and answered) the command before the K-th (K from 2, counted as for silent-from), "
     "it stops the host's output for MS milliseconds (0 to 600000) before it reads on (the K-th command, or "
     "the data of an 'L' command), as a busy USB adapter or flow control does; needs the right to open the "
     "host's terminal while the host holds it (root)",
     true},
    {"bad-prompt", false, 0, 0, "answers the zero bursts with 0D 0A 3F: the prompt with '?' in place of '>'"},
    {"read-late", true, 1, Unbounded,
     "leaves the K-th command (1-based, counted as for silent-from) unread for MS milliseconds once its "
     "bytes have arrived, as a loaded board does; a host's output flush meanwhile loses it",
     true},
    {"noise", true, 1, Unbounded,
     "after its reply to the K-th command (1-based, counted as for silent-from) sends N unasked bytes 0xA5 "
     "(1 to 4096), as line noise or a loader's stray bytes do; they reach the host in front of the board's "
     "next reply, in the same write (with --pace when that reply arrives, taking no wire time of their own), "
     "however soon the host reads; a command that gets no reply gets none, and when no reply follows they "
     "are never sent",
     true, "N", 1, MaximumNoiseBytes},
    {"spoiled-address-ack", true, 1, Unbounded,
     "answers the K-th 'A' command (1-based, counted over the 'A' commands) with 0x00 in place of its "
     "acknowledgement and stays where it stood, as a loader that did not take the address"},
    {"refuse-address", true, 0, RamLoaderProtocol::FlashSize - 1,
     "answers the N-th 'A' (1-based) that names flash offset X (decimal or 0x hex) with 0x00 and keeps its "
     "address",
     true, "N", 1, Unbounded},
};

// Returns false for empty, malformed or overflowing text. The value is written even then, so
// callers must test the result before they use the number.
bool parseNumber(const QString &text, qint64 *value)
{
    bool ok = false;
    // The base is given explicitly, so "0x1F" is 31 and "010" is ten, not octal eight.
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        *value = text.mid(2).toLongLong(&ok, 16);
    else
        *value = text.toLongLong(&ok, 10);
    // toLongLong() accepts a leading sign, so "+5" has to be turned down here.
    return ok && !text.startsWith(QLatin1Char('+')) && !text.startsWith(QLatin1Char('-'));
}

} // namespace

// Accepts name, name:first or name:first:second, with the name matched exactly, case included. On
// failure it fills the error text, so that pointer must be valid, and leaves the set unchanged.
bool FaultSet::add(const QString &entry, QString *error)
{
    const int colon = entry.indexOf(QLatin1Char(':'));
    const QString faultName = colon < 0 ? entry : entry.left(colon);
    for (int i = 0; i < FaultCount; ++i) {
        const FaultInfo &info = faultInfo[i];
        if (faultName != QLatin1String(info.name))
            continue;
        qint64 argument = 0;
        qint64 duration = -1;
        if (info.argument) {
            // Catches only a missing colon. "bad-checksum:" gets past this and fails later, when
            // its empty number is parsed.
            if (colon < 0) {
                *error = QStringLiteral("fault %1 needs an argument").arg(faultName);
                return false;
            }
            QString argumentText = entry.mid(colon + 1);
            if (info.duration) {
                // For "noise:2:5" the text here is "2:5": the second number becomes 5 and the
                // first is cut down to "2" below. A further colon stays in the second part, so
                // "noise:2:5:7" fails on "5:7".
                const int second = argumentText.indexOf(QLatin1Char(':'));
                const QString durationText = second < 0 ? QString() : argumentText.mid(second + 1);
                // The order matters: the range tests read the duration that parseNumber() has just
                // written.
                if (second < 0 || !parseNumber(durationText, &duration) || duration < info.secondMinimum
                    || duration > info.secondMaximum) {
                    const QString secondName = QString::fromLatin1(info.secondName);
                    *error = QStringLiteral("fault %1: bad %2 \"%3\" (%1:K:%4, %4 from %5 to %6)")
                                 .arg(faultName,
                                      secondName == QLatin1String("MS") ? QStringLiteral("duration")
                                                                         : QStringLiteral("count"),
                                      durationText, secondName)
                                 .arg(info.secondMinimum)
                                 .arg(info.secondMaximum);
                    return false;
                }
                argumentText = argumentText.left(second);
            }
            if (!parseNumber(argumentText, &argument) || argument < info.minimum || argument > info.maximum) {
                *error = QStringLiteral("fault %1: bad argument \"%2\" (%3 to %4)")
                             .arg(faultName, argumentText)
                             .arg(info.minimum)
                             .arg(info.maximum);
                return false;
            }
        } else if (colon >= 0) {
            *error = QStringLiteral("fault %1 takes no argument").arg(faultName);
            return false;
        }
        // Reached only once all checks have passed. A fault without an argument stores 0, which
        // creates the key that has() looks for and makes hits(fault, 0) true.
        m_faults[i].append(argument);
        // The first number is the key even where it is no command count: "refuse-address:0x100:2"
        // stores 2 under offset 256.
        if (info.duration)
            m_durations[i].insert(argument, duration);
        m_entries.append(entry);
        return true;
    }
    *error = QStringLiteral("unknown fault \"%1\"").arg(faultName);
    return false;
}

bool FaultSet::has(Fault fault) const
{
    return m_faults.contains(fault);
}

bool FaultSet::hits(Fault fault, qint64 argument) const
{
    return m_faults.value(fault).contains(argument);
}

// -1 cannot be mistaken for a stored argument, because no row has a minimum below 0.
qint64 FaultSet::smallestArgument(Fault fault) const
{
    const QVector<qint64> arguments = m_faults.value(fault);
    if (arguments.isEmpty())
        return -1;
    return *std::min_element(arguments.cbegin(), arguments.cend());
}

qint64 FaultSet::durationMs(Fault fault, qint64 argument) const
{
    return secondArgument(fault, argument);
}

// Gives -1 when the fault, or this first number for it, was not requested, or when the fault takes
// no second number. Accepted second numbers are 0 or more.
qint64 FaultSet::secondArgument(Fault fault, qint64 argument) const
{
    return m_durations.value(fault).value(argument, -1);
}

QStringList FaultSet::entries() const
{
    return m_entries;
}

// There is no range check on the index, so the fault must be a real enumerator below FaultCount.
QString FaultSet::name(Fault fault)
{
    return QLatin1String(faultInfo[fault].name);
}

bool FaultSet::takesArgument(Fault fault)
{
    return faultInfo[fault].argument;
}

bool FaultSet::takesDuration(Fault fault)
{
    return faultInfo[fault].duration;
}

QString FaultSet::helpText()
{
    QString text;
    for (int i = 0; i < FaultCount; ++i) {
        const FaultInfo &info = faultInfo[i];
        // A new fault is shown with ":K" unless it is named here. With the second name added,
        // noise appears as "noise:K:N" and read-late as "read-late:K:MS".
        const QString argumentName = (i == BadFlashByte || i == RefuseAddress) ? QStringLiteral(":X")
            : (i == SilentFrom || i == PortGone)      ? QStringLiteral(":N")
                                                      : QStringLiteral(":K");
        const QString argumentShown =
            info.duration ? argumentName + QLatin1Char(':') + QLatin1String(info.secondName) : argumentName;
        const QString name = QString::fromLatin1(info.name) + (info.argument ? argumentShown : QString());
        // The negative width pads on the right to 19 characters but never cuts, so
        // "spoiled-address-ack:K", with 21, pushes its help text two columns out.
        text += QStringLiteral("  %1 %2\n").arg(name, -19).arg(QString::fromLatin1(info.help));
    }
    return text;
}

// Flipping bit 0x20 switches the case of an ASCII letter, so 'L' (0x4C) becomes 'l' (0x6C). The
// result differs from the input for any byte.
char FaultSet::wrongAck(char ack)
{
    return char(ack ^ 0x20);
}
