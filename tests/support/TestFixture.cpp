/*
 * Makes repeatable test bytes and writes or reads whole files in one call, keeping no state
 * between calls.
 */
#include "support/TestFixture.h"

#include <QFile>

QByteArray TestFixture::pattern(int size, int seed)
{
    QByteArray bytes(size, '\0');
    quint32 state = quint32(seed);
    for (int i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps at 32 bits, so a seed gives the same bytes everywhere: seed 1
        // gives 1103527590, shifted 16838, and 16838 % 255 = 8.
        state = state * 1103515245u + 12345u;
        bytes[i] = char((state >> 16) % 255);
    }
    return bytes;
}

bool TestFixture::writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList TestFixture::readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
