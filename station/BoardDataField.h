#ifndef BOARDDATAFIELD_H
#define BOARDDATAFIELD_H

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <limits>

#include "base/RunMessage.h"

// One of a job's data fields: bytes of a board's own written into its flash image before it is
// loaded, at a flash address, with a size and a byte order. The kinds:
//   address  a number from a block (first, last, step), the board's serial number's place in its
//            series choosing it, so that it is never given twice as numbers are not;
//   time     the time of programming, UTC: seconds since 1970 as a number, or text in a format;
//   crc32    the CRC-32 of the image from `from` up to the field (or `to`), after the other fields;
//   sha256   the first size bytes of the SHA-256 of the same range;
//   list     a field of the board's row of a provisioning list (list, field), its bytes padded with
//            zeros to size; the row is given with the board's number, by a database record.
// A value type, read from and written to the job's JSON; used on the main thread.
class BoardDataField
{
public:
    enum class Kind { Address, Time, Crc32, Sha256, List };
    enum class Order { Little, Big };

    QString name;
    Kind kind = Kind::Address;
    quint32 address = 0;
    int size = 4;
    Order order = Order::Little;
    // address
    quint64 first = 0;
    quint64 last = std::numeric_limits<quint64>::max();
    quint64 step = 1;
    // time: empty for seconds; else QDateTime's format (yyyy-MM-ddTHH:mm:ssZ)
    QString format;
    // crc32, sha256: the flash range digested, [from, to); to 0: up to the field's own address
    quint32 from = 0x08000000;
    quint32 to = 0;
    // list: the provisioning list's name and the row's field
    QString list;
    QString field;

    // The field of a job's "data" entry; false with what is wrong (the field named when it has a name).
    static bool fromJson(const QJsonObject &json, BoardDataField *field, RunMessage *what);
    QJsonObject toJson() const;

    static QString kindName(Kind kind);
    // The digested range's end.
    quint32 rangeEnd() const;
    // How many values the block holds (address), counted from its first.
    quint64 blockCount() const;
};

#endif // BOARDDATAFIELD_H
