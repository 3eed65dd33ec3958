#ifndef SERIALOPTION_H
#define SERIALOPTION_H

#include <QString>
#include <QtGlobal>

#include <optional>

#include "base/RunMessage.h"

// The value of --serial, ADDRESS:FIRST, as the station's command line gives it and as the window
// puts its two fields together: the flash address of the board's number and the first board's
// number, each a decimal or 0x-prefixed hexadecimal 32-bit number.
class SerialOption
{
public:
    // The window's two fields as one value.
    static QString join(const QString &address, const QString &first);
    // False when text does not parse; the address's own checks come after. With last, the value may
    // be ADDRESS:FIRST-LAST, the line's last number (not below FIRST); *last is reset without it.
    static bool parse(const QString &text, quint32 *address, quint32 *first, std::optional<quint32> *last = nullptr);
    // parse, then the address's checks: the station's one-line refusal of text, empty when it is taken.
    static RunMessage check(const QString &text, quint32 *address, quint32 *first, std::optional<quint32> *last = nullptr);
};

#endif // SERIALOPTION_H
