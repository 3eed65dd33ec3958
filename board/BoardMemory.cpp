/*
 * Holds the RAM and flash as two byte arrays of fixed length and turns bus addresses into array
 * offsets by subtracting the window's base. Reads and writes by address first pass through one
 * range check, so an access that reaches outside its window fails whole and changes nothing. RAM
 * can be overwritten freely, while flash bits are only cleared until an erase or a newly loaded
 * image sets them again. Whole flash images move to and from raw files.
 */
#include "board/BoardMemory.h"

#include "target/RamLoaderProtocol.h"
#include "target/RomBootloaderProtocol.h"

#include <QFile>
#include <QSaveFile>

namespace {

// The range may end exactly at the window's end: in RAM, 0x20007FFF with count 1 passes and with
// count 2 fails. A count of zero passes even at the end address itself.
bool inWindow(quint32 base, quint32 size, quint32 address, quint32 count)
{
    // 64-bit arithmetic so that a huge count cannot wrap around.
    return address >= base && quint64(address) + count <= quint64(base) + size;
}

} // namespace

BoardMemory::BoardMemory()
    : m_ram(RomBootloaderProtocol::RamSize, char(0))
    , m_flash(RamLoaderProtocol::FlashSize, char(0xFF))
{
}

bool BoardMemory::ramRangeValid(quint32 address, quint32 count)
{
    return inWindow(RomBootloaderProtocol::RamBase, RomBootloaderProtocol::RamSize, address, count);
}

bool BoardMemory::flashRangeValid(quint32 address, quint32 count)
{
    return inWindow(RamLoaderProtocol::FlashBase, RamLoaderProtocol::FlashSize, address, count);
}

bool BoardMemory::writeRam(quint32 address, const QByteArray &data)
{
    if (!ramRangeValid(address, quint32(data.size())))
        return false;
    // As many bytes go out as come in, so the array keeps its length.
    m_ram.replace(int(address - RomBootloaderProtocol::RamBase), data.size(), data);
    return true;
}

QByteArray BoardMemory::readRam(quint32 address, quint32 count) const
{
    // A valid read of zero bytes is empty too, so an empty result alone does not prove a bad
    // address.
    if (!ramRangeValid(address, count))
        return QByteArray();
    return m_ram.mid(int(address - RomBootloaderProtocol::RamBase), int(count));
}

void BoardMemory::eraseFlash()
{
    m_flash.fill(char(0xFF));
}

bool BoardMemory::programFlash(quint32 address, const QByteArray &data)
{
    if (!flashRangeValid(address, quint32(data.size())))
        return false;
    char *cell = m_flash.data() + (address - RamLoaderProtocol::FlashBase);
    // Programming 0x3C over 0xF0 leaves 0x30, and 0xFF leaves a cell as it was.
    for (int i = 0; i < data.size(); ++i)
        cell[i] = char(cell[i] & data.at(i));
    return true;
}

QByteArray BoardMemory::readFlash(quint32 address, quint32 count) const
{
    if (!flashRangeValid(address, count))
        return QByteArray();
    return m_flash.mid(int(address - RamLoaderProtocol::FlashBase), int(count));
}

const QByteArray &BoardMemory::flash() const
{
    return m_flash;
}

bool BoardMemory::loadFlash(const QString &fileName, QString *error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read flash image %1: %2").arg(fileName, file.errorString());
        return false;
    }
    // The one byte beyond the flash size reveals an oversized file without reading all of it.
    const QByteArray image = file.read(RamLoaderProtocol::FlashSize + 1);
    if (image.size() > int(RamLoaderProtocol::FlashSize)) {
        *error = QStringLiteral("flash image %1 is larger than the flash (%2 bytes)")
                     .arg(fileName)
                     .arg(RamLoaderProtocol::FlashSize);
        return false;
    }
    // Erasing comes after the checks, so a refused image leaves the old contents, and a short one
    // is followed by 0xFF instead of earlier data.
    eraseFlash();
    m_flash.replace(0, image.size(), image);
    return true;
}

bool BoardMemory::dumpFlash(const QString &fileName, QString *error) const
{
    QSaveFile file(fileName);
    // QSaveFile replaces the target only on commit, so a failed or short write leaves an existing
    // dump untouched.
    if (!file.open(QIODevice::WriteOnly) || file.write(m_flash) != m_flash.size() || !file.commit()) {
        *error = QStringLiteral("cannot write flash dump %1: %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}

QString BoardMemory::addressText(quint32 address)
{
    return QStringLiteral("0x%1").arg(address, 8, 16, QLatin1Char('0'));
}
