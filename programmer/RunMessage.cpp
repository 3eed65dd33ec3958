#include "programmer/RunMessage.h"

#include <QDebug>

RunMessage::RunMessage(const char *english, const char *russian)
{
    append(english, russian);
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
    // The same string goes into both languages, so the readers need no special case for a value
    // without a translation.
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
    // The debug stream itself does the spacing and the quoting, so the line is the one qDebug()
    // printed when the steps streamed their items directly.
    QString line;
    {
        QDebug stream(&line);
        for (const Part &part : parts) {
            const QString &string = english ? part.english : part.russian;
            switch (part.kind) {
            case Part::Text:
                stream.noquote() << string;
                stream.quote();
                break;
            case Part::Number:
                stream << part.number;
                break;
            case Part::String:
                stream << string;
                break;
            }
        }
    }
    // A message ends without the space the stream puts after its last item.
    if (line.endsWith(QLatin1Char(' ')))
        line.chop(1);
    return line;
}

QVariantList RunMessage::values(bool english) const
{
    QVariantList result;
    // Texts are skipped, and strings come without the quotes and escaping that text() adds:
    // "Read:", 5 and a path give a list of 5 and the bare path.
    for (const Part &part : parts) {
        if (part.kind == Part::Number)
            result.append(part.number);
        else if (part.kind == Part::String)
            result.append(english ? part.english : part.russian);
    }
    return result;
}
