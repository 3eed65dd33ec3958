#ifndef LABELRULE_H
#define LABELRULE_H

#include <QRegularExpression>
#include <QString>

#include "base/RunMessage.h"

// What a board's label must be: the whole label matches the job's regular expression, and a label
// that belongs to a board that passed under the same job is taken again only when re-work is
// allowed. Refusals are told in words, in both languages. A value, used on the main thread.
class LabelRule
{
public:
    // Asks for no label.
    LabelRule() = default;
    LabelRule(const QString &pattern, bool reworkAllowed);

    // Empty when pattern is a regular expression; else the line that says what is wrong with it.
    static RunMessage checkPattern(const QString &pattern);
    // The label as a reader typed it: without the spaces and line ends around it.
    static QString cleaned(const QString &scanned);

    bool isAsked() const;
    bool reworkAllowed() const;
    QString pattern() const;

    // Empty when the (cleaned) label may go on a board now; else why not.
    RunMessage check(const QString &label) const;
    // The refusals of a label already taken: by a board that passed under this job (refused
    // unless re-work is allowed), by a board that is on the station now.
    RunMessage passedBefore(const QString &label) const;
    static RunMessage onAnotherBoard(const QString &label);

private:
    bool m_asked = false;
    bool m_rework = false;
    QString m_pattern;
    QRegularExpression m_expression;
};

#endif // LABELRULE_H
