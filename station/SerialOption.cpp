/*
 * Reads the --serial text, ADDRESS:FIRST or, for a caller that passes last, also
 * ADDRESS:FIRST-LAST. check() adds SerialNumberPatch's address rules to parse() and returns a
 * default RunMessage when both pass. A failed parse may already have written some outputs, so they
 * count only after success.
 */
#include "station/SerialOption.h"

#include <QStringList>

#include "station/SerialNumberPatch.h"

namespace {

// A decimal or 0x-prefixed hexadecimal 32-bit number, nothing else.
bool parseNumber(const QString &text, quint32 *value)
{
    bool ok = false;
    // The base is fixed in both branches, so 010 is ten and not octal eight.
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        *value = text.mid(2).toUInt(&ok, 16);
    else
        *value = text.toUInt(&ok, 10);
    // toUInt() itself accepts a leading plus and surrounding spaces, so these are ruled out here.
    return ok && !text.contains(QLatin1Char('+')) && !text.contains(QLatin1Char(' '));
}

} // namespace

QString SerialOption::join(const QString &address, const QString &first)
{
    return address + QLatin1Char(':') + first;
}

bool SerialOption::parse(const QString &text, quint32 *address, quint32 *first, std::optional<quint32> *last)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2 || !parseNumber(parts.at(0), address))
        return false;
    const QStringList numbers = parts.at(1).split(QLatin1Char('-'));
    // A single number then leaves no last value, not one from an earlier call.
    if (last)
        last->reset();
    // Without last, a range falls through to the final test and is refused. 5-5 is a valid range
    // of one number; 5-4 is not.
    if (numbers.size() == 2 && last) {
        quint32 end = 0;
        if (!parseNumber(numbers.at(0), first) || !parseNumber(numbers.at(1), &end) || end < *first)
            return false;
        *last = end;
        return true;
    }
    return numbers.size() == 1 && parseNumber(numbers.at(0), first);
}

RunMessage SerialOption::check(const QString &text, quint32 *address, quint32 *first, std::optional<quint32> *last)
{
    if (!parse(text, address, first, last)) {
        return RunMessage(QStringLiteral("Wrong --serial value \"%1\" (expected ADDRESS:FIRST, for instance "
                                         "0x0801FFFC:1000).")
                              .arg(text),
                          QStringLiteral("Некорректное значение --serial \"%1\" (ожидается АДРЕС:ПЕРВЫЙ, например "
                                         "0x0801FFFC:1000).")
                              .arg(text));
    }
    RunMessage refusal;
    // The result can be ignored: refusal is filled only when the address fails.
    SerialNumberPatch::checkAddress(*address, &refusal);
    return refusal;
}
