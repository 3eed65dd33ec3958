/*
 * Turns the station's state and events into the English and Russian words its front ends show.
 * Short texts for one place or figure come back as a QString, in the language the english flag
 * picks; lines for the log, the totals and the summaries come back as a RunMessage holding both
 * languages, so that the reader's language can be chosen later. Such lines are built by running
 * one lambda twice through bilingual(), once per language. Nothing is kept between calls: totals
 * are read from the StationBoard, and a place's state from its PortRow, at the moment of the call,
 * so a text has to be asked for again after the board changes.
 */
#include "view/StationTexts.h"

#include <QStringList>

#include "programmer/StepSwitch.h"
#include "station/StationSettings.h"
#include "view/StationBoard.h"

namespace {

// The result still has its %1, %2 markers, and the caller's one arg() chain fills either language.
// Both texts must therefore carry the same marker numbers, though their order in the sentence may
// differ. The Cyrillic literals are read as UTF-8, so the source has to stay in that encoding.
QString text(bool english, const char *en, const char *ru)
{
    return QString::fromUtf8(english ? en : ru);
}

// A message made of one text per language.
template <typename Make>
RunMessage bilingual(Make make)
{
    // make runs twice, in no guaranteed order, so it must have no side effects. Both runs are over
    // before this returns, which is why the lambdas below may capture their callers' arguments by
    // reference.
    return RunMessage(make(true), make(false));
}

} // namespace

QString StationTexts::elapsed(qint64 ms, bool english)
{
    // Rounds to the nearest tenth in whole numbers: 12350 ms gives 124 tenths, shown as "12.4 s",
    // and 59960 ms gives "60.0 s". A negative time counts as zero.
    const qint64 tenths = (qMax<qint64>(0, ms) + 50) / 100;
    return QString::number(tenths / 10) + (english ? QLatin1Char('.') : QLatin1Char(',')) + QString::number(tenths % 10)
        + (english ? QStringLiteral(" s") : QStringLiteral(" с"));
}

QString StationTexts::wholeSeconds(qint64 ms, bool english)
{
    // Cuts off the fraction instead of rounding as elapsed() does: 1999 ms is "1 s", so a running
    // count never shows a second that has not yet gone by.
    return QString::number(qMax<qint64>(0, ms) / 1000) + (english ? QStringLiteral(" s") : QStringLiteral(" с"));
}

QString StationTexts::stateName(const PortRow &row, bool english)
{
    // Asked before the phase, because an empty place keeps its row, and a phase alone would speak
    // of a board that is no longer there.
    if (row.isEmpty())
        return emptyName(english);
    switch (row.phase) {
    case PortRow::Phase::Waiting: return text(english, "waiting", "ожидает");
    case PortRow::Phase::Running: return text(english, "running", "идёт");
    case PortRow::Phase::NumberWaiting: return text(english, "waiting for a serial number", "ждёт серийного номера");
    case PortRow::Phase::LabelWaiting: return text(english, "scan the board's label", "отсканируйте этикетку платы");
    case PortRow::Phase::Ended: return resultName(row.result, english);
    }
    // Reached only by a value outside the enum. With no default in the switch, a compiler can warn
    // when a new phase has no text.
    return QString();
}

QString StationTexts::emptyName(bool english)
{
    return text(english, "empty", "пусто");
}

QString StationTexts::placeState(const PortRow &row, bool stationActive, bool english)
{
    if (row.isEmpty())
        return emptyName(english);
    // Differs from stateName() only for a waiting port: "ready" while the station is active,
    // "waiting for Start" otherwise. Every other phase reads the same in both.
    return row.phase == PortRow::Phase::Waiting ? readyName(stationActive, english) : stateName(row, english);
}

QString StationTexts::outsideSlots(bool english)
{
    return text(english, "outside the slots", "вне гнёзд");
}

QString StationTexts::resultName(RunResult result, bool english)
{
    switch (result) {
    case RunResult::Passed: return text(english, "passed", "успешно");
    case RunResult::Failed: return text(english, "FAILED", "ОШИБКА");
    case RunResult::PortHeld: return text(english, "held by another process", "занят другим процессом");
    case RunResult::Interrupted: return text(english, "INTERRUPTED", "ПРЕРВАНО");
    }
    return QString();
}

QString StationTexts::readyName(bool stationActive, bool english)
{
    return stationActive ? text(english, "ready", "готов") : text(english, "waiting for Start", "ожидает Старта");
}

