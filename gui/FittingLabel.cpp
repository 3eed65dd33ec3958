/*
 * Shortens or wraps a text to the room a label has. The full text is kept apart from the text
 * displayed, and fit() works out the second from the first when the text, mode, fixed tip, size or
 * font changes. A hidden label just holds the full text until showEvent() fits it.
 */
#include "gui/FittingLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QStringList>

FittingLabel::FittingLabel(const char *name, Mode mode, QWidget *parent)
    : QLabel(parent), m_mode(mode)
{
    setObjectName(QString::fromLatin1(name));
    setTextFormat(Qt::PlainText);
    // The label takes the width its cell gives, never the text's: the text is made to fit.
    setMinimumWidth(1);
    // An ignored height in Wrap leaves it to the layout, and the number of lines then follows from
    // it. setMode() leaves this policy and the alignment as they are.
    setSizePolicy(QSizePolicy::Ignored, mode == Mode::Wrap ? QSizePolicy::Ignored : QSizePolicy::Preferred);
    if (mode == Mode::Wrap)
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void FittingLabel::setMode(Mode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    fit();
}

FittingLabel::Mode FittingLabel::mode() const
{
    return m_mode;
}

void FittingLabel::setFullText(const QString &text)
{
    // A new label's text is null, so the first call goes through even when the text given is
    // empty.
    if (text == m_full && !this->text().isNull())
        return;
    m_full = text;
    fit();
}

QString FittingLabel::fullText() const
{
    return m_full;
}

void FittingLabel::setFixedToolTip(const QString &tip)
{
    m_tip = tip;
    fit();
}

QSize FittingLabel::minimumSizeHint() const
{
    return QSize(1, m_mode == Mode::Wrap ? 0 : fontMetrics().height());
}

void FittingLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    fit();
}

void FittingLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fit();
}

void FittingLabel::showEvent(QShowEvent *event)
{
    QLabel::showEvent(event);
    fit();
}

void FittingLabel::fit()
{
    if (!isVisible()) {
        setText(m_full);
        setToolTip(m_tip);
        return;
    }
    // contentsRect() leaves out the frame but not margin(), which QLabel also keeps clear of text.
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const int width = qMax(1, room.width());
    QString shown;
    bool cut = false;
    if (m_mode == Mode::Wrap || m_mode == Mode::WrapWhole) {
        shown = wrapped(width, room.height(), &cut);
        // Nothing left out: the label breaks the whole text itself, and holds it as it is.
        if (m_mode == Mode::WrapWhole && !cut)
            shown = m_full;
    } else {
        shown = fontMetrics().elidedText(m_full, m_mode == Mode::ElideLeft ? Qt::ElideLeft : Qt::ElideRight, width);
    }
    // Lines already broken by wrapped() must not be broken a second time by the label.
    setWordWrap(m_mode == Mode::WrapWhole && !cut);
    setText(shown);
    if (!m_tip.isEmpty())
        setToolTip(m_tip);
    else
        setToolTip(shown == m_full ? QString() : m_full);
}

QString FittingLabel::wrapped(int width, int height, bool *wasCut) const
{
    const QFontMetrics metrics = fontMetrics();
    // Part of a line is not counted: a height of 50 with a spacing of 16 gives 3 lines. At least
    // one is kept, however low the label.
    const int maxLines = qMax(1, height / qMax(1, metrics.lineSpacing()));
    QStringList lines;
    bool cut = false;
    for (const QString &paragraph : m_full.split(QLatin1Char('\n'))) {
        QString line;
        for (const QString &word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            // A word starts a line even when it is too wide, and is elided below. With room for 6
            // letters of equal width, "aa bbb cc" gives "aa bbb" and then "cc".
            if (line.isEmpty() || metrics.horizontalAdvance(longer) <= width) {
                line = longer;
                continue;
            }
            lines << line;
            line = word;
        }
        lines << line;
    }
    if (lines.size() > maxLines) {
        lines = lines.mid(0, maxLines);
        cut = true;
    }
    // A word too wide for its line counts as cut too, so WrapWhole then shows these lines, not the
    // whole text.
    for (const QString &line : qAsConst(lines)) {
        if (metrics.horizontalAdvance(line) > width)
            cut = true;
    }
    if (wasCut)
        *wasCut = cut;
    for (int i = 0; i < lines.size(); ++i) {
        // A word wider than the line, or the last line that holds more than fits.
        QString line = lines.at(i);
        if (cut && i == lines.size() - 1) {
            // Lines left out below: the last one shown ends with the ellipsis.
            line += QChar(0x2026);
            // Where the added ellipsis does not fit, elidedText() below drops letters to make
            // room.
            if (metrics.horizontalAdvance(line) <= width) {
                lines[i] = line;
                continue;
            }
        }
        lines[i] = metrics.elidedText(line, Qt::ElideRight, width);
    }
    return lines.join(QLatin1Char('\n'));
}
