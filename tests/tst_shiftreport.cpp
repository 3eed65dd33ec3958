// The shift's report: what it tells (ShiftReport) and the PDF velkora-records report writes, read
// back with poppler's pdftotext and drawn with pdftoppm. Its figures are summary's, from a JSON
// Lines file and from the same runs in SQLite, in English and in Russian; it is written whole or
// not at all.

#include <QtTest>

#include <QImage>

#include "records/ShiftReport.h"
#include "report/ShiftReportPdf.h"
#include "support/CommandRun.h"
#include "support/TestFixture.h"

namespace {

const QString ShiftFixture = QStringLiteral(VELKORA_SOURCE_DIR "/tests/records/shift.jsonl");

using Result = CommandRun;

Result run(const QString &program, const QStringList &arguments)
{
    return CommandRun::run(program, arguments, 120000);
}

// A file that cannot be opened and an empty file both give an empty array. The comparisons made
// with it expect known, non-empty bytes, so a file that has gone fails them just as a changed one
// does.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Result records(const QStringList &arguments)
{
    return run(QStringLiteral(VELKORA_RECORDS_EXE), arguments);
}

// The start is read as ISO text, whose final Z makes it UTC, and the end is put 5 seconds later. A
// failure step, "verify", is set only for a run whose result is "failed"; a passed or interrupted
// one keeps an empty step.
RecordedRun madeRun(const QString &start, const QString &port, const QString &result)
{
    RecordedRun made;
    made.host = QStringLiteral("line-1");
    made.portName = port;
    made.startedAt = QDateTime::fromString(start, Qt::ISODate);
    made.endedAt = made.startedAt.addSecs(5);
    made.result = result;
    if (result == QLatin1String("failed"))
        made.failureStep = QStringLiteral("verify");
    return made;
}

// The values on the line after the one that names them all (the figures' boxes).
QStringList valuesUnder(const QString &text, const QStringList &names)
{
    // The text is expected as pdftotext lays it out with -layout, where the captions of one row of
    // boxes share a line and their values share a later one. Without that layout the captions
    // would not be found together.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i + 1 < lines.size(); ++i) {
        bool all = true;
        for (const QString &name : names)
            all = all && lines.at(i).contains(name);
        if (!all)
            continue;
        // Blank lines between captions and values are passed over. When nothing but blanks
        // follows, the search goes on and ends in an empty list, which the callers' comparison
        // with five values then reports.
        for (int j = i + 1; j < lines.size(); ++j) {
            // simplified() brings each run of blanks down to one, and a unit set apart is joined
            // to its number, so that cutting at blanks gives one item for each box: "4.2 s    9.8
            // s" becomes "4.2s" and "9.8s". The expected values in figuresAreSummarys are written
            // without that blank for the same reason.
            if (!lines.at(j).trimmed().isEmpty())
                return lines.at(j).simplified().replace(QStringLiteral(" s"), QStringLiteral("s")).split(QLatin1Char(' '));
        }
    }
    return QStringList();
}

} // namespace

// Qt Test calls initTestCase before the other slots, and figuresAreSummarys once for each row of
// its _data slot. The SQLite copy made at the start is only read afterwards, so the rows do not
// depend on each other.
class tst_ShiftReport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void hoursAndSlots();
    void figuresAreSummarys_data();
    void figuresAreSummarys();
    void wholeOrNotAtAll();

private:
    QTemporaryDir m_folder;
    // In the form the programs take in place of a file name: "sqlite:" and then the path.
    QString m_sqlite;
    // Empty when the tool is not installed; figuresAreSummarys is then skipped, not failed. The
    // other tests need neither tool.
    QString m_pdftotext;
    QString m_pdftoppm;
};

// The fixture is imported once into a database, so that the rows on JSON Lines and on SQLite stand
// on the same runs. When a check fails here, Qt Test runs none of the tests that follow.
void tst_ShiftReport::initTestCase()
{
    QVERIFY(m_folder.isValid());
    m_pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    m_pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    m_sqlite = QStringLiteral("sqlite:") + m_folder.filePath(QStringLiteral("shift.db"));
    const Result imported = records({QStringLiteral("import"), ShiftFixture, QStringLiteral("--into"), m_sqlite});
    QVERIFY2(imported.exitCode == 0, imported.err.constData());
}

