#ifndef HEXFIXTURE_H
#define HEXFIXTURE_H

#include <QByteArray>
#include <QFile>
#include <QString>

// Writes small Intel HEX fixture files for the programmer's tests.
namespace HexFixture {

inline QByteArray record(quint16 address, quint8 type, const QByteArray &data)
{
    QByteArray body;
    body.append(char(data.size()));
    body.append(char(address >> 8));
    body.append(char(address & 0xFF));
    body.append(char(type));
    body.append(data);
    quint8 sum = 0;
    for (char c : body)
        sum = quint8(sum + quint8(c));
    body.append(char(quint8(-sum)));
    return ':' + body.toHex().toUpper() + '\n';
}

// data placed from base on, 16 bytes a record, with a type 04 record per 64 KiB page.
inline QByteArray hexText(quint32 base, const QByteArray &data)
{
    QByteArray text;
    quint32 page = 0xFFFFFFFF;
    for (int offset = 0; offset < data.size(); offset += 16) {
        const quint32 address = base + quint32(offset);
        if (address >> 16 != page) {
            page = address >> 16;
            QByteArray field;
            field.append(char(page >> 8));
            field.append(char(page & 0xFF));
            text += record(0, 4, field);
        }
        text += record(quint16(address & 0xFFFF), 0, data.mid(offset, 16));
    }
    text += record(0, 1, QByteArray());
    return text;
}

inline bool write(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

inline bool writeImage(const QString &path, quint32 base, const QByteArray &data)
{
    return write(path, hexText(base, data));
}

// Deterministic bytes without 0xFF, so every byte counts as used.
inline QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, '\0');
    quint32 state = quint32(seed);
    for (int i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = char((state >> 16) % 255);
    }
    return bytes;
}

} // namespace HexFixture

#endif // HEXFIXTURE_H
