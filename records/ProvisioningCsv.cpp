/*
 * Turns a CSV file's bytes into columns and rows, or into a list of refusals by line. parse reads
 * the header first, since it fixes how many values a row has and how each is decoded, then checks
 * the rows one by one through splitLine and hexValue. It goes on after a bad row so that one pass
 * tells of many lines, but a single refusal keeps the whole file from being handed over.
 */
#include "records/ProvisioningCsv.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

namespace {

// A CSV line's values; false when a quote is left open or stray text follows one.
bool splitLine(const QString &line, QStringList *values)
{
    // Two flags drive the walk: quoted inside quotes, afterQuote from the closing quote to the
    // next comma. The line A1,"x,y""z" gives A1 and x,y"z.
    values->clear();
    QString current;
    bool quoted = false;
    bool afterQuote = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                    current += c;
                    ++i;
                } else {
                    quoted = false;
                    afterQuote = true;
                }
            } else {
                current += c;
            }
        } else if (c == QLatin1Char(',')) {
            *values << current;
            current.clear();
            // Cleared at the comma so that the next value may open a quote of its own.
            afterQuote = false;
        } else if (c == QLatin1Char('"') && current.isEmpty() && !afterQuote) {
            // A quote opens only at the very start of a value; in ab"c it is kept as an ordinary
            // character.
            quoted = true;
        } else if (afterQuote) {
            // Even a blank between the closing quote and the comma is refused.
            return false;
        } else {
            current += c;
        }
    }
    // The last value has no comma behind it and is added after the loop, so "a," gives two values,
    // the second empty.
    if (quoted)
        return false;
    *values << current;
    return true;
}

bool hexValue(QString text, QByteArray *bytes)
{
    text = text.trimmed();
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text = text.mid(2);
    // Checked before decoding because QByteArray::fromHex skips characters that are not digits
    // instead of failing. "0x0A1b" gives the two bytes 0A 1B; "abc", "0x" and an empty text are
    // refused.
    static const QRegularExpression digits(QStringLiteral("^([0-9A-Fa-f]{2})+$"));
    if (!digits.match(text).hasMatch())
        return false;
    *bytes = QByteArray::fromHex(text.toLatin1());
    return true;
}

} // namespace

RunMessage ProvisioningCsv::lineRefused(int line, const QString &english, const QString &russian)
{
    return RunMessage(QStringLiteral("line %1: %2").arg(line).arg(english), QStringLiteral("строка %1: %2").arg(line).arg(russian));
}