void tst_ShiftReport::hoursAndSlots()
{
    // Four slots: ttyUSB2 fails 3 of 4, the others 1 of 12 together: it stands out; ttyUSB1's one
    // failure does not. An interrupted run counts nowhere but in the period.
    RecordSummary::Group all;
    // Built on a group that nothing has been added to: the hours, slots and failed runs checked
    // below come from the runs handed to add().
    ShiftReport report(all);
    const QStringList ports {QStringLiteral("ttyUSB0"), QStringLiteral("ttyUSB1"), QStringLiteral("ttyUSB3")};
    // One run every 4 minutes from 06:00 to 06:44, the three ports in turn, so four runs each. The
    // failing one is i = 4, at 06:16 on the port at 4 % 3 = 1, which is ttyUSB1. That leaves 11
    // passed runs in the hour of 06:00.
    for (int i = 0; i < 12; ++i)
        report.add(madeRun(QStringLiteral("2026-12-17T06:%1:00Z").arg(i * 4, 2, 10, QLatin1Char('0')), ports.at(i % 3),
                           i == 4 ? QStringLiteral("failed") : QStringLiteral("passed")));
    // From 08:10 to 08:13, the first passed and three failed: one passed run for the hour of
    // 08:00, while 07:00 stays empty between the two groups.
    for (int i = 0; i < 4; ++i)
        report.add(madeRun(QStringLiteral("2026-12-17T08:1%1:00Z").arg(i), QStringLiteral("ttyUSB2"),
                           i == 0 ? QStringLiteral("passed") : QStringLiteral("failed")));
    // Its only effect on the hours is to stretch them to 09:00, with a count of 0.
    report.add(madeRun(QStringLiteral("2026-12-17T09:30:00Z"), QStringLiteral("ttyUSB3"), QStringLiteral("interrupted")));

    const QVector<QPair<QDateTime, int>> hours = report.passedPerHour();
    QCOMPARE(hours.size(), 4); // 06:00 to 09:00, the empty hours too
    QCOMPARE(hours.at(0).first, QDateTime(QDate(2026, 12, 17), QTime(6, 0), Qt::UTC));
    QCOMPARE(hours.at(0).second, 11);
    QCOMPARE(hours.at(1).second, 0);
    QCOMPARE(hours.at(2).second, 1);
    QCOMPARE(hours.at(3).second, 0);
    // Most failures first. Slots without a failure are not listed, so ttyUSB0 and ttyUSB3 are
    // missing, the latter in spite of its interrupted run.
    const QVector<ShiftReport::Slot> failing = report.failingSlots();
    QCOMPARE(failing.size(), 2);
    QCOMPARE(failing.at(0).name, QStringLiteral("line-1/ttyUSB2"));
    QCOMPARE(failing.at(0).failed, 3);
    // Each slot is held against the others: ttyUSB2 fails 3 of 4, or 75 %, where the rest fail 1
    // of 12, about 8 %. For ttyUSB1 it is 1 of 4 against 3 of 12, the same 25 %.
    QVERIFY(report.standsOut(failing.at(0)));
    QCOMPARE(failing.at(1).name, QStringLiteral("line-1/ttyUSB1"));
    QVERIFY(!report.standsOut(failing.at(1)));
    QCOMPARE(report.failedRuns().size(), 4);
    QVERIFY(report.failedRuns().first().startedAt < report.failedRuns().last().startedAt);
}

void tst_ShiftReport::figuresAreSummarys_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QStringList>("filters");
    QTest::newRow("json lines, english") << ShiftFixture << true << QStringList();
    // The word SQLITE is exchanged for m_sqlite at the start of the test.
    QTest::newRow("sqlite, russian") << QStringLiteral("SQLITE") << false << QStringList();
    QTest::newRow("sqlite, one job") << QStringLiteral("SQLITE") << true << QStringList {"--job", "Relay board"};
    QTest::newRow("json lines, the afternoon")
        << ShiftFixture << false << QStringList {"--since", "2026-12-17T10:00:00Z", "--until", "2026-12-18"};
}

