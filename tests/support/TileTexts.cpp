/*
 * Checks that a tile's labels fit their space, and fills a board with long texts to check.
 * unfitted() measures each visible label with its own font and returns one line per problem, so an
 * empty list means that none was found. playShift() drives the board through its public calls
 * only, bringing its ports into four different states in turn.
 */
#include "support/TileTexts.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QWidget>

#include "gui/FittingLabel.h"
#include "view/StationBoard.h"

QStringList TileTexts::unfitted(const QWidget *tile)
{
    const QChar ellipsis(0x2026);
    QStringList problems;
    for (const FittingLabel *label : tile->findChildren<FittingLabel *>()) {
        // A widget counts as visible only when its parents are shown too, so the tile must be on
        // show before the check; otherwise every label is skipped and the list stays empty.
        if (!label->isVisible())
            continue;
        const QString name = label->objectName();
        const QString shown = label->text();
        const QString full = label->fullText();
        const QFontMetrics metrics(label->font());
        const QRect room = label->contentsRect();
        if (label->wordWrap()) {
            // Broken into lines by the label itself: each word fits its width, the lines its height.
            for (const QString &word : shown.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                if (metrics.horizontalAdvance(word) > room.width())
                    problems << QStringLiteral("%1: '%2' %3 > %4").arg(name, word).arg(metrics.horizontalAdvance(word)).arg(room.width());
            }
            // The height given is far more than any label needs, so the result is the height the
            // wrapped text wants, not one cut to the room.
            const QRect drawn = metrics.boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, shown);
            if (drawn.height() > room.height() + metrics.leading() + 1)
                problems << QStringLiteral("%1: '%2' takes %3 pixels of %4").arg(name, shown).arg(drawn.height()).arg(room.height());
            // A wrapping label has no shortened form here: it must hold the full text unchanged.
            if (shown != full)
                problems << QStringLiteral("%1: '%2' wrapped is not '%3'").arg(name, shown, full);
            continue;
        }
        const QStringList lines = shown.split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            if (metrics.horizontalAdvance(line) > room.width())
                problems << QStringLiteral("%1: '%2' %3 > %4").arg(name, line).arg(metrics.horizontalAdvance(line)).arg(room.width());
        }
        // Leading below the last line and one pixel of rounding are allowed: with a leading of 0,
        // three lines of 17 pixels make 51 and are reported in a room of 48, where the limit is
        // 49. A single line is not checked for height.
        if (lines.size() > 1 && lines.size() * metrics.lineSpacing() > room.height() + metrics.leading() + 1)
            problems << QStringLiteral("%1: %2 lines in %3 pixels").arg(name).arg(lines.size()).arg(room.height());
        // Wrapped whole: only the line breaks differ.
        if (shown == full || QString(shown).replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified() == full.simplified())
            continue;
        // Shown in part: every line a piece of the whole text, and an ellipsis where text is left out.
        const QString whole = full.simplified();
        // One mark is enough for the whole label, at the start or end of any line. For the full
        // text "Verify the program", "Verify…" passes: the ellipsis is taken off and "Verify" is
        // found. "Verify" alone is a piece too, but is reported for the missing mark.
        bool marked = false;
        for (QString line : lines) {
            if (line.startsWith(ellipsis) || line.endsWith(ellipsis))
                marked = true;
            if (line.startsWith(ellipsis))
                line.remove(0, 1);
            if (line.endsWith(ellipsis))
                line.chop(1);
            // Both sides are simplified, so line breaks and double spaces in the full text don't
            // hide a match.
            if (!whole.contains(line.simplified()))
                problems << QStringLiteral("%1: '%2' is not part of '%3'").arg(name, line, full);
        }
        if (!marked)
            problems << QStringLiteral("%1: '%2' leaves out text of '%3' without an ellipsis").arg(name, shown, full);
    }
    return problems;
}

void TileTexts::playShift(StationBoard &board, int count)
{
    const RunMessage verifying("Started verifying the main program against the program file.",
                               "Начал проверку основной программы по файлу программы.");
    const QVector<RunMessage> difference {
        RunMessage("Verification of the main program failed at address 0x08001F40: the board holds 0x5A, the file 0xA5.",
                   "Проверка основной программы не прошла по адресу 0x08001F40: на плате 0x5A, в файле 0xA5."),
        RunMessage("The difference continues over 1024 bytes up to 0x08002340.",
                   "Различие продолжается на 1024 байта до 0x08002340.")};
    for (int i = 0; i < count; ++i) {
        // The number is padded to three digits, so port 7 ends in A5028007 here and in its serial
        // number. This location then names the port in every call to the board.
        const QString location = QStringLiteral("/dev/serial/by-id/usb-Velkora_Production_Jig_Board_Adapter_A5028%1-if00-port0")
                                     .arg(i, 3, 10, QLatin1Char('0'));
        PortEntry port;
        port.systemLocation = location;
        port.portName = QFileInfo(location).fileName();
        port.serialNumber = QStringLiteral("A5028%1").arg(i, 3, 10, QLatin1Char('0'));
        board.portAppeared(port);
        // Earlier boards through the slot, for its counts and mark.
        for (int b = 0; b < 3; ++b) {
            // Steps of ten keep the ports' numbers apart: port 2 uses 100020 to 100022, port 3
            // starts at 100030.
            board.runStarted(location, 100000 + i * 10 + b);
            board.runEnded(location, i % 4 == 2 ? RunResult::Failed : RunResult::Passed,
                           RunStep::VerifyProgram, difference, 12345);
        }
        // The remainder by 4 picks the final state: 0 ready, 1 still verifying at 45, 2 failed, 3
        // port held. A count of at least 4 therefore shows them all.
        if (i % 4 == 0) {
            // The next board in the slot: ready, its last result in the corner.
            board.portGone(location);
            board.portAppeared(port);
            continue;
        }
        // Remainders 1 to 3 share this start and progress; 1 gets no runEnded() and stays in the
        // middle of its run.
        board.runStarted(location, 1234567 + i);
        board.runEvent(location, RunEvent::stepStarted(RunStep::VerifyProgram, verifying));
        board.runEvent(location, RunEvent::stepProgress(RunStep::VerifyProgram, 45, RunMessage("Progress: ", "Прогресс: ")));
        if (i % 4 == 2)
            board.runEnded(location, RunResult::Failed, RunStep::VerifyProgram, difference, 23456);
        else if (i % 4 == 3)
            board.runEnded(location, RunResult::PortHeld, RunStep::Connect,
                           {RunMessage("An error occured when opening the serial port ", "Ошибка открытия порта ")
                                .value(location)
                                .append("!", "!")},
                           10);
    }
}