QString StationTexts::slotCounts(const PortRow &row, bool english)
{
    return text(english, "%1 passed, %2 failed", "успешно %1, с ошибкой %2").arg(row.slotPassed).arg(row.slotFailed);
}

QString StationTexts::standsOutReason(const PortRow &row, bool english)
{
    // Multiplying by 100.0 first keeps the division out of whole numbers: 3 of 7 gives "43 %". A
    // total of zero gives "0 %" instead of a division by zero.
    const auto percent = [](int part, int whole) {
        return QString::number(whole > 0 ? 100.0 * part / whole : 0.0, 'f', 0) + QStringLiteral(" %");
    };
    const int slotEnded = row.slotPassed + row.slotFailed;
    // The text states that the slot exceeds twice the station's rate without testing it here, so
    // it suits only a row for which StationBoard::standsOut() holds. The percent sign that
    // percent() puts in is followed by a bracket in both texts, so the later arg() calls don't
    // take it for a marker.
    return text(english,
                "This slot failed %1 of %2 boards since Start (%3), the station %4 of %5 (%6): more than twice "
                "the station's rate. Check the slot's contacts and cable.",
                "В этом гнезде с ошибкой %1 из %2 плат с момента Старта (%3), на всей станции %4 из %5 (%6): "
                "больше чем вдвое чаще. Проверьте контакты и кабель гнезда.")
        .arg(row.slotFailed)
        .arg(slotEnded)
        .arg(percent(row.slotFailed, slotEnded))
        .arg(row.stationFailed)
        .arg(row.stationEnded)
        .arg(percent(row.stationFailed, row.stationEnded));
}

QString StationTexts::previousResult(RunResult result, bool english)
{
    return text(english, "last: %1", "прошлая: %1").arg(resultName(result, english));
}

QString StationTexts::joined(const QVector<RunMessage> &lines, bool english, QChar separator)
{
    QStringList texts;
    for (const RunMessage &line : lines)
        texts << line.text(english);
    return texts.join(separator);
}

RunMessage StationTexts::totalsLine(const StationBoard &board)
{
    return bilingual([&board](bool english) {
        QString totals = text(english, "Passed: %1  Failed: %2  Running: %3", "Успешно: %1  С ошибкой: %2  Идёт: %3")
                             .arg(board.passed())
                             .arg(board.failed())
                             .arg(board.running());
        // The parts from here on are left out when they have nothing to tell, and each brings its
        // own leading spaces: "Passed: 12  Failed: 1  Running: 3  Waiting to be recorded: 2".
        if (board.recordsWaiting() > 0)
            totals += text(english, "  Waiting to be recorded: %1", "  Ждут записи в журнал: %1").arg(board.recordsWaiting());
        if (board.stopping() == StationBoard::Stopping::NoNewBoards)
            totals += text(english, "  Stopping: no new boards; Ctrl+C again ends the running ones.",
                           "  Остановка: новые платы не берутся; повторное Ctrl+C прервёт текущие.");
        else if (board.stopping() == StationBoard::Stopping::Interrupting)
            totals += text(english, "  Interrupting the running boards.", "  Прерываю текущие платы.");
        return totals;
    });
}

RunMessage StationTexts::yieldLine(const StationBoard &board)
{
    return bilingual([&board](bool english) {
        QString yield = QStringLiteral("-");
        // Until a run has ended there is nothing to divide by, and the yield stays "-". 47 passed
        // of 50 ended gives "94.0 %"; QString::number() writes a point whatever the locale, so the
        // Russian comma is put in by hand.
        if (board.ended() > 0) {
            yield = QString::number(100.0 * board.passed() / board.ended(), 'f', 1) + QStringLiteral(" %");
            if (!english)
                yield.replace(QLatin1Char('.'), QLatin1Char(','));
        }
        return text(english, "Passed: %1   Failed: %2   Yield: %3   Boards per hour: %4",
                    "Успешно: %1   С ошибкой: %2   Выход годных: %3   Плат в час: %4")
            .arg(board.passed())
            .arg(board.failed())
            .arg(yield, boardsPerHour(board));
    });
}

QString StationTexts::boardsPerHour(const StationBoard &board)
{
    const qint64 rate = board.boardsPerHour();
    // A negative rate means that the board has none to give yet and shows as "-"; a rate of 0 is a
    // real figure and shows as "0".
    return rate >= 0 ? QString::number(rate) : QStringLiteral("-");
}

