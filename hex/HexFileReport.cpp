/*
 * Builds a text report on one Intel HEX file by reading it into the memory windows and turning the
 * parser's measures, or its refusal, into sentences. The constructor does all the work: it tries
 * the flash window first, the RAM window only when flash refuses, and hands the parsers to the
 * describe method that fits. Those methods append to m_text in the order in which they run, and
 * the flash and RAM ones set m_accepted; both are settled once the constructor returns. The
 * helpers at the top only format values.
 */
#include "hex/HexFileReport.h"

#include "hex/HEXRAMParser.h"
#include "hex/HexFlashParser.h"
#include "target/LineRate.h"
#include "target/WireTime.h"

namespace {

// Pads to eight digits, so 0x8000100 is shown as 0x08000100. toUpper applies to the digits alone
// and leaves the 0x in lower case.
QString address(quint64 value)
{
    return QStringLiteral("0x") + QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

QString hexNumber(quint64 value)
{
    return QStringLiteral("0x") + QString::number(value, 16).toUpper();
}

// Shows the last address inside the window, not the one past it: base 0x08000000 with 0x20000
// bytes gives 0x08000000-0x0801FFFF.
QString windowText(quint32 base, int capacity)
{
    return address(base) + QLatin1Char('-') + address(quint64(base) + quint64(capacity) - 1);
}

const QString FlashWindow = windowText(HexFlashParser::WindowBase, HexFlashParser::WindowSize);
const QString RamWindow = windowText(HEXRAMParser::WindowBase, HEXRAMParser::WindowSize);

QString duration(double seconds)
{
    QString text = QString::number(seconds, 'f', 1) + QStringLiteral(" s");
    if (seconds >= 60) {
        // Rounded before it is split, so the seconds part never reads 60: 119.6 becomes 120 and
        // shows as 2 min 0 s.
        const int whole = int(seconds + 0.5);
        text += QStringLiteral(" (%1 min %2 s)").arg(whole / 60).arg(whole % 60);
    }
    return text;
}

// Quotes visible ASCII and shows the rest, the space included, by value: a tab becomes byte 0x09.
// The cast to uchar keeps bytes from 0x80 up from turning negative where char is signed.
QString characterText(char c)
{
    const uchar u = uchar(c);
    if (u > 0x20 && u < 0x7F)
        return QStringLiteral("'%1'").arg(QLatin1Char(c));
    return QStringLiteral("byte 0x") + QStringLiteral("%1").arg(u, 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

HexFileReport::HexFileReport(const QString &path)
    : m_path(path)
{
    HexFlashParser flash;
    flash.setFileName(path);
    HEXRAMParser ram;
    ram.setFileName(path);
    const bool flashRead = flash.readFile();
    // ram stays unread when flash has taken the file; describeRefusal is reached only after both
    // have tried, so both refusals are filled.
    const bool ramRead = !flashRead && ram.readFile();

    if (flashRead)
        describeFlash(flash);
    else if (ramRead)
        describeRam(ram);
    else
        describeRefusal(flash, ram);
}

bool HexFileReport::accepted() const
{
    return m_accepted;
}

QString HexFileReport::text() const
{
    return m_text;
}

void HexFileReport::describeCommon(const HEXParser &image, quint32 windowBase)
{
    m_text += QStringLiteral("  records read: %1\n").arg(image.recordsRead());
    if (image.unterminatedLine() > 0)
        m_text += QStringLiteral("  note: line %1 has no line feed at its end and is not read\n")
                      .arg(image.unterminatedLine());
    // On a blank image the start offset equals the capacity and names no byte, so the line is left
    // out.
    if (image.startOffset() < image.capacity())
        m_text += QStringLiteral("  start offset: %1 (address %2)\n")
                      .arg(hexNumber(quint64(image.startOffset())), address(quint64(windowBase) + quint64(image.startOffset())));
}

void HexFileReport::describeFlash(const HEXParser &image)
{
    m_accepted = true;
    const int used = image.usedLength();
    if (used == 0) {
        // Also taken by the RAM window, but the programmer refuses an empty loader.
        m_text += m_path + QStringLiteral(": no data; as the user program it writes nothing, as the loader "
                                           "the programmer refuses it\n");
        describeCommon(image, HexFlashParser::WindowBase);
        return;
    }
    // arg binds to the literal only, so a percent sign followed by a digit in the path is not
    // taken for a placeholder.
    m_text += m_path + QStringLiteral(": user program for the flash window %1\n").arg(FlashWindow);
    describeCommon(image, HexFlashParser::WindowBase);
    m_text += QStringLiteral("  used length: %1 bytes (%2) from the window's start, %3 blocks of 256 bytes\n")
                  .arg(used).arg(hexNumber(quint64(used))).arg(used / 256);
    m_text += QStringLiteral("  wire time of its share of a run (identify, erase, load, verify, run):\n");
    // The same byte counts serve every speed here; the loader's share in describeRam depends on
    // the multiplier and is computed inside the loop.
    const WireTime::Bytes bytes = WireTime::programShare(used);
    for (int multiplier = 0; multiplier <= LineRate::MaxSpeedMultiplier; ++multiplier) {
        if (!LineRate::isValidSpeedMultiplier(multiplier))
            continue;
        m_text += QStringLiteral("    --speed %1 %2 baud: %3\n")
                      .arg(multiplier, 2).arg(LineRate::baudRate(multiplier), 6)
                      .arg(duration(WireTime::seconds(bytes, multiplier)));
    }
}

void HexFileReport::describeRam(const HEXParser &image)
{
    const int used = image.usedLength();
    m_text += m_path + QStringLiteral(": loader for the RAM window %1\n").arg(RamWindow);
    describeCommon(image, HEXRAMParser::WindowBase);
    m_text += QStringLiteral("  used length: %1 bytes (%2) from the start offset, %3 blocks of 8 bytes\n")
                  .arg(used).arg(hexNumber(quint64(used))).arg(used / 8);
    // Data from offset 0x7FFC to 0x7FFF is 4 bytes, rounded up to 8, and 0x7FFC + 8 = 0x8004
    // passes the capacity of 0x8000. m_accepted is then left false.
    if (qint64(image.startOffset()) + used > image.capacity()) {
        // The same test the programmer makes before it starts.
        m_text += QStringLiteral("  refused as the loader: rounded up to 8 bytes it passes the end of RAM\n");
        return;
    }
    m_accepted = true;
    m_text += QStringLiteral("  wire time of its share of a run (synchronise, set the rate, upload, "
                             "verify, start):\n");
    for (int multiplier = 0; multiplier <= LineRate::MaxSpeedMultiplier; ++multiplier) {
        if (!LineRate::isValidSpeedMultiplier(multiplier))
            continue;
        m_text += QStringLiteral("    --speed %1 %2 baud: %3\n")
                      .arg(multiplier, 2).arg(LineRate::baudRate(multiplier), 6)
                      .arg(duration(WireTime::seconds(WireTime::loaderShare(used, multiplier), multiplier)));
    }
}

void HexFileReport::describeRefusal(const HEXParser &flash, const HEXParser &ram)
{
    using Reason = HEXParser::RefusalReason;
    m_text += m_path + QStringLiteral(": refused\n");
    // If flash stopped at a bad checksum, that is told whatever RAM stopped at; if only flash was
    // outside, RAM's reason is told. The single refusal chosen this way is never OutsideWindow, so
    // it needs no window name.
    const bool flashOutside = flash.refusal().reason == Reason::OutsideWindow;
    const bool ramOutside = ram.refusal().reason == Reason::OutsideWindow;
    if (flashOutside && ramOutside) {
        // Each window stops at the first record outside it; the two may be different lines.
        m_text += QStringLiteral("  ") + refusalText(flash, QStringLiteral("flash window ") + FlashWindow)
            + QLatin1Char('\n');
        m_text += QStringLiteral("  ") + refusalText(ram, QStringLiteral("RAM window ") + RamWindow)
            + QLatin1Char('\n');
    } else {
        // A flaw of the text refuses the file in both windows; one window may have stopped
        // earlier at a record outside it, so the other one's reason is the one to tell.
        m_text += QStringLiteral("  ") + refusalText(flashOutside ? ram : flash, QString()) + QLatin1Char('\n');
    }
}

QString HexFileReport::refusalText(const HEXParser &image, const QString &windowName)
{
    using Reason = HEXParser::RefusalReason;
    const HEXParser::Refusal &refusal = image.refusal();
    QString where;
    // CannotOpen has no line, so its prefix stays empty; OutsideWindow has a line but no column.
    if (refusal.line > 0) {
        where = QStringLiteral("line %1").arg(refusal.line);
        if (refusal.column > 0)
            where += QStringLiteral(", column %1").arg(refusal.column);
        where += QStringLiteral(": ");
    }
    switch (refusal.reason) {
    case Reason::CannotOpen:
        return QStringLiteral("cannot open: ") + refusal.detail;
    case Reason::NotARecord:
        return where + QStringLiteral("not a record: the line does not begin with ':'");
    case Reason::BadDigit:
        return where + QStringLiteral("bad digit: %1 is not a hexadecimal digit").arg(characterText(refusal.character));
    case Reason::ShortRecord:
        return where + QStringLiteral("the line ends before the record that its byte count announces");
    case Reason::BadChecksum:
        return where + QStringLiteral("bad checksum: the record ends in %1, its bytes need %2")
                           .arg(hexNumber(refusal.checksumFound), hexNumber(refusal.checksumExpected));
    case Reason::OutsideWindow: {
        // endAddress is one past the last byte: 16 bytes from 0x08020000 show as
        // 0x08020000-0x0802000F. A record without data has endAddress equal to firstAddress, and
        // subtracting 1 would print a range that runs backwards.
        const QString range = refusal.endAddress > refusal.firstAddress
            ? address(refusal.firstAddress) + QLatin1Char('-') + address(refusal.endAddress - 1)
            : address(refusal.firstAddress) + QStringLiteral(" (no data)");
        return where + QStringLiteral("record outside the window: %1 is not in the %2").arg(range, windowName);
    }
    case Reason::LineTooLong:
        return where + QStringLiteral("line too long: more than %1 characters before its line feed")
                           .arg(HEXParser::LineBufferSize);
    case Reason::None:
        break;
    }
    return where + QStringLiteral("refused");
}
