/*
 * Checks where a board's number may go and writes it into the flash image. checkAddress has to
 * pass first, since the other two subtract the window's base from the address without testing it
 * again. No state is kept between the calls.
 */
#include "station/SerialNumberPatch.h"

#include <QByteArray>

#include "hex/HexFlashParser.h"

bool SerialNumberPatch::checkAddress(quint32 address, bool english, QString *error)
{
    const quint32 windowEnd = HexFlashParser::WindowBase + quint32(HexFlashParser::WindowSize);
    // All four bytes must fit, so the last address allowed is windowEnd - 4. Taking Size from the
    // end, and not adding it to address, keeps an address near 0xFFFFFFFF from wrapping round to a
    // small one.
    if (address < HexFlashParser::WindowBase || address > windowEnd - Size) {
        *error = (english ? QStringLiteral("The serial number's address %1 is outside the flash window %2-%3.")
                          : QStringLiteral("Адрес серийного номера %1 вне окна флеш-памяти %2-%3."))
                     .arg(addressText(address), addressText(HexFlashParser::WindowBase), addressText(windowEnd - 1));
        return false;
    }
    if (address % Size != 0) {
        *error = (english ? QStringLiteral("The serial number's address %1 is not a multiple of 4.")
                          : QStringLiteral("Адрес серийного номера %1 не кратен 4."))
                     .arg(addressText(address));
        return false;
    }
    return true;
}

bool SerialNumberPatch::checkImage(const HexFlashParser &image, quint32 address, bool overwrite, bool english,
                                   QString *error)
{
    if (overwrite || image.isBlank(int(address - HexFlashParser::WindowBase), Size))
        return true;
    *error = (english ? QStringLiteral("The serial number at %1 would overwrite bytes of the program %2 "
                                       "(--serial-overwrite allows it).")
                      : QStringLiteral("Серийный номер по адресу %1 заменил бы байты программы %2 "
                                       "(--serial-overwrite разрешает это)."))
                 .arg(addressText(address), image.fileName());
    return false;
}

bool SerialNumberPatch::apply(HexFlashParser &image, quint32 address, quint32 number)
{
    QByteArray bytes(Size, '\0');
    // 0x12345678 is laid out as 78 56 34 12, whatever the byte order of the machine running this.
    for (int i = 0; i < Size; ++i)
        bytes[i] = char((number >> (8 * i)) & 0xFF);
    return image.patch(int(address - HexFlashParser::WindowBase), bytes);
}

QString SerialNumberPatch::addressText(quint32 address)
{
    // toUpper() raises the prefix along with the digits, so the prefix is put back: 0x0801fffc,
    // 0X0801FFFC, 0x0801FFFC.
    return QStringLiteral("0x%1").arg(address, 8, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"),
                                                                                          QLatin1String("0x"));
}