bool ProvisioningCsv::parse(const QByteArray &bytes, Parsed *parsed, QVector<RunMessage> *errors)
{
    // Filled aside and copied to *parsed only at the end, so a refused file leaves the caller's
    // value as it was.
    Parsed result;
    int refused = 0;
    const auto refuse = [&](int line, const QString &english, const QString &russian) {
        // Every refusal is counted but only the first MaxTold are kept: 23 refusals give 20
        // messages and a last one for the other 3.
        if (++refused <= MaxTold)
            errors->append(lineRefused(line, english, russian));
    };
    QString text = QString::fromUtf8(bytes);
    // A leading byte order mark would otherwise become part of the header's first value.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // Lines are cut before quotes are looked at, so a quoted value cannot run over a line's end.
    QStringList lines = text.split(QLatin1Char('\n'));
    // A file ending in a line feed leaves an empty piece behind it, which is no line; an empty
    // file ends up with no lines at all.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();

    QStringList header;
    if (lines.isEmpty() || !splitLine(QString(lines.first()).remove(QLatin1Char('\r')), &header) || header.size() < 2) {
        refuse(1, QStringLiteral("the header must name the identifier and at least one field"),
               QStringLiteral("заголовок должен назвать идентификатор и хотя бы одно поле"));
        return false;
    }
    QHash<QString, int> names;
    for (int c = 1; c < header.size(); ++c) {
        Column column;
        QString name = header.at(c).trimmed();
        // The mark in front is taken off before the ending: "*aes_key:hex" becomes secret, then
        // hexadecimal, and leaves the name aes_key.
        if (name.startsWith(QLatin1Char('*'))) {
            column.secret = true;
            name = name.mid(1);
        } else if (name.startsWith(QLatin1String("secret:"))) {
            column.secret = true;
            name = name.mid(7);
        }
        if (name.endsWith(QLatin1String(":hex"))) {
            column.hex = true;
            name.chop(4);
        } else if (name.endsWith(QLatin1String(":text"))) {
            name.chop(5);
        }
        column.name = name.trimmed();
        if (column.name.isEmpty() || names.contains(column.name)) {
            refuse(1, QStringLiteral("the header's column %1 has no name of its own").arg(c + 1),
                   QStringLiteral("столбец %1 заголовка без собственного имени").arg(c + 1));
        }
        names.insert(column.name, c);
        // A refused column is added too, so that column c still matches value c + 1 while the rows
        // are checked.
        result.columns << column;
    }

    QHash<QString, int> seen; // identifier -> line
    for (int i = 1; i < lines.size(); ++i) {
        // Blank lines are skipped but counted, so the number is the one an editor shows.
        const int line = i + 1;
        QString raw = lines.at(i);
        raw.remove(QLatin1Char('\r'));
        if (raw.trimmed().isEmpty())
            continue;
        QStringList values;
        if (!splitLine(raw, &values)) {
            refuse(line, QStringLiteral("a quoted value is not closed"), QStringLiteral("значение в кавычках не закрыто"));
            continue;
        }
        if (values.size() != header.size()) {
            refuse(line, QStringLiteral("%1 values, the header has %2").arg(values.size()).arg(header.size()),
                   QStringLiteral("%1 значений, в заголовке %2").arg(values.size()).arg(header.size()));
            continue;
        }
        ProvisioningRow row;
        row.identifier = values.first().trimmed();
        if (row.identifier.isEmpty()) {
            refuse(line, QStringLiteral("no identifier"), QStringLiteral("нет идентификатора"));
            continue;
        }
        if (seen.contains(row.identifier)) {
            refuse(line, QStringLiteral("the identifier \"%1\" is on line %2 too").arg(row.identifier).arg(seen.value(row.identifier)),
                   QStringLiteral("идентификатор \"%1\" есть и в строке %2").arg(row.identifier).arg(seen.value(row.identifier)));
            continue;
        }
        // Noted before the fields are checked: a later row with this identifier is refused even if
        // this one turns out bad.
        seen.insert(row.identifier, line);
        bool good = true;
        for (int c = 0; c < result.columns.size(); ++c) {
            const Column &column = result.columns.at(c);
            ProvisioningRow::Field field;
            field.name = column.name;
            field.secret = column.secret;
            const QString value = values.at(c + 1);
            if (column.hex) {
                if (!hexValue(value, &field.value)) {
                    // The value itself is never told.
                    refuse(line, QStringLiteral("the field \"%1\" is not hexadecimal bytes").arg(column.name),
                           QStringLiteral("поле \"%1\" — не шестнадцатеричные байты").arg(column.name));
                    good = false;
                    break;
                }
            } else {
                // Text is stored as it stands, outer blanks included, whereas hexValue trims.
                field.value = value.toUtf8();
                if (field.value.isEmpty()) {
                    refuse(line, QStringLiteral("the field \"%1\" is empty").arg(column.name),
                           QStringLiteral("поле \"%1\" пусто").arg(column.name));
                    good = false;
                    break;
                }
            }
            row.fields << field;
        }
        if (!good)
            continue;
        // rows and lines grow together, so lines.at(i) is the line of rows.at(i);
        // ProvisioningList::import relies on that to name a line.
        result.rows << row;
        result.lines << line;
    }
    if (refused > MaxTold) {
        const QString more = QString::number(refused - MaxTold);
        errors->append(RunMessage(QStringLiteral("and %1 more lines refused").arg(more),
                                  QStringLiteral("и ещё строк отклонено: %1").arg(more)));
    }
    if (refused == 0 && result.rows.isEmpty()) {
        refuse(1, QStringLiteral("no row follows the header"), QStringLiteral("после заголовка нет строк"));
        return false;
    }
    if (refused > 0)
        return false;
    *parsed = result;
    return true;
}
