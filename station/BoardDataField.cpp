#include "station/BoardDataField.h"

#include <QJsonValue>

namespace {

const QString NameKey = QStringLiteral("name");
const QString KindKey = QStringLiteral("kind");
const QString AddressKey = QStringLiteral("address");
const QString SizeKey = QStringLiteral("size");
const QString OrderKey = QStringLiteral("order");
const QString FirstKey = QStringLiteral("first");
const QString LastKey = QStringLiteral("last");
const QString StepKey = QStringLiteral("step");
const QString FormatKey = QStringLiteral("format");
const QString FromKey = QStringLiteral("from");
const QString ToKey = QStringLiteral("to");
const QString ListKey = QStringLiteral("list");
const QString FieldKey = QStringLiteral("field");

// A decimal or 0x-prefixed hexadecimal number of up to 64 bits, as text or as a JSON number.
bool number(const QJsonValue &value, quint64 *result)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (d < 0 || d > 9007199254740992.0 || d != qint64(d))
            return false;
        *result = quint64(d);
        return true;
    }
    const QString text = value.toString().trimmed();
    bool ok = false;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        *result = text.mid(2).toULongLong(&ok, 16);
    else
        *result = text.toULongLong(&ok, 10);
    return ok && !text.contains(QLatin1Char('+')) && !text.contains(QLatin1Char('-'));
}

QString hex(quint64 value)
{
    return QStringLiteral("0x") + QString::number(value, 16).toUpper();
}

RunMessage wrong(const QString &name, const QString &english, const QString &russian)
{
    const QString who = name.isEmpty() ? QStringLiteral("a data field") : QStringLiteral("the data field \"%1\"").arg(name);
    const QString whoRu = name.isEmpty() ? QStringLiteral("поле данных") : QStringLiteral("поле данных \"%1\"").arg(name);
    return RunMessage(QStringLiteral("%1 %2").arg(who, english), QStringLiteral("%1 %2").arg(whoRu, russian));
}

} // namespace

QString BoardDataField::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Address: return QStringLiteral("address");
    case Kind::Time: return QStringLiteral("time");
    case Kind::Crc32: return QStringLiteral("crc32");
    case Kind::Sha256: return QStringLiteral("sha256");
    case Kind::List: return QStringLiteral("list");
    }
    return QString();
}

quint32 BoardDataField::rangeEnd() const
{
    return to != 0 ? to : address;
}

quint64 BoardDataField::blockCount() const
{
    if (last < first)
        return 0;
    const quint64 spans = (last - first) / step;
    return spans == std::numeric_limits<quint64>::max() ? spans : spans + 1;
}

