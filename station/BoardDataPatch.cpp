#include "station/BoardDataPatch.h"

#include <QCryptographicHash>

#include "hex/HexFlashParser.h"
#include "records/RecordedRun.h"

namespace {

constexpr quint32 WindowEnd = HexFlashParser::WindowBase + quint32(HexFlashParser::WindowSize);

QString at(quint32 address)
{
    return RecordedRun::addressText(address);
}

RunMessage refused(const BoardDataField &field, const QString &english, const QString &russian)
{
    return RunMessage(QStringLiteral("The data field \"%1\" at %2 %3.").arg(field.name, at(field.address), english),
                      QStringLiteral("Поле данных \"%1\" по адресу %2 %3.").arg(field.name, at(field.address), russian));
}

bool overlaps(quint64 a, quint64 aSize, quint64 b, quint64 bSize)
{
    return a < b + bSize && b < a + aSize;
}

bool isDigest(const BoardDataField &field)
{
    return field.kind == BoardDataField::Kind::Crc32 || field.kind == BoardDataField::Kind::Sha256;
}

QString hexText(const QByteArray &bytes)
{
    return QStringLiteral("0x") + QString::fromLatin1(bytes.toHex()).toUpper();
}

} // namespace

RunMessage BoardDataPatch::check(const QVector<BoardDataField> &fields, const HexFlashParser &image, bool overwrite,
                                 std::optional<quint32> serialAddress)
{
    for (int i = 0; i < fields.size(); ++i) {
        const BoardDataField &field = fields.at(i);
        if (field.address < HexFlashParser::WindowBase || quint64(field.address) + quint64(field.size) > WindowEnd) {
            const QString window = QStringLiteral("%1-%2").arg(at(HexFlashParser::WindowBase), at(WindowEnd - 1));
            return refused(field, QStringLiteral("does not fit in the flash window %1").arg(window),
                           QStringLiteral("не помещается в окно флеш-памяти %1").arg(window));
        }
        for (int j = 0; j < i; ++j) {
            const BoardDataField &other = fields.at(j);
            if (other.name == field.name)
                return refused(field, QStringLiteral("has the name of another field"), QStringLiteral("носит имя другого поля"));
            if (overlaps(field.address, field.size, other.address, other.size)) {
                return refused(field, QStringLiteral("overlaps the data field \"%1\"").arg(other.name),
                               QStringLiteral("перекрывает поле данных \"%1\"").arg(other.name));
            }
        }
        if (serialAddress && overlaps(field.address, field.size, *serialAddress, 4)) {
            return refused(field, QStringLiteral("overlaps the serial number at %1").arg(at(*serialAddress)),
                           QStringLiteral("перекрывает серийный номер по адресу %1").arg(at(*serialAddress)));
        }
        if (!overwrite && !image.isBlank(int(field.address - HexFlashParser::WindowBase), field.size)) {
            return refused(field, QStringLiteral("would overwrite bytes of the program %1 (the job's \"data_overwrite\" allows it)")
                                      .arg(image.fileName()),
                           QStringLiteral("заменило бы байты программы %1 (\"data_overwrite\" задания разрешает это)")
                               .arg(image.fileName()));
        }
        if (isDigest(field)) {
            const quint32 end = field.rangeEnd();
            if (field.from < HexFlashParser::WindowBase || end > WindowEnd || end <= field.from) {
                return refused(field, QStringLiteral("digests a range %1-%2 outside the flash window").arg(at(field.from), at(end)),
                               QStringLiteral("считает диапазон %1-%2 вне окна флеш-памяти").arg(at(field.from), at(end)));
            }
            if (overlaps(field.address, field.size, field.from, end - field.from)) {
                return refused(field, QStringLiteral("lies in the range it digests"),
                               QStringLiteral("лежит в диапазоне, который оно считает"));
            }
        }
        if ((field.kind == BoardDataField::Kind::Address || field.kind == BoardDataField::Kind::List) && !serialAddress) {
            return refused(field, QStringLiteral("takes its value by the board's serial number: give --serial"),
                           QStringLiteral("берёт значение по серийному номеру платы: задайте --serial"));
        }
        if (field.kind == BoardDataField::Kind::Time && !field.format.isEmpty()) {
            const QByteArray sample = QDateTime::currentDateTimeUtc().toString(field.format).toUtf8();
            if (sample.size() > field.size) {
                return refused(field, QStringLiteral("is %1 bytes, too short for its time text").arg(field.size),
                               QStringLiteral("длиной %1 байт, мало для текста времени").arg(field.size));
            }
        }
    }
    return RunMessage();
}

