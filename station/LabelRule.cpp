/*
 * Judges a board's label as text against the job's pattern and words each refusal in both
 * languages, an empty RunMessage meaning accepted. The rule holds no record of labels: a caller
 * that finds a label passed before or in use on the station gets the answer from passedBefore or
 * onAnotherBoard.
 */
#include "station/LabelRule.h"

// pattern is expected to have passed checkPattern, since an invalid expression matches nothing and
// check would refuse each label. With A\d+ as the pattern, A12 is taken and A12x is not.
LabelRule::LabelRule(const QString &pattern, bool reworkAllowed)
    : m_asked(true),
      m_rework(reworkAllowed),
      m_pattern(pattern),
      // The whole label must match, not a part of it.
      m_expression(QRegularExpression::anchoredPattern(pattern))
{
}

RunMessage LabelRule::checkPattern(const QString &pattern)
{
    // Compiled without the anchors, so the error's offset counts in the pattern as it was given.
    const QRegularExpression expression(pattern);
    if (expression.isValid())
        return RunMessage();
    const QString reason = expression.errorString();
    const QString at = QString::number(expression.patternErrorOffset());
    return RunMessage(QStringLiteral("the label's pattern \"%1\" is not a regular expression (%2 at %3)").arg(pattern, reason, at),
                      QStringLiteral("шаблон этикетки \"%1\" — не регулярное выражение (%2 в позиции %3)").arg(pattern, reason, at));
}

QString LabelRule::cleaned(const QString &scanned)
{
    // Spaces inside the label stay.
    return scanned.trimmed();
}

bool LabelRule::isAsked() const
{
    return m_asked;
}

bool LabelRule::reworkAllowed() const
{
    return m_rework;
}

QString LabelRule::pattern() const
{
    return m_pattern;
}

RunMessage LabelRule::check(const QString &label) const
{
    if (label.isEmpty())
        return RunMessage("The label is empty: scan it again.", "Этикетка пуста: отсканируйте её снова.");
    // A reader that sends a control character (a prefix, a group separator) typed into nothing.
    for (const QChar c : label) {
        // Tested before the pattern, so that a pattern such as .+ does not let a tab inside the
        // label through.
        if (c.category() == QChar::Other_Control)
            return RunMessage(QStringLiteral("The label \"%1\" holds a control character: check the reader's settings.").arg(label),
                              QStringLiteral("Этикетка \"%1\" содержит управляющий символ: проверьте настройки сканера.").arg(label));
    }
    if (!m_expression.match(label).hasMatch())
        return RunMessage(QStringLiteral("The label \"%1\" does not match the job's pattern %2.").arg(label, m_pattern),
                          QStringLiteral("Этикетка \"%1\" не подходит к шаблону задания %2.").arg(label, m_pattern));
    return RunMessage();
}

RunMessage LabelRule::passedBefore(const QString &label) const
{
    if (m_rework)
        return RunMessage();
    return RunMessage(QStringLiteral("The label \"%1\" belongs to a board that passed under this job; the job allows no re-work.").arg(label),
                      QStringLiteral("Этикетка \"%1\" принадлежит плате, уже прошедшей по этому заданию; задание не разрешает повторную работу.").arg(label));
}

// Allowing re-work does not lift this refusal.
RunMessage LabelRule::onAnotherBoard(const QString &label)
{
    return RunMessage(QStringLiteral("The label \"%1\" is on another board of the station now.").arg(label),
                      QStringLiteral("Этикетка \"%1\" сейчас на другой плате станции.").arg(label));
}