QVector<RunMessage> StationTexts::jobLines(const StationSettings &settings)
{
    // Three lines are always there (files, steps, record); the job's comes before them if one is
    // set, the slots' after them if there are any.
    QVector<RunMessage> lines;
    const ProgrammerSettings &programmer = settings.programmer;
    if (settings.job.isSet()) {
        lines << bilingual([&](bool english) {
            QString job = text(english, "Job: %1", "Задание: %1").arg(settings.job.name);
            // A product name made only of spaces counts as none, so no empty brackets appear.
            if (!settings.job.product.trimmed().isEmpty())
                job += QStringLiteral(" (") + settings.job.product.trimmed() + QLatin1Char(')');
            return job;
        });
    }
    lines << bilingual([&](bool english) {
        // Both paths go into one arg() call, which fills the markers in a single pass: a path that
        // itself contains "%2" stays as it is.
        return text(english, "Loader: %1   Program: %2", "Загрузчик: %1   Программа: %2")
            .arg(programmer.bootloaderPath, programmer.programPath);
    });
    lines << bilingual([&](bool english) {
        // The step names are asked for without a language, so they read the same in both texts.
        const QStringList steps = StepSwitch::names(programmer.options);
        QString line = text(english, "Steps: %1   Speed: %2", "Шаги: %1   Скорость: %2")
                           .arg(steps.isEmpty() ? QStringLiteral("-") : steps.join(QStringLiteral(", ")))
                           .arg(programmer.speedMultiplier);
        if (programmer.skipErasedBlocks)
            line += text(english, "   skip erased blocks", "   пропуск стёртых блоков");
        return line;
    });
    lines << bilingual([&](bool english) { return text(english, "Record: %1", "Журнал: %1").arg(settings.recordPath); });
    if (!settings.jigSlots.isEmpty()) {
        lines << bilingual([&](bool english) {
            QStringList names;
            for (const StationSlot &slot : settings.jigSlots)
                names << slot.name;
            // The names go in last, so that no later arg() can mistake something in a slot's name
            // for a marker.
            QString line = text(english, "Slots (%1): %2", "Гнёзда (%1): %2").arg(names.size()).arg(names.join(QStringLiteral(", ")));
            if (settings.onlySlots)
                line += text(english, "; other ports left alone", "; другие порты не трогаются");
            return line;
        });
    }
    return lines;
}

QVector<RunMessage> StationTexts::shiftSummary(const StationBoard &board)
{
    QVector<RunMessage> lines;
    lines << bilingual([&board](bool english) {
        const qint64 seconds = board.elapsedMs() / 1000;
        // Hours are neither padded nor wrapped at a day, minutes and seconds take two digits: 3725
        // s is "1:02:05".
        const QString time = QStringLiteral("%1:%2:%3")
                                 .arg(seconds / 3600)
                                 .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(seconds % 60, 2, 10, QLatin1Char('0'));
        QString yield = QStringLiteral("-");
        if (board.ended() > 0) {
            yield = QString::number(100.0 * board.passed() / board.ended(), 'f', 1) + QStringLiteral(" %");
            if (!english)
                yield.replace(QLatin1Char('.'), QLatin1Char(','));
        }
        // The whole shift's rate, however short it was.
        const qint64 ms = board.elapsedMs();
        // Unlike StationBoard::boardsPerHour(), this gives a figure within the first minute too:
        // 45 boards in 30 minutes make 90. The factor is a double because 597 boards times 3600000
        // would already overflow an int.
        const QString rate = board.ended() > 0 && ms > 0 ? QString::number(qRound64(board.ended() * 3600000.0 / ms))
                                                         : QStringLiteral("-");
        return text(english, "Shift: %1   Boards: %2   Passed: %3   Failed: %4   Yield: %5   Boards per hour: %6",
                    "Смена: %1   Плат: %2   Успешно: %3   С ошибкой: %4   Выход годных: %5   Плат в час: %6")
            .arg(time)
            .arg(board.ended())
            .arg(board.passed())
            .arg(board.failed())
            .arg(yield, rate);
    });
    for (const PortRow &row : board.rows()) {
        // Only places with a failure get a line, so a shift without failures ends with the totals
        // alone.
        if (row.slotFailed == 0)
            continue;
        lines << bilingual([&row](bool english) {
            QString line = text(english, "%1: %2 of %3 failed", "%1: с ошибкой %2 из %3")
                               .arg(row.name)
                               .arg(row.slotFailed)
                               .arg(row.slotPassed + row.slotFailed);
            // The step and reason are added only if the place's last result is a failure, either
            // as the run that ended in the row or as the previous one remembered there. Otherwise
            // the counts stand alone: 18 passed and 2 failed give "2 of 20 failed".
            const bool failedLast = row.endedWith(RunResult::Failed) || (row.hasPrevious && row.previous == RunResult::Failed);
            if (failedLast && !row.error.isEmpty())
                line += text(english, "; last at %1: %2", "; последняя на шаге %1: %2")
                            .arg(runStepLabel(row.step, english), joined(row.error, english, QLatin1Char(' ')));
            return line;
        });
    }
    return lines;
}

