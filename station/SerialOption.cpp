#include "station/SerialOption.h"

#include <QStringList>

#include "station/SerialNumberPatch.h"

namespace {

// A decimal or 0x-prefixed hexadecimal 32-bit number, nothing else.
bool parseNumber(const QString &text, quint32 *value)
{
    bool ok = false;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        *value = text.mid(2).toUInt(&ok, 16);
    else
        *value = text.toUInt(&ok, 10);
    return ok && !text.contains(QLatin1Char('+')) && !text.contains(QLatin1Char(' '));
}

} // namespace

QString SerialOption::join(const QString &address, const QString &first)
{
    return address + QLatin1Char(':') + first;
}

bool SerialOption::parse(const QString &text, quint32 *address, quint32 *first)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    return parts.size() == 2 && parseNumber(parts.at(0), address) && parseNumber(parts.at(1), first);
}

RunMessage SerialOption::check(const QString &text, quint32 *address, quint32 *first)
{
    if (!parse(text, address, first)) {
        return RunMessage(QStringLiteral("Wrong --serial value \"%1\" (expected ADDRESS:FIRST, for instance "
                                         "0x0801FFFC:1000).")
                              .arg(text),
                          QStringLiteral("Некорректное значение --serial \"%1\" (ожидается АДРЕС:ПЕРВЫЙ, например "
                                         "0x0801FFFC:1000).")
                              .arg(text));
    }
    RunMessage refusal;
    SerialNumberPatch::checkAddress(*address, &refusal);
    return refusal;
}
