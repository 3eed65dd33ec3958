#ifndef PROVISIONINGCSV_H
#define PROVISIONINGCSV_H

#include <QByteArray>
#include <QString>
#include <QVector>

#include "base/RunMessage.h"
#include "records/ProvisioningRow.h"

// A provisioning list's CSV file as velkora-records takes it: a header, then a row per board. The
// first column is the row's identifier; each other column is a field named by its header, text
// (UTF-8) unless the name ends in ":hex" (hexadecimal digits, an even count, "0x" allowed), secret
// when it starts with "*" or "secret:" (for instance "*aes_key:hex"). Values may be quoted with
// '"' ("" for a quote inside). A row with the wrong count of values, an empty identifier, a value
// that is not hexadecimal where the column asks for it, or an identifier given twice is refused
// with its line's number; no message holds a field's value. Pure, used on any thread.
class ProvisioningCsv
{
public:
    struct Column
    {
        QString name;
        bool secret = false;
        bool hex = false;
    };
    struct Parsed
    {
        QVector<Column> columns; // the fields, the identifier's column not among them
        QVector<ProvisioningRow> rows;
        QVector<int> lines;      // each row's line number (1: the header)
    };
    // At most this many refused lines are told, then how many more there were.
    static constexpr int MaxTold = 20;

    // False with each refused line (MaxTold of them, and a last line counting the rest).
    static bool parse(const QByteArray &bytes, Parsed *parsed, QVector<RunMessage> *errors);
    // A refusal of line number.
    static RunMessage lineRefused(int line, const QString &english, const QString &russian);
};

#endif // PROVISIONINGCSV_H
