/*
 * Works out whether a serial number far beyond the program makes each board load much erased
 * flash, and words the cost in both languages. From the image's used length and the number's
 * address it derives two byte counts, the whole span and the blocks that hold data, and turns both
 * into wire seconds with the same loader share and speed. It reads its arguments and returns text,
 * keeping no state between calls.
 */
#include "station/EraseTimeHint.h"

#include <algorithm>

#include "programmer/ProgrammerOptionsEnum.h"
#include "programmer/RunInputs.h"
#include "station/SerialNumberPatch.h"
#include "station/StationSettings.h"
#include "target/RamLoaderProtocol.h"
#include "target/WireTime.h"

namespace {

// The bytes sent at each rate are summed apart, because a byte's time depends on its rate; the
// conversion to seconds comes last.
double wireSeconds(int ramLength, int flashLength, int speed)
{
    const WireTime::Bytes loader = WireTime::loaderShare(ramLength, speed);
    const WireTime::Bytes program = WireTime::programShare(flashLength);
    WireTime::Bytes both;
    both.atInitialRate = loader.atInitialRate + program.atInitialRate;
    both.atExchangeRate = loader.atExchangeRate + program.atExchangeRate;
    return WireTime::seconds(both, speed);
}

// 20480 bytes give "20.0 KiB", or "20,0 КиБ" with the decimal comma.
QString kibibytes(int bytes, bool english)
{
    QString text = QString::number(bytes / 1024.0, 'f', 1);
    if (!english)
        text.replace(QLatin1Char('.'), QLatin1Char(','));
    return text + (english ? QStringLiteral(" KiB") : QStringLiteral(" КиБ"));
}

} // namespace

RunMessage EraseTimeHint::check(const StationSettings &settings, const RunInputs &inputs)
{
    const ProgrammerSettings &programmer = settings.programmer;
    if (!settings.serialNumbers || !(programmer.options & ProgrammerOptionsEnum::Load) || programmer.skipErasedBlocks)
        return RunMessage();
    const int blockSize = RamLoaderProtocol::BlockSize;
    const HexFlashParser &image = inputs.flashImage;
    const int programLength = image.usedLength();
    const int numberOffset = int(settings.serialAddress - HexFlashParser::WindowBase);
    const int numberBlock = numberOffset / blockSize;
    // The number widens the image the load covers to the end of its block.
    const int loadedLength = std::max(programLength, (numberBlock + 1) * blockSize);
    // The erased flash between the program's end and the number.
    const int erasedSpan = numberOffset - programLength;
    // The span is negative when the number lies inside the program, which also ends here. A
    // program of 10000 bytes with its number at offset 30000 leaves 20000, enough for the hint; at
    // offset 26000 it leaves 16000, under the 16384 needed.
    if (erasedSpan < MinimumErasedSpan)
        return RunMessage();

    // What skipping loads: the program's blocks that hold data, and the number's.
    const QByteArray &bytes = image.imageBuffer();
    int dataBlocks = 0;
    bool numberCounted = false;
    // Takes in a last block that the program fills in part, as long as the buffer holds that block
    // whole.
    for (int k = 0; k * blockSize < programLength && (k + 1) * blockSize <= bytes.size(); ++k) {
        const char *data = bytes.constData() + k * blockSize;
        if (!std::all_of(data, data + blockSize, [](char byte) { return quint8(byte) == 0xFF; })) {
            ++dataBlocks;
            numberCounted = numberCounted || k == numberBlock;
        }
    }
    // The number's block is loaded even when the program leaves it blank; numberCounted keeps it
    // from counting twice.
    if (!numberCounted)
        ++dataBlocks;

    const int ram = inputs.ramImage.usedLength();
    const int speed = programmer.speedMultiplier;
    const double whole = wireSeconds(ram, loadedLength, speed);
    const double skipped = wireSeconds(ram, dataBlocks * blockSize, speed);
    const bool erases = programmer.options & ProgrammerOptionsEnum::Erase;
    const QString address = SerialNumberPatch::addressText(settings.serialAddress);
    // At least 1 s is shown. Each figure is rounded by itself: 10.4 and 3.6 print as 10 and 4,
    // their difference 6.8 as 7.
    const auto seconds = [](double value) { return QString::number(qMax<qint64>(1, qRound64(value))); };
    return RunMessage(
        QStringLiteral("The serial number at %1 lies %2 past the program's end and erased blocks are not skipped: "
                       "each board loads and verifies %3, about %4 s a board on the wire. Skipping erased blocks "
                       "(--skip_erased_blocks%5) takes about %6 s, %7 s less.")
            .arg(address, kibibytes(erasedSpan, true), kibibytes(loadedLength, true), seconds(whole),
                 erases ? QString() : QStringLiteral(" with --erase"), seconds(skipped), seconds(whole - skipped)),
        QStringLiteral("Серийный номер по адресу %1 лежит на %2 дальше конца программы, а стёртые блоки не "
                       "пропускаются: каждая плата загружает и проверяет %3, около %4 с на плату по линии. С пропуском "
                       "стёртых блоков (--skip_erased_blocks%5) — около %6 с, на %7 с меньше.")
            .arg(address, kibibytes(erasedSpan, false), kibibytes(loadedLength, false), seconds(whole),
                 erases ? QString() : QStringLiteral(" вместе с --erase"), seconds(skipped), seconds(whole - skipped)));
}