RunMessage StationTexts::pluggedIn(const QString &location, const QString &adapterSerial)
{
    return bilingual([&](bool english) {
        QString entry = text(english, "plugged in: ", "подключён: ") + location;
        // An adapter may report no serial number; the entry then ends with the location.
        if (!adapterSerial.isEmpty())
            entry += text(english, ", adapter serial number ", ", серийный номер адаптера ") + adapterSerial;
        return entry;
    });
}

RunMessage StationTexts::unplugged()
{
    return RunMessage("unplugged", "отключён");
}

RunMessage StationTexts::runStarted(qint64 boardNumber)
{
    return bilingual([&](bool english) {
        QString entry = text(english, "run started", "запуск начат");
        // A negative number means that the board has none; 0 is a number like any other and is
        // shown.
        if (boardNumber >= 0)
            entry += text(english, ", board serial number ", ", серийный номер платы ") + QString::number(boardNumber);
        return entry;
    });
}

RunMessage StationTexts::numberWaiting()
{
    return RunMessage("waiting for a serial number: the record gives none now", "ждёт серийного номера: журнал сейчас не выдаёт их");
}

RunMessage StationTexts::progress(const RunMessage &label, int percent)
{
    // The chain works on a copy, so the caller's label stays usable for the next percentage.
    return RunMessage(label).value(percent).append("%.", "%.");
}

RunMessage StationTexts::runEnded(RunResult result, RunStep step, const QVector<RunMessage> &error, qint64 ms)
{
    return bilingual([&](bool english) {
        const QString time = elapsed(ms, english);
        // Each result tells something different: a pass only its time, a held port only the
        // reason, an interrupted run its step and time without the error lines. A failure leaves
        // the switch for the return below, which gives step, time and reason and also ends the
        // lambda for a value outside the enum.
        switch (result) {
        case RunResult::Passed:
            return text(english, "passed in ", "успешно за ") + time;
        case RunResult::PortHeld:
            return text(english, "held by another process: ", "занят другим процессом: ")
                + joined(error, english, QLatin1Char(' '));
        case RunResult::Interrupted:
            return text(english, "INTERRUPTED at %1 after %2", "ПРЕРВАНО на шаге %1 через %2")
                .arg(runStepLabel(step, english), time);
        case RunResult::Failed:
            break;
        }
        // The three strings are filled in one pass, so a percent sign followed by a digit in an
        // error text is left alone.
        return text(english, "FAILED at %1 in %2: %3", "ОШИБКА на шаге %1 за %2: %3")
            .arg(runStepLabel(step, english), time, joined(error, english, QLatin1Char(' ')));
    });
}

// The board's label and the operator.

RunMessage StationTexts::labelWaiting()
{
    return RunMessage("waiting for its label: scan it", "ждёт этикетку: отсканируйте её");
}

RunMessage StationTexts::labelTaken(const QString &label)
{
    // arg() does not look again at what it has put in, and no second call follows, so a scanned
    // label is shown exactly as it was read, even with "%1" in it.
    return RunMessage(QStringLiteral("label %1").arg(label), QStringLiteral("этикетка %1").arg(label));
}

QString StationTexts::scanPrompt(bool english)
{
    return text(english, "Label:", "Этикетка:");
}

QString StationTexts::operatorPrompt(bool english)
{
    return text(english, "Who runs the station? Scan your badge or type your name:",
                "Кто работает на станции? Отсканируйте пропуск или введите имя:");
}
