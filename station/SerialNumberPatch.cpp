/*
 * Decides whether a serial number may go to an address of the flash image, and writes it there.
 * checkAddress() has to pass first: checkImage() and apply() subtract the window's base from the
 * address without testing it again. The checks fill *error only when they refuse.
 */
#include "station/SerialNumberPatch.h"

#include <QByteArray>

#include "hex/HexFlashParser.h"
#include "records/RecordedRun.h"

bool SerialNumberPatch::checkAddress(quint32 address, RunMessage *error)
{
    const quint32 windowEnd = HexFlashParser::WindowBase + quint32(HexFlashParser::WindowSize);
    // The whole number has to fit, so the last address allowed is Size bytes below the end: were
    // the end 0x08020000, 0x0801FFFC would pass and 0x0801FFFD would not. Subtracting from the
    // end, not adding to the address, keeps an address near 2^32 from wrapping round to a small
    // one.
    if (address < HexFlashParser::WindowBase || address > windowEnd - Size) {
        const QString where = addressText(address);
        const QString first = addressText(HexFlashParser::WindowBase);
        // windowEnd is the first address past the window; the message names the last one inside.
        const QString last = addressText(windowEnd - 1);
        *error = RunMessage(QStringLiteral("The serial number's address %1 is outside the flash window %2-%3.").arg(where, first, last),
                            QStringLiteral("Адрес серийного номера %1 вне окна флеш-памяти %2-%3.").arg(where, first, last));
        return false;
    }
    if (address % Size != 0) {
        *error = RunMessage(QStringLiteral("The serial number's address %1 is not a multiple of 4.").arg(addressText(address)),
                            QStringLiteral("Адрес серийного номера %1 не кратен 4.").arg(addressText(address)));
        return false;
    }
    return true;
}

bool SerialNumberPatch::checkImage(const HexFlashParser &image, quint32 address, bool overwrite, RunMessage *error)
{
    if (overwrite || image.isBlank(int(address - HexFlashParser::WindowBase), Size))
        return true;
    *error = RunMessage(QStringLiteral("The serial number at %1 would overwrite bytes of the program %2 "
                                       "(--serial-overwrite allows it).")
                            .arg(addressText(address), image.fileName()),
                        QStringLiteral("Серийный номер по адресу %1 заменил бы байты программы %2 "
                                       "(--serial-overwrite разрешает это).")
                            .arg(addressText(address), image.fileName()));
    return false;
}

bool SerialNumberPatch::apply(HexFlashParser &image, quint32 address, quint32 number)
{
    QByteArray bytes(Size, '\0');
    // 1000 is 0x000003E8 and becomes E8 03 00 00.
    for (int i = 0; i < Size; ++i)
        bytes[i] = char((number >> (8 * i)) & 0xFF);
    return image.patch(int(address - HexFlashParser::WindowBase), bytes);
}

QString SerialNumberPatch::addressText(quint32 address)
{
    return RecordedRun::addressText(address);
}
