#ifndef BOARDDATAPATCH_H
#define BOARDDATAPATCH_H

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QVector>

#include <optional>

#include "base/RunMessage.h"
#include "records/ProvisioningRow.h"
#include "station/BoardDataField.h"

class HexFlashParser;

// A job's data fields put into one board's copy of the flash image, as SerialNumberPatch puts its
// number: checked once before any board is touched (each refusal one line), then applied to each
// board's image before its run starts. The digests are taken last, over the image with every other
// field in place. Used on the main thread (the station's).
class BoardDataPatch
{
public:
    // Every field inside the flash window, on no other field nor on the serial number's 4 bytes, on
    // blank (0xFF) bytes of the program unless overwrite allows it; a digest's range in the window
    // and not holding the digest; an address block needs the serial numbers that choose its value.
    static RunMessage check(const QVector<BoardDataField> &fields, const HexFlashParser &image, bool overwrite,
                            std::optional<quint32> serialAddress);

    // What picks one board's values.
    struct Board
    {
        std::optional<quint32> number; // the board's serial number
        quint32 firstNumber = 0;       // the series' first, from which a block's values count
        QDateTime at;                  // the time of programming (UTC)
        ProvisioningRow row;           // the board's row of the job's list
    };
    // Writes the fields into image; *values: each field's value as the record keeps it. False with
    // the line when a value cannot be given (an address block used up).
    static bool apply(const QVector<BoardDataField> &fields, HexFlashParser &image, const Board &board,
                      QJsonObject *values, RunMessage *error);

    // The one provisioning list the fields take rows of (empty: none); false with the line when
    // they name more than one.
    static bool listName(const QVector<BoardDataField> &fields, QString *name, RunMessage *error);

    // The last serial number whose board an address block still serves (none when no block limits it).
    static std::optional<quint32> lastNumber(const QVector<BoardDataField> &fields, quint32 firstNumber);

    // value in size bytes, in order.
    static QByteArray encode(quint64 value, int size, BoardDataField::Order order);
    // The CRC-32 of IEEE 802.3 (as zlib's crc32).
    static quint32 crc32(const QByteArray &bytes);
};

#endif // BOARDDATAPATCH_H
