// The line's production limit: two velkora-station processes on one SQLite record, numbered from
// one series with its last number 5, and more boards than that plugged into both: exactly five
// boards are programmed, each with its own number, and a station that reaches the end says so in
// one line and takes no new board; a station started later without a limit keeps the series'.

#include <QtTest>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <signal.h>

#include <memory>
#include <vector>

#include "hex/IntelHexWriter.h"
#include "records/RecordSchema.h"
#include "records/RecordTarget.h"
#include "station/LineLimit.h"
#include "station/SerialOption.h"
#include "support/BoardProcess.h"
#include "support/StationProcess.h"
#include "support/TestFixture.h"

namespace {

constexpr quint32 FlashBase = 0x08000000;
constexpr int FlashSize = 0x20000;
constexpr int ProgramSize = 4 * 1024;
// Works out to 0x08001000, the first byte behind the 4 KiB program, so the number written there
// overlaps no program byte.
constexpr quint32 SerialAddress = FlashBase + ProgramSize;
// Compared whole with the text LineLimit gives in remainingTold; the station runs below look for
// SeriesEnds in the output instead.
const QString UsedUp = QStringLiteral("The series \"default\" is used up: its last number 5 is given; no new board starts.");
// A database keeps the limit with the series: no number past it is taken.
const QString SeriesEnds = QStringLiteral("gives no more serial numbers: the series \"default\" ends at its last number 5.");

// Reads the record through a connection of its own and gives every value as text. A record that
// can't be opened or a query that fails gives an empty list, so callers read with
// value(0).value(0), which then yields an empty string, or 0 after toInt().
QList<QStringList> rows(const RecordTarget &target, const QString &sql)
{
    // Qt keeps connections in one registry by name, so each call takes a new name: limit-1,
    // limit-2 and so on.
    static int count = 0;
    const QString name = QStringLiteral("limit-%1").arg(++count);
    QList<QStringList> result;
    {
        // The query and the database handles must be gone before removeDatabase; this inner scope
        // ends them first, otherwise Qt warns that the connection is still in use.
        RunMessage reason;
        if (RecordSchema::open(target, name, &reason)) {
            QSqlQuery query(QSqlDatabase::database(name));
            if (!query.exec(sql))
                qWarning() << query.lastError().text();
            // After a failed exec the query is not active and next() returns false, so the result
            // stays empty.
            while (query.next()) {
                QStringList row;
                for (int i = 0; i < query.record().count(); ++i)
                    row << query.value(i).toString();
                result << row;
            }
        }
        // The false keeps database() from opening the connection again just to close it.
        QSqlDatabase::database(name, false).close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

} // namespace

class tst_LineLimit : public QObject
{
    Q_OBJECT
private slots:
    void serialRange_data();
    void serialRange();
    void remainingTold();
    void fiveBoardsOverTwoStations();
};

void tst_LineLimit::serialRange_data()
{
    // The numbers are qint64 so that -1 can stand beside the full quint32 range.
    QTest::addColumn<QString>("value");
    QTest::addColumn<qint64>("first"); // -1: refused
    QTest::addColumn<qint64>("last");  // -1: none
    QTest::newRow("no limit") << "0x0801FFFC:1000" << qint64(1000) << qint64(-1);
    QTest::newRow("first to last") << "0x0801FFFC:1-5" << qint64(1) << qint64(5);
    // Both ends may be hexadecimal, and a last number equal to the first is a valid series of one:
    // 16 to 16.
    QTest::newRow("one board") << "0x0801FFFC:0x10-0x10" << qint64(16) << qint64(16);
    QTest::newRow("last below first") << "0x0801FFFC:5-4" << qint64(-1) << qint64(-1);
    QTest::newRow("no last") << "0x0801FFFC:5-" << qint64(-1) << qint64(-1);
    QTest::newRow("two ranges") << "0x0801FFFC:1-2-3" << qint64(-1) << qint64(-1);
    // 4294967296 is 2^32, one more than a quint32 holds; it must be refused, not wrapped to 0.
    QTest::newRow("past 32 bits") << "0x0801FFFC:1-4294967296" << qint64(-1) << qint64(-1);
}

void tst_LineLimit::serialRange()
{
    QFETCH(QString, value);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    quint32 address = 0;
    quint32 given = 0;
    std::optional<quint32> limit;
    const RunMessage refusal = SerialOption::check(value, &address, &given, &limit);
    // An empty message means the value was accepted.
    QCOMPARE(refusal.isEmpty(), first >= 0);
    // For a refused value only the message counts; address, given and limit are not looked at.
    if (first < 0) {
        QCOMPARE(refusal.text(true), QStringLiteral("Wrong --serial value \"%1\" (expected ADDRESS:FIRST, for instance "
                                                    "0x0801FFFC:1000).").arg(value));
        return;
    }
    QCOMPARE(address, 0x0801FFFCu);
    QCOMPARE(qint64(given), first);
    QCOMPARE(limit.has_value(), last >= 0);
    if (limit)
        QCOMPARE(qint64(*limit), last);
    // Where no limit is taken (the window's fields), a range is no value.
    QCOMPARE(SerialOption::parse(value, &address, &given), last < 0);
}

void tst_LineLimit::remainingTold()
{
    // The argument of remaining() acts as the next number to give: from 1 up to 5 leaves 5 boards.
    // From 9 the plain sum 5 - 9 + 1 would be -3, and the text must say 0.
    LineLimit limit(5, QStringLiteral("default"));
    QCOMPARE(limit.remaining(1).text(true), QStringLiteral("Boards left in the series \"default\" up to its last number 5: 5."));
    QVERIFY(limit.remaining(1).isEmpty()); // told once per count
    QCOMPARE(limit.remaining(9).text(true), QStringLiteral("Boards left in the series \"default\" up to its last number 5: 0."));
    RunMessage line;
    // The last number itself is still allowed; 6 is the first one refused, and the refusal fills
    // in the line.
    QVERIFY(limit.allows(5, &line));
    QVERIFY(!limit.allows(6, &line));
    QCOMPARE(line.text(true), UsedUp);
    // A limit built without arguments refuses nothing, not even the largest 32-bit number.
    QVERIFY(LineLimit().allows(0xFFFFFFFFu, &line));
}

void tst_LineLimit::fiveBoardsOverTwoStations()
{
    // Declared first and so destroyed last: the directory outlives the processes that use its
    // files.
    QTemporaryDir work;
    const QString loader = work.filePath(QStringLiteral("loader.hex"));
    const QString programPath = work.filePath(QStringLiteral("program.hex"));
    const QByteArray program = TestFixture::pattern(ProgramSize, 13);
    QVERIFY(IntelHexWriter::writeImage(loader, 0x20000000, TestFixture::pattern(256, 2)));
    QVERIFY(IntelHexWriter::writeImage(programPath, FlashBase, program));
    RecordTarget target;
    RunMessage error;
    QVERIFY(target.parse(work.filePath(QStringLiteral("line.sqlite")), &error));

    std::vector<std::unique_ptr<StationProcess>> stations;
    std::vector<std::unique_ptr<BoardProcess>> boards;
    // Borrowed pointers, keyed by the name the record stores as adapter_serial; boards owns the
    // processes, and they stay in place when the vector grows.
    QMap<QString, BoardProcess *> byAdapter;
    for (int s = 0; s < 2; ++s) {
        // Each station sees only its own four boards. With one run per board neither can use up
        // five numbers alone, so both must draw from the series.
        const QString ports = work.filePath(QStringLiteral("ports%1").arg(s));
        QVERIFY(QDir().mkpath(ports));
        for (int b = 0; b < 4; ++b) {
            const QString name = QStringLiteral("S%1B%2").arg(s).arg(b);
            boards.emplace_back(new BoardProcess(QStringLiteral(VELKORA_BOARD_EXE),
                                                 {QStringLiteral("--link"),
                                                  QDir(ports).filePath(QStringLiteral("usb-Velkora_Board_%1-if00-port0").arg(name)),
                                                  QStringLiteral("--once")}));
            QVERIFY(boards.back()->start());
            byAdapter.insert(name, boards.back().get());
        }
        stations.emplace_back(new StationProcess(
            {QStringLiteral("--english"), QStringLiteral("--erase"), QStringLiteral("--load"), QStringLiteral("--speed"),
             QStringLiteral("8"), QStringLiteral("--ports"), ports, QStringLiteral("--record"), target.text(),
             QStringLiteral("--serial"), QStringLiteral("0x%1:1-5").arg(SerialAddress, 0, 16), loader, programPath},
            work.path()));
        QVERIFY(stations.back()->start());
    }
    // A station that reaches the end stops by itself; one that never asks past it is stopped.
    QDeadlineTimer deadline(300000);
    // Until the record exists and can be read, the count comes back as 0 and the wait goes on.
    while (rows(target, QStringLiteral("SELECT COUNT(*) FROM runs WHERE result = 'passed'")).value(0).value(0).toInt() < 5) {
        QVERIFY2(!deadline.hasExpired(), stations.front()->standardOutput().constData());
        QThread::msleep(200);
    }
    // Either station may be the one to say it. If the boards split 4 to 1, the first has no board
    // left to ask for, and only the other is refused.
    const auto usedUpTold = [&stations] {
        return stations.front()->standardOutput().contains(SeriesEnds.toUtf8())
            || stations.back()->standardOutput().contains(SeriesEnds.toUtf8());
    };
    while (!usedUpTold()) {
        QVERIFY2(!deadline.hasExpired(), stations.front()->standardOutput() + stations.back()->standardOutput());
        QThread::msleep(100);
    }
    for (auto &station : stations) {
        if (station->isRunning())
            QVERIFY(station->signal(SIGTERM));
        QVERIFY(station->waitForExit());
    }

    const QList<QStringList> passed = rows(target, QStringLiteral(
        "SELECT board_serial, adapter_serial FROM runs WHERE result = 'passed' ORDER BY board_serial"));
    QCOMPARE(passed.size(), 5);
    QSet<QString> programmed;
    for (int i = 0; i < passed.size(); ++i) {
        // Sorted by number, row i must hold i + 1, which rules out gaps and duplicates in 1 to 5.
        QCOMPARE(passed.at(i).at(0).toInt(), i + 1);
        BoardProcess *board = byAdapter.value(passed.at(i).at(1));
        // An adapter name not in the map gives a null pointer and fails here; the board must have
        // ended its run before its memory is compared.
        QVERIFY(board && board->waitForExit(60000));
        // The whole flash is compared: 4096 program bytes, then 126976 bytes of 0xFF as the erase
        // leaves them.
        QByteArray expected = program + QByteArray(FlashSize - ProgramSize, char(0xFF));
        // The number is stored as four bytes, lowest first: board 3 gives "03", then 03 00 00 00.
        // Replacing four bytes by four keeps the image size.
        expected.replace(ProgramSize, 4, QByteArray::fromHex(QByteArray::number(i + 1, 16).rightJustified(2, '0')) + QByteArray(3, '\0'));
        QVERIFY(board->dump() == expected);
        programmed << passed.at(i).at(1);
    }
    // The other three were never loaded: the boards still wait for their one run.
    for (auto it = byAdapter.cbegin(); it != byAdapter.cend(); ++it) {
        // With --once a board ends after its run, so a process still there has had none.
        if (!programmed.contains(it.key()))
            QVERIFY2(it.value()->processId() != 0, qPrintable(it.key()));
    }
    // The remaining count is told as the series moves.
    const QByteArray output = stations.front()->standardOutput() + stations.back()->standardOutput();
    QVERIFY2(output.contains("Boards left in the series \"default\" up to its last number 5:"), output.constData());
    QVERIFY(rows(target, QStringLiteral("SELECT COUNT(*) FROM runs WHERE result = 'passed' AND board_serial > 5")).value(0).value(0) == "0");
    // No number past the last was taken.
    QCOMPARE(rows(target, QStringLiteral("SELECT next, last_number FROM serial_series")), QList<QStringList>({{"6", "5"}}));

    // A station without the limit keeps the line's: its board gets no number.
    const QString ports = work.filePath(QStringLiteral("later"));
    QVERIFY(QDir().mkpath(ports));
    BoardProcess late(QStringLiteral(VELKORA_BOARD_EXE),
                      {QStringLiteral("--link"), QDir(ports).filePath(QStringLiteral("usb-Velkora_Board_LATE-if00-port0")),
                       QStringLiteral("--once")});
    QVERIFY(late.start());
    // The same record, but the serial value is 0x8001000:1 without a last number, so the refusal
    // can only come from the limit kept with the series.
    StationProcess later({QStringLiteral("--english"), QStringLiteral("--once"), QStringLiteral("--erase"), QStringLiteral("--load"),
                          QStringLiteral("--ports"), ports, QStringLiteral("--record"), target.text(), QStringLiteral("--serial"),
                          QStringLiteral("0x%1:1").arg(SerialAddress, 0, 16), loader, programPath},
                         work.path());
    QVERIFY(later.start());
    QVERIFY(later.waitForExit());
    QCOMPARE(later.exitCode(), 1);
    QVERIFY2(later.standardOutput().contains(SeriesEnds.toUtf8()), later.standardOutput().constData());
    QCOMPARE(rows(target, QStringLiteral("SELECT COUNT(*) FROM runs WHERE result = 'passed'")).value(0).value(0), QStringLiteral("5"));
    QVERIFY(late.processId() != 0); // never loaded
}

QTEST_GUILESS_MAIN(tst_LineLimit)
#include "tst_linelimit.moc"
