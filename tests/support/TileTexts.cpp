#include "support/TileTexts.h"

#include <QFontMetrics>
#include <QWidget>

#include "gui/FittingLabel.h"

QStringList TileTexts::unfitted(const QWidget *tile)
{
    const QChar ellipsis(0x2026);
    QStringList problems;
    for (const FittingLabel *label : tile->findChildren<FittingLabel *>()) {
        if (!label->isVisible())
            continue;
        const QString name = label->objectName();
        const QString shown = label->text();
        const QString full = label->fullText();
        const QFontMetrics metrics(label->font());
        const QRect room = label->contentsRect();
        const QStringList lines = shown.split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            if (metrics.horizontalAdvance(line) > room.width())
                problems << QStringLiteral("%1: '%2' %3 > %4").arg(name, line).arg(metrics.horizontalAdvance(line)).arg(room.width());
        }
        if (lines.size() > 1 && lines.size() * metrics.lineSpacing() > room.height() + metrics.leading() + 1)
            problems << QStringLiteral("%1: %2 lines in %3 pixels").arg(name).arg(lines.size()).arg(room.height());
        if (shown == full)
            continue;
        // Shown in part: every line a piece of the whole text, and an ellipsis where text is left out.
        const QString whole = full.simplified();
        bool marked = false;
        for (QString line : lines) {
            if (line.startsWith(ellipsis) || line.endsWith(ellipsis))
                marked = true;
            if (line.startsWith(ellipsis))
                line.remove(0, 1);
            if (line.endsWith(ellipsis))
                line.chop(1);
            if (!whole.contains(line.simplified()))
                problems << QStringLiteral("%1: '%2' is not part of '%3'").arg(name, line, full);
        }
        if (!marked)
            problems << QStringLiteral("%1: '%2' leaves out text of '%3' without an ellipsis").arg(name, shown, full);
    }
    return problems;
}