// The expected figures are not written down here but asked of the summary command, with the same
// record and the same filters. A change in how runs are counted therefore has to reach both
// commands alike to pass.
void tst_ShiftReport::figuresAreSummarys()
{
    QFETCH(QString, record);
    QFETCH(bool, english);
    QFETCH(QStringList, filters);
    if (m_pdftotext.isEmpty() || m_pdftoppm.isEmpty())
        QSKIP("poppler-utils (pdftotext, pdftoppm) are not installed");
    if (record == QLatin1String("SQLITE"))
        record = m_sqlite;

    const QString pdf = m_folder.filePath(QStringLiteral("report.pdf"));
    // The rows share one path. If the file of the row before stayed, a report that wrote nothing
    // could still be read and compared.
    QFile::remove(pdf);
    QStringList arguments {QStringLiteral("report"), record, QStringLiteral("--out"), pdf};
    if (english)
        arguments << QStringLiteral("--english");
    const Result made = records(arguments + filters);
    QVERIFY2(made.exitCode == 0, made.err.constData());
    // Standard error is searched for the program's own prefix and not required to be empty,
    // because Qt may print warnings of its own there.
    QVERIFY(!made.err.contains("velkora-records:"));
    QCOMPARE(made.out, QByteArray());

    const Result summary = records(QStringList {QStringLiteral("summary"), record, QStringLiteral("--format"), QStringLiteral("csv")}
                                   + filters);
    QCOMPARE(summary.exitCode, 0);
    const QList<QByteArray> rows = summary.out.split('\n');
    // The text ends with a newline, so splitting gives an empty third item. A further line of
    // figures in the output would make the count 4 and the columns below would no longer be known
    // to be those of all runs.
    QCOMPARE(rows.size(), 3); // the header, all and the end
    // Cut at every comma and then used by position, so a column added to or moved in summary's CSV
    // has to be followed here.
    const QList<QByteArray> all = rows.at(1).trimmed().split(',');
    // The CSV holds a fraction where the page shows per cent with one decimal: 0.9 becomes
    // "90.0%". An empty fraction, one that has no value, is shown as "-".
    const auto percent = [](const QByteArray &fraction) {
        return fraction.isEmpty() ? QStringLiteral("-") : QString::number(100.0 * fraction.toDouble(), 'f', 1) + QLatin1Char('%');
    };
    // Milliseconds to seconds with one decimal, 4200 to "4.2s", in the joined form that
    // valuesUnder returns.
    const auto seconds = [](const QByteArray &ms) { return QString::number(ms.toDouble() / 1000.0, 'f', 1) + QLatin1Char('s'); };

    const Result text = run(m_pdftotext, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QCOMPARE(text.exitCode, 0);
    const QString page = QString::fromUtf8(text.out);
    const QStringList first = english ? QStringList {"Runs", "Passed", "Failed", "Interrupted", "Yield"}
                                      : QStringList {"Запуски", "Успешно", "С ошибкой", "Прерваны", "Выход годных"};
    const QStringList second = english ? QStringList {"Boards", "First-pass yield", "Re-work", "Median run", "95th percentile"}
                                       : QStringList {"Платы", "С первого раза", "Повторные", "Медиана", "95-й процентиль"};
    QCOMPARE(valuesUnder(page, first), QStringList({QString::fromLatin1(all.at(1)), QString::fromLatin1(all.at(2)),
                                                     QString::fromLatin1(all.at(3)), QString::fromLatin1(all.at(4)),
                                                     percent(all.at(5))}));
    // Column 7 is left out on purpose of the comparison: the five boxes of this row are filled
    // from columns 6, 8, 9, 10 and 11.
    QCOMPARE(valuesUnder(page, second), QStringList({QString::fromLatin1(all.at(6)), percent(all.at(8)),
                                                      QString::fromLatin1(all.at(9)), seconds(all.at(10)), seconds(all.at(11))}));
    QVERIFY2(page.contains(english ? QStringLiteral("Shift report") : QStringLiteral("Отчёт о смене")), qPrintable(page));

    // Every failed run, with its board's label, in the order they started; the failing steps,
    // most first; the slot that failed most, told as standing out.
    const QList<QByteArray> lines = records(QStringList {QStringLiteral("find"), record, QStringLiteral("--result"),
                                                         QStringLiteral("failed"), QStringLiteral("--json")} + filters)
                                        .out.split('\n');
    QStringList labels;
    // The lines of find are walked from the last to the first, since the page lists the runs in
    // the order they started and the two agree only when one is reversed. The empty item after the
    // last newline is passed over.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (!it->isEmpty())
            labels << QJsonDocument::fromJson(*it).object().value(QStringLiteral("label")).toString();
    }
    QStringList shown;
    // A row of the failed runs begins with a date and a time in digits and then the label, as in
    // "12-17 06:16  B-12 ". Other lines of the page do not have that start, so the labels are
    // collected without looking for the table's heading.
    static const QRegularExpression failedRow(QStringLiteral("^\\s*\\d\\d-\\d\\d \\d\\d:\\d\\d\\s+(B-\\d+)\\s"));
    for (const QString &line : page.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = failedRow.match(line);
        if (match.hasMatch())
            shown << match.captured(1);
    }
    QCOMPARE(shown, labels);
    // The column is a list such as "verify 3; load 1": a step, a blank and its count, with the
    // most frequent first. With no failures it is empty and the loop below checks nothing.
    const QStringList steps = QString::fromLatin1(all.at(12)).split(QStringLiteral("; "), Qt::SkipEmptyParts);
    int at = page.indexOf(english ? QStringLiteral("Failures by step") : QStringLiteral("Ошибки по шагам"));
    for (const QString &step : steps) {
        const QStringList parts = step.split(QLatin1Char(' '));
        const QRegularExpression bar(QStringLiteral("\\n\\s*%1\\s+%2\\n").arg(parts.at(0), parts.at(1)));
        const int found = page.indexOf(bar, at);
        QVERIFY2(found > at, qPrintable(step + QStringLiteral("\n") + page));
        // The next search starts where this line was found, which is what proves the order. It
        // starts at the match's beginning, not its end, because the newline closing this line is
        // also the one that opens the next line's pattern.
        at = found;
    }
    // These numbers belong to the fixture as a whole, 4 failures in 10 runs giving 40.0%, so the
    // row is looked for only when no filter has taken runs away.
    if (filters.isEmpty())
        QVERIFY2(page.contains(QRegularExpression(QStringLiteral("line-1/ttyUSB2\\s+10\\s+4\\s+40.0%\\s+%1")
                                                      .arg(english ? QStringLiteral("fails more than the rest")
                                                                   : QStringLiteral("ошибается чаще остальных")))),
                 qPrintable(page));

    // Drawn: the first page as a picture, with ink on it.
    const QString png = m_folder.filePath(QStringLiteral("page"));
    // With -singlefile the picture is named page.png, without a page number in the name, which is
    // the name opened below. 40 dots per inch are enough to tell ink from paper.
    const Result drawn = run(m_pdftoppm, {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("40"),
                                          QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                          QStringLiteral("-singlefile"), pdf, png});
    QCOMPARE(drawn.exitCode, 0);
    const QImage image(png + QStringLiteral(".png"));
    QVERIFY(!image.isNull());
    QVERIFY(image.height() > image.width());
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            inked += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
    }
    // More than one pixel in 200 has to be darker than the middle grey. A picture of 331 by 468
    // pixels has 154908 of them, so it needs more than 774; a blank page has none.
    QVERIFY2(inked > image.width() * image.height() / 200, qPrintable(QString::number(inked)));
}

