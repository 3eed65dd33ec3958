#ifndef PROVISIONINGROW_H
#define PROVISIONINGROW_H

#include <QByteArray>
#include <QString>
#include <QVector>

// One row of a provisioning list: its identifier and its fields' bytes, each named as the list's
// header names it, some secret (their values go to the board and nowhere else: no log, message or
// record; the record keeps the row's identifier and each value's SHA-256). A value type, handed from
// the record's thread to the station's.
class ProvisioningRow
{
public:
    struct Field
    {
        QString name;
        QByteArray value;
        bool secret = false;
    };

    QString list;
    QString identifier;
    QVector<Field> fields;

    bool isEmpty() const;
    // The field named, or null.
    const Field *field(const QString &name) const;

    // The fields as the database keeps them: a JSON object, each field's bytes in hexadecimal and
    // whether it is secret.
    QString fieldsJson() const;
    static QVector<Field> fieldsFromJson(const QString &json);
};

#endif // PROVISIONINGROW_H