bool BoardDataPatch::apply(const QVector<BoardDataField> &fields, HexFlashParser &image, const Board &board,
                           QJsonObject *values, RunMessage *error)
{
    const auto place = [&image](const BoardDataField &field, const QByteArray &bytes) {
        return image.patch(int(field.address - HexFlashParser::WindowBase), bytes);
    };
    // The fields of the board first, the digests over them after.
    for (const BoardDataField &field : fields) {
        switch (field.kind) {
        case BoardDataField::Kind::Address: {
            const quint64 index = board.number ? quint64(*board.number) - board.firstNumber : 0;
            if (!board.number || *board.number < board.firstNumber || index >= field.blockCount()) {
                *error = RunMessage(QStringLiteral("The data field \"%1\"'s block %2-%3 is used up.")
                                        .arg(field.name, hexText(encode(field.first, field.size, BoardDataField::Order::Big)),
                                             hexText(encode(field.last, field.size, BoardDataField::Order::Big))),
                                    QStringLiteral("Блок поля данных \"%1\" %2-%3 исчерпан.")
                                        .arg(field.name, hexText(encode(field.first, field.size, BoardDataField::Order::Big)),
                                             hexText(encode(field.last, field.size, BoardDataField::Order::Big))));
                return false;
            }
            const quint64 value = field.first + index * field.step;
            place(field, encode(value, field.size, field.order));
            values->insert(field.name, hexText(encode(value, field.size, BoardDataField::Order::Big)));
            break;
        }
        case BoardDataField::Kind::Time: {
            const QDateTime utc = board.at.toUTC();
            if (field.format.isEmpty()) {
                const qint64 seconds = utc.toSecsSinceEpoch();
                place(field, encode(quint64(seconds), field.size, field.order));
                values->insert(field.name, seconds);
            } else {
                const QString text = utc.toString(field.format);
                QByteArray bytes = text.toUtf8().left(field.size);
                bytes.append(QByteArray(field.size - bytes.size(), '\0'));
                place(field, bytes);
                values->insert(field.name, text);
            }
            break;
        }
        case BoardDataField::Kind::List: {
            const ProvisioningRow::Field *value = board.row.field(field.field);
            if (board.row.isEmpty() || !value || value->value.size() > field.size) {
                // Neither the value nor its length is told: a secret's size is part of it.
                const QString row = board.row.identifier;
                *error = RunMessage(QStringLiteral("The row \"%1\" of the list \"%2\" has no field \"%3\" of at most %4 bytes.")
                                        .arg(row, field.list, field.field).arg(field.size),
                                    QStringLiteral("В строке \"%1\" списка \"%2\" нет поля \"%3\" не длиннее %4 байт.")
                                        .arg(row, field.list, field.field).arg(field.size));
                return false;
            }
            place(field, value->value + QByteArray(field.size - value->value.size(), '\0'));
            QJsonObject kept;
            kept.insert(QStringLiteral("row"), board.row.identifier);
            // A secret's value stays in the board: the record keeps its digest.
            if (value->secret)
                kept.insert(QStringLiteral("sha256"),
                            QString::fromLatin1(QCryptographicHash::hash(value->value, QCryptographicHash::Sha256).toHex()));
            else
                kept.insert(QStringLiteral("value"), hexText(value->value));
            values->insert(field.name, kept);
            break;
        }
        case BoardDataField::Kind::Crc32:
        case BoardDataField::Kind::Sha256:
            break;
        }
    }
    for (const BoardDataField &field : fields) {
        if (!isDigest(field))
            continue;
        const QByteArray range = image.imageBuffer().mid(int(field.from - HexFlashParser::WindowBase),
                                                         int(field.rangeEnd() - field.from));
        QByteArray bytes;
        if (field.kind == BoardDataField::Kind::Crc32) {
            const quint32 crc = crc32(range);
            bytes = encode(crc, 4, field.order);
            values->insert(field.name, hexText(encode(crc, 4, BoardDataField::Order::Big)));
        } else {
            bytes = QCryptographicHash::hash(range, QCryptographicHash::Sha256).left(field.size);
            values->insert(field.name, QString::fromLatin1(bytes.toHex()));
        }
        place(field, bytes);
    }
    return true;
}

bool BoardDataPatch::listName(const QVector<BoardDataField> &fields, QString *name, RunMessage *error)
{
    name->clear();
    for (const BoardDataField &field : fields) {
        if (field.kind != BoardDataField::Kind::List)
            continue;
        if (!name->isEmpty() && *name != field.list) {
            *error = refused(field, QStringLiteral("takes its row of the list \"%1\", another field of \"%2\": a job takes one list")
                                        .arg(field.list, *name),
                             QStringLiteral("берёт строку списка \"%1\", другое поле — списка \"%2\": задание берёт один список")
                                 .arg(field.list, *name));
            return false;
        }
        *name = field.list;
    }
    return true;
}

std::optional<quint32> BoardDataPatch::lastNumber(const QVector<BoardDataField> &fields, quint32 firstNumber)
{
    std::optional<quint32> last;
    for (const BoardDataField &field : fields) {
        if (field.kind != BoardDataField::Kind::Address)
            continue;
        const quint64 end = quint64(firstNumber) + field.blockCount() - 1;
        const quint32 number = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : quint32(end);
        if (!last || number < *last)
            last = number;
    }
    return last;
}

QByteArray BoardDataPatch::encode(quint64 value, int size, BoardDataField::Order order)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        const char byte = char(i < 8 ? (value >> (8 * i)) & 0xFF : 0);
        bytes[order == BoardDataField::Order::Little ? i : size - 1 - i] = byte;
    }
    return bytes;
}

quint32 BoardDataPatch::crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
