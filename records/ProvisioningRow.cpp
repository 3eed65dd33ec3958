/*
 * Keeps a row's fields as JSON text and rebuilds them from it, the bytes going through hexadecimal
 * since JSON strings can't hold arbitrary bytes. QJsonObject sorts its keys, so fields come back
 * ordered by name, not as the list had them.
 */
#include "records/ProvisioningRow.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString HexKey = QStringLiteral("hex");
const QString SecretKey = QStringLiteral("secret");

} // namespace

bool ProvisioningRow::isEmpty() const
{
    return identifier.isEmpty();
}

// The pointer leads into fields, so it holds only until that vector is changed or destroyed.
const ProvisioningRow::Field *ProvisioningRow::field(const QString &name) const
{
    for (const Field &f : fields) {
        if (f.name == name)
            return &f;
    }
    return nullptr;
}

QString ProvisioningRow::fieldsJson() const
{
    QJsonObject json;
    for (const Field &f : fields) {
        QJsonObject entry;
        entry.insert(HexKey, QString::fromLatin1(f.value.toHex()));
        if (f.secret)
            entry.insert(SecretKey, true);
        // A repeated name replaces the entry before it, so the last field of that name is kept.
        json.insert(f.name, entry);
    }
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

QVector<ProvisioningRow::Field> ProvisioningRow::fieldsFromJson(const QString &text)
{
    QVector<Field> result;
    // Text that isn't a JSON object gives an empty one, hence no fields and no error.
    const QJsonObject json = QJsonDocument::fromJson(text.toUtf8()).object();
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        Field f;
        f.name = it.key();
        f.value = QByteArray::fromHex(entry.value(HexKey).toString().toLatin1());
        f.secret = entry.value(SecretKey).toBool(false);
        result << f;
    }
    return result;
}