bool BoardDataField::fromJson(const QJsonObject &json, BoardDataField *field, RunMessage *what)
{
    BoardDataField f;
    f.name = json.value(NameKey).toString().trimmed();
    if (f.name.isEmpty()) {
        *what = wrong(QString(), QStringLiteral("has no name"), QStringLiteral("без имени"));
        return false;
    }
    const QString kind = json.value(KindKey).toString();
    bool known = false;
    for (Kind k : {Kind::Address, Kind::Time, Kind::Crc32, Kind::Sha256, Kind::List}) {
        if (kindName(k) == kind) {
            f.kind = k;
            known = true;
        }
    }
    if (!known) {
        *what = wrong(f.name, QStringLiteral("has the unknown kind \"%1\"").arg(kind),
                      QStringLiteral("имеет неизвестный вид \"%1\"").arg(kind));
        return false;
    }
    quint64 value = 0;
    if (!number(json.value(AddressKey), &value) || value > 0xFFFFFFFFu) {
        *what = wrong(f.name, QStringLiteral("has no 32-bit address"), QStringLiteral("без 32-битного адреса"));
        return false;
    }
    f.address = quint32(value);

    const int defaultSize = f.kind == Kind::Address ? 6 : f.kind == Kind::Sha256 ? 32 : 4;
    const QJsonValue size = json.value(SizeKey);
    f.size = size.isUndefined() ? defaultSize : size.toInt(0);
    const int maxSize = f.kind == Kind::Sha256 ? 32
        : f.kind == Kind::List ? 4096
        : f.kind == Kind::Time && json.contains(FormatKey) ? 64 : 8;
    if (f.size < 1 || f.size > maxSize || (f.kind == Kind::Crc32 && f.size != 4)) {
        const QString range = f.kind == Kind::Crc32 ? QStringLiteral("4") : QStringLiteral("1-%1").arg(maxSize);
        *what = wrong(f.name, QStringLiteral("has a size outside %1 bytes").arg(range),
                      QStringLiteral("имеет размер вне %1 байт").arg(range));
        return false;
    }
    const QString order = json.value(OrderKey).toString(QStringLiteral("little"));
    if (order != QLatin1String("little") && order != QLatin1String("big")) {
        *what = wrong(f.name, QStringLiteral("has the byte order \"%1\" (little or big)").arg(order),
                      QStringLiteral("имеет порядок байт \"%1\" (little или big)").arg(order));
        return false;
    }
    f.order = order == QLatin1String("big") ? Order::Big : Order::Little;

    switch (f.kind) {
    case Kind::Address: {
        const quint64 widest = f.size == 8 ? std::numeric_limits<quint64>::max() : (quint64(1) << (8 * f.size)) - 1;
        f.last = widest;
        if (!number(json.value(FirstKey), &f.first)
            || (json.contains(LastKey) && !number(json.value(LastKey), &f.last))
            || (json.contains(StepKey) && (!number(json.value(StepKey), &f.step) || f.step == 0))
            || f.first > widest || f.last > widest || f.last < f.first) {
            *what = wrong(f.name, QStringLiteral("needs a block first <= last that fits %1 bytes, and a step above 0").arg(f.size),
                          QStringLiteral("требует блок first <= last в %1 байтах и шаг больше 0").arg(f.size));
            return false;
        }
        break;
    }
    case Kind::Time:
        f.format = json.value(FormatKey).toString();
        break;
    case Kind::Crc32:
    case Kind::Sha256: {
        quint64 from = f.from;
        quint64 to = 0;
        if ((json.contains(FromKey) && !number(json.value(FromKey), &from))
            || (json.contains(ToKey) && !number(json.value(ToKey), &to)) || from > 0xFFFFFFFFu || to > 0xFFFFFFFFu) {
            *what = wrong(f.name, QStringLiteral("has a wrong range (from, to)"), QStringLiteral("имеет неверный диапазон (from, to)"));
            return false;
        }
        f.from = quint32(from);
        f.to = quint32(to);
        break;
    }
    case Kind::List:
        f.list = json.value(ListKey).toString().trimmed();
        f.field = json.value(FieldKey).toString().trimmed();
        if (f.list.isEmpty() || f.field.isEmpty()) {
            *what = wrong(f.name, QStringLiteral("needs the list and the field of its row"),
                          QStringLiteral("требует список и поле его строки"));
            return false;
        }
        break;
    }
    *field = f;
    return true;
}

QJsonObject BoardDataField::toJson() const
{
    QJsonObject json;
    json.insert(NameKey, name);
    json.insert(KindKey, kindName(kind));
    json.insert(AddressKey, hex(address));
    json.insert(SizeKey, size);
    json.insert(OrderKey, order == Order::Big ? QStringLiteral("big") : QStringLiteral("little"));
    switch (kind) {
    case Kind::Address:
        json.insert(FirstKey, hex(first));
        json.insert(LastKey, hex(last));
        json.insert(StepKey, hex(step));
        break;
    case Kind::Time:
        if (!format.isEmpty())
            json.insert(FormatKey, format);
        break;
    case Kind::Crc32:
    case Kind::Sha256:
        json.insert(FromKey, hex(from));
        if (to != 0)
            json.insert(ToKey, hex(to));
        break;
    case Kind::List:
        json.insert(ListKey, list);
        json.insert(FieldKey, field);
        break;
    }
    return json;
}