void tst_ShiftReport::wholeOrNotAtAll()
{
    // A report already there stays as it was when the new one cannot be made, and nothing is left
    // beside it; a folder that is not there is told in one line.
    const QString pdf = m_folder.filePath(QStringLiteral("kept.pdf"));
    // Text that is plainly no PDF, so that the old content and a newly written report cannot be
    // taken for each other.
    QVERIFY(TestFixture::writeFile(pdf, "yesterday's report"));
    const Result missing = records({QStringLiteral("report"), m_folder.filePath(QStringLiteral("none.jsonl")),
                                    QStringLiteral("--out"), pdf});
    QCOMPARE(missing.exitCode, 1);
    QCOMPARE(fileBytes(pdf), QByteArray("yesterday's report"));
    const Result noFolder = records({QStringLiteral("report"), ShiftFixture, QStringLiteral("--out"),
                                     m_folder.filePath(QStringLiteral("no/such/report.pdf"))});
    QCOMPARE(noFolder.exitCode, 1);
    QVERIFY2(noFolder.err.contains("velkora-records: cannot write "), noFolder.err.constData());
    const Result made = records({QStringLiteral("report"), ShiftFixture, QStringLiteral("--out"), pdf});
    QCOMPARE(made.exitCode, 0);
    QVERIFY(fileBytes(pdf).startsWith("%PDF-"));
    // The pattern ends in a star so that a temporary file named after the report with something
    // added would be listed too. After one failed and one successful report, the report itself
    // must be alone.
    QCOMPARE(QDir(m_folder.path()).entryList({QStringLiteral("kept.pdf*")}, QDir::Files), QStringList {QStringLiteral("kept.pdf")});
    const Result noOut = records({QStringLiteral("report"), ShiftFixture});
    QCOMPARE(noOut.exitCode, 1);
    // (Qt Gui may warn first of the session's runtime folder, which a test's session lacks.)
    QVERIFY2(noOut.err.contains("\nvelkora-records: report: no --out FILE.pdf given\n")
                 || noOut.err.startsWith("velkora-records: report: no --out FILE.pdf given\n"),
             noOut.err.constData());
}

// The test itself has no need of a display: the reports are made and drawn by other processes, and
// QImage works without a GUI application.
QTEST_GUILESS_MAIN(tst_ShiftReport)
#include "tst_shiftreport.moc"
