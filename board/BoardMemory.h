#ifndef BOARDMEMORY_H
#define BOARDMEMORY_H

#include <QByteArray>
#include <QString>

// The board's RAM (32 KiB at 0x20000000) and NOR flash (128 KiB at 0x08000000),
// addressed by bus address. Accesses outside a window are refused, never clipped.
class BoardMemory
{
public:
    BoardMemory();

    // An address as the board's diagnostics print it.
    static QString addressText(quint32 address);
    static bool ramRangeValid(quint32 address, quint32 count);
    static bool flashRangeValid(quint32 address, quint32 count);

    bool writeRam(quint32 address, const QByteArray &data);
    QByteArray readRam(quint32 address, quint32 count) const; // empty when outside RAM

    void eraseFlash();
    // NOR programming: a bit can only go from 1 to 0, so the cell becomes old AND data.
    bool programFlash(quint32 address, const QByteArray &data);
    QByteArray readFlash(quint32 address, quint32 count) const; // empty when outside flash
    const QByteArray &flash() const;

    // A raw image of at most the flash size; the rest stays erased (0xFF).
    bool loadFlash(const QString &fileName, QString *error);
    bool dumpFlash(const QString &fileName, QString *error) const;

private:
    QByteArray m_ram;
    QByteArray m_flash;
};

#endif // BOARDMEMORY_H
