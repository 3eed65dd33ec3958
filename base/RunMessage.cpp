/*
 * Builds a line as an ordered list of parts, each holding both languages or a number, and picks
 * the language only when the line is read. The appending methods return the message itself so that
 * calls can be chained. Both text and values walk the same list, so the order of the calls is the
 * order of the output.
 */
#include "base/RunMessage.h"

#include <QDebug>

RunMessage::RunMessage(const char *english, const char *russian)
{
    append(english, russian);
}

RunMessage::RunMessage(const QString &english, const QString &russian)
{
    Part part;
    part.kind = Part::Text;
    part.english = english;
    part.russian = russian;
    parts.append(part);
}

RunMessage &RunMessage::append(const char *english, const char *russian)
{
    Part part;
    part.kind = Part::Text;
    part.english = QString::fromUtf8(english);
    part.russian = QString::fromUtf8(russian);
    parts.append(part);
    return *this;
}

RunMessage &RunMessage::attach(const char *english, const char *russian)
{
    append(english, russian);
    // The flag goes on the part that append has just added, so the two calls cannot be swapped.
    parts.last().attached = true;
    return *this;
}

RunMessage &RunMessage::value(qint64 number)
{
    Part part;
    part.kind = Part::Number;
    part.number = number;
    parts.append(part);
    return *this;
}

RunMessage &RunMessage::value(const QString &string)
{
    Part part;
    part.kind = Part::String;
    // The same string fills both languages, so readers need no special case for untranslated
    // values.
    part.english = string;
    part.russian = string;
    parts.append(part);
    return *this;
}

RunMessage &RunMessage::value(const char *english, const char *russian)
{
    Part part;
    part.kind = Part::String;
    part.english = QString::fromUtf8(english);
    part.russian = QString::fromUtf8(russian);
    parts.append(part);
    return *this;
}

bool RunMessage::isEmpty() const
{
    return parts.isEmpty();
}

QString RunMessage::text(bool english) const
{
    // Each part formatted by the debug stream itself, so quoting and escaping are qDebug()'s; the
    // stream puts one space after every item and drops the last one, which the join does too.
    QString line;
    bool first = true;
    for (const Part &part : parts) {
        const QString &string = english ? part.english : part.russian;
        QString item;
        {
            QDebug stream(&item);
            // Turns off the stream's own spacing, leaving the join below to decide it.
            stream.nospace();
            switch (part.kind) {
            case Part::Text:
                stream.noquote() << string;
                break;
            case Part::Number:
                stream << part.number;
                break;
            case Part::String:
                stream << string;
                break;
            }
        }
        // The text "Wrote", the number 5 and an attached "." give "Wrote 5.". Because first
        // follows parts and not the length of line, an empty first text is still followed by a
        // space.
        if (!first && !part.attached)
            line += QLatin1Char(' ');
        line += item;
        first = false;
    }
    return line;
}

QVariantList RunMessage::values(bool english) const
{
    QVariantList result;
    for (const Part &part : parts) {
        // Texts are skipped and strings come without quotes: "Wrote", 5, "to" and the string a.hex
        // give 5 and a.hex.
        if (part.kind == Part::Number)
            result.append(part.number);
        else if (part.kind == Part::String)
            result.append(english ? part.english : part.russian);
    }
    return result;
}
