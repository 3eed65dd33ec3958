#ifndef RUNMESSAGE_H
#define RUNMESSAGE_H

#include <QString>
#include <QVariantList>
#include <QVector>

// One console line of a run in both languages: texts, printed bare, and the values the line shows
// (an integer in decimal, a string between double quotes with the debug stream's escaping), in
// order and one space apart, exactly as the line has always been streamed to qDebug(). Listeners
// print it, record its English text or take its values; nobody parses the text back.
class RunMessage
{
public:
    RunMessage() = default;
    RunMessage(const char *english, const char *russian);
    // A text made at run time (a path or a reason inside), printed bare.
    RunMessage(const QString &english, const QString &russian);

    // A text printed bare.
    RunMessage &append(const char *english, const char *russian);
    // A text printed bare right after the part before it, without the space between ("PATH".).
    RunMessage &attach(const char *english, const char *russian);
    // Values, printed as the debug stream prints them.
    RunMessage &value(qint64 number);
    RunMessage &value(const QString &string);
    // A string value that has a word of each language ("nothing" / "ничего").
    RunMessage &value(const char *english, const char *russian);

    bool isEmpty() const;
    // The line as printed, without its line feed.
    QString text(bool english) const;
    // The values alone, in order: qint64 for numbers, QString for strings.
    QVariantList values(bool english = true) const;

private:
    struct Part
    {
        enum Kind { Text, Number, String };
        Kind kind = Text;
        QString english;
        QString russian;
        qint64 number = 0;
        bool attached = false;
    };
    QVector<Part> parts;
};

#endif // RUNMESSAGE_H
