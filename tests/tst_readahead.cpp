// Read-ahead in the program verification, end to end: the real programmer, with read_ahead set in
// its configuration file, against the real board. Whatever the window, the run prints what the
// stop-and-wait run prints, and reads every flash byte exactly once through the loader.
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "hex/IntelHexWriter.h"
#include "support/BoardProcess.h"
#include "support/ProgrammerProcess.h"
#include "support/TestFixture.h"

namespace {

const int LoaderSize = 64;       // 8 read-back blocks of the ROM boot loader
const int ProgramSize = 5 * 256; // 160 reads: progress lines at 20, 40, 60, 80 and 100 %
const int RunTimeoutMs = 120000;
// A failing verification ends within two reply bounds (the lost window's and the single read's),
// a few seconds: far below this, far above any sound run of this size.
const int FailureBoundMs = 60000;

QStringList allSwitches()
{
    return {QStringLiteral("--verify_bootloader"), QStringLiteral("--erase"), QStringLiteral("--load"),
            QStringLiteral("--verify_program"), QStringLiteral("--run")};
}

// The commands the board serves in a good run with every switch at a raised rate.
QStringList expectedCommands()
{
    QStringList commands {QStringLiteral("sync"), QStringLiteral("B"), QStringLiteral("CR"), QStringLiteral("L")};
    for (int i = 0; i < LoaderSize / 8; ++i)
        commands << QStringLiteral("Y");
    commands << QStringLiteral("R") << QStringLiteral("I") << QStringLiteral("E") << QStringLiteral("A");
    for (int i = 0; i < ProgramSize / 256; ++i)
        commands << QStringLiteral("P");
    commands << QStringLiteral("A");
    for (int i = 0; i < ProgramSize / 8; ++i)
        commands << QStringLiteral("V");
    commands << QStringLiteral("RUN");
    return commands;
}

QString hexText(int value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

QString differenceLine(int offset, quint8 written, const QString &read)
{
    return QStringLiteral("Address: \"%1\" . Written: \"%2\" . Read: \"%3\" .")
        .arg(hexText(0x08000000 + offset), hexText(written), read);
}

} // namespace

class tst_ReadAhead : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void runsAsStopAndWait_data();
    void runsAsStopAndWait();
    void differenceReportedAsStopAndWait_data();
    void differenceReportedAsStopAndWait();
    void lostCommandsFallBackToOneAtATime_data();
    void lostCommandsFallBackToOneAtATime();
    void silentLoaderFailsWithinBound();
    void unaskedBytes_data();
    void unaskedBytes();
    void fullFlashTranscript_data();
    void fullFlashTranscript();
    void unacknowledgedReaddressFails_data();
    void unacknowledgedReaddressFails();

private:
    QString startBoard(const QStringList &arguments);
    ProgrammerProcess::Result runProgrammer(int readAhead, const QStringList &arguments);
    QStringList arguments(const QStringList &switches) const;
    qint64 lostBytes() const;

    QTemporaryDir dir;
    QString loaderPath;
    QString programPath;
    QString programBinaryPath;
    QByteArray program;
    QStringList golden;
    QScopedPointer<BoardProcess> board;
};

void tst_ReadAhead::initTestCase()
{
    QVERIFY(dir.isValid());
    loaderPath = dir.filePath(QStringLiteral("loader.hex"));
    programPath = dir.filePath(QStringLiteral("program.hex"));
    programBinaryPath = dir.filePath(QStringLiteral("program.bin"));
    program = TestFixture::pattern(ProgramSize, 7);
    QVERIFY(IntelHexWriter::writeImage(loaderPath, 0x20000000, TestFixture::pattern(LoaderSize, 5)));
    QVERIFY(IntelHexWriter::writeImage(programPath, 0x08000000, program));
    QVERIFY(TestFixture::writeFile(programBinaryPath, program));
    golden = TestFixture::readLines(QStringLiteral(VELKORA_SOURCE_DIR "/tests/golden/full-run-en.txt"));
    QVERIFY(!golden.isEmpty());
}

void tst_ReadAhead::cleanup()
{
    board.reset();
}

QString tst_ReadAhead::startBoard(const QStringList &arguments)
{
    board.reset(new BoardProcess(QStringLiteral(VELKORA_BOARD_EXE), QStringList {QStringLiteral("--once")} + arguments));
    if (!board->start())
        return QString();
    return board->ptyPath();
}

ProgrammerProcess::Result tst_ReadAhead::runProgrammer(int readAhead, const QStringList &arguments)
{
    // Each window has its own configuration folder, as the user's and the system's would be.
    const QString folder = dir.filePath(QStringLiteral("config-%1").arg(readAhead));
    QDir().mkpath(folder + QStringLiteral("/velkora"));
    TestFixture::writeFile(folder + QStringLiteral("/velkora/velkora-programmer.conf"),
                           QStringLiteral("[link]\nread_ahead=%1\n").arg(readAhead).toLatin1());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder);
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), folder);
    ProgrammerProcess programmer(QStringLiteral(VELKORA_PROGRAMMER_EXE));
    programmer.setEnvironment(environment);
    return programmer.run(arguments, RunTimeoutMs);
}

QStringList tst_ReadAhead::arguments(const QStringList &switches) const
{
    return QStringList {loaderPath, programPath, QStringLiteral("--port"), board->ptyPath(), QStringLiteral("--speed"),
                        QStringLiteral("8"), QStringLiteral("--english")}
        + switches;
}

qint64 tst_ReadAhead::lostBytes() const
{
    return qint64(board->report().value(QStringLiteral("lostBytes")).toDouble(-1));
}

void tst_ReadAhead::runsAsStopAndWait_data()
{
    QTest::addColumn<int>("readAhead");
    QTest::addColumn<QStringList>("boardArguments");
    for (int readAhead : {1, 4, 8, 16}) {
        QTest::newRow(qPrintable(QStringLiteral("read-ahead %1").arg(readAhead))) << readAhead << QStringList();
        // A USB adapter's turnaround on a paced line: replies come late and several at once.
        QTest::newRow(qPrintable(QStringLiteral("read-ahead %1, paced, 2000 us latency").arg(readAhead)))
                << readAhead << QStringList {QStringLiteral("--pace"), QStringLiteral("--latency"), QStringLiteral("2000")};
    }
}

void tst_ReadAhead::runsAsStopAndWait()
{
    QFETCH(int, readAhead);
    QFETCH(QStringList, boardArguments);
    QVERIFY(!startBoard(boardArguments).isEmpty());
    const ProgrammerProcess::Result result = runProgrammer(readAhead, arguments(allSwitches()));
    QCOMPARE(result.errorLines(), golden);
    QCOMPARE(result.exitCode, 0);
    QVERIFY(board->waitForExit(30000));
    // Every read served exactly once, in the stop-and-wait order of commands.
    QCOMPARE(board->commandLog(), expectedCommands());
    QCOMPARE(lostBytes(), qint64(0));
    QCOMPARE(board->dump().left(ProgramSize), program);
    // Read-ahead that quietly fell back to one command at a time would pass all of the above.
    const int held = board->report().value(QStringLiteral("mostReadsHeld")).toInt();
    if (readAhead == 1)
        QCOMPARE(held, 1);
    else
        QVERIFY2(held > 1 && held <= readAhead, qPrintable(QString::number(held)));
}

void tst_ReadAhead::differenceReportedAsStopAndWait_data()
{
    QTest::addColumn<int>("offset");
    QTest::newRow("first byte") << 0;
    QTest::newRow("in the first window, eighth byte of a read") << 0x27;
    QTest::newRow("in the middle") << 0x123;
    QTest::newRow("last byte") << ProgramSize - 1;
}

void tst_ReadAhead::differenceReportedAsStopAndWait()
{
    QFETCH(int, offset);
    // Dirty flash: one byte other than the image's, found by a verification without a load.
    QByteArray flash = program;
    flash[offset] = char(flash.at(offset) ^ 0x0F);
    const QString flashPath = dir.filePath(QStringLiteral("dirty.bin"));
    QVERIFY(TestFixture::writeFile(flashPath, flash));

    QStringList transcripts[2];
    const int windows[2] = {1, 8};
    for (int i = 0; i < 2; ++i) {
        QVERIFY(!startBoard({QStringLiteral("--pace"), QStringLiteral("--flash"), flashPath}).isEmpty());
        const ProgrammerProcess::Result result = runProgrammer(windows[i], arguments({QStringLiteral("--verify_program")}));
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.elapsedMs < FailureBoundMs, qPrintable(QString::number(result.elapsedMs)));
        transcripts[i] = result.errorLines();
        QVERIFY(board->waitForExit(30000));
    }
    const QStringList lastLines {QStringLiteral("Error when checking the main program!"),
                                 differenceLine(offset, quint8(program.at(offset)), hexText(quint8(flash.at(offset))))};
    QCOMPARE(transcripts[0].mid(transcripts[0].size() - 2), lastLines);
    QCOMPARE(transcripts[1], transcripts[0]);
}

void tst_ReadAhead::lostCommandsFallBackToOneAtATime_data()
{
    QTest::addColumn<int>("flippedOffset"); // -1: flash as written
    QTest::newRow("no difference") << -1;
    // Eight reads are sent at once and the second reply is the last: the difference comes before the loss
    // is noticed, or after it, when one command at a time has taken over.
    QTest::newRow("difference in a reply before the loss") << 0x0B;
    QTest::newRow("difference read one at a time") << 0x123;
}

void tst_ReadAhead::lostCommandsFallBackToOneAtATime()
{
    QFETCH(int, flippedOffset);
    // A loader whose receiver holds one byte while it answers: of eight reads in flight, six are lost.
    QStringList boardArguments {QStringLiteral("--pace"), QStringLiteral("--rx-fifo"), QStringLiteral("1")};
    if (flippedOffset >= 0)
        boardArguments << QStringLiteral("--fault") << QStringLiteral("bad-flash-byte:%1").arg(flippedOffset);
    QVERIFY(!startBoard(boardArguments).isEmpty());
    const ProgrammerProcess::Result result = runProgrammer(8, arguments(allSwitches()));
    const QStringList lines = result.errorLines();
    QVERIFY(board->waitForExit(30000));
    QVERIFY2(lostBytes() > 0, board->standardError().constData());
    QVERIFY2(result.elapsedMs < FailureBoundMs, qPrintable(QString::number(result.elapsedMs)));

    if (flippedOffset < 0) {
        QCOMPARE(lines, golden);
        QCOMPARE(result.exitCode, 0);
        // The loader was told where to stand, at the first read without a reply, and the reads lost
        // were sent again one at a time from there: each read served once.
        QStringList log = board->commandLog();
        const int firstRead = log.indexOf(QStringLiteral("V"));
        const int readdress = log.indexOf(QStringLiteral("A"), firstRead);
        QVERIFY2(firstRead > 0 && readdress > firstRead, qPrintable(log.join(QLatin1Char(' '))));
        log.removeAt(readdress);
        QCOMPARE(log, expectedCommands());
        QCOMPARE(board->dump().left(ProgramSize), program);
        return;
    }
    QCOMPARE(result.exitCode, 1);
    const quint8 written = quint8(program.at(flippedOffset));
    const QStringList lastLines {QStringLiteral("Error when checking the main program!"),
                                 differenceLine(flippedOffset, written, hexText(quint8(written ^ 0xFF)))};
    QCOMPARE(lines.mid(lines.size() - 2), lastLines);
    // Everything before it is the good run's transcript.
    QCOMPARE(lines.mid(0, lines.size() - 2), golden.mid(0, lines.size() - 2));
}

void tst_ReadAhead::silentLoaderFailsWithinBound()
{
    // The loader answers nine reads and then nothing: the window's wait ends empty, one read at a
    // time follows from the tenth, and its missing reply fails the step.
    const int firstRead = expectedCommands().indexOf(QStringLiteral("V")) + 1; // 1-based, as the board counts
    QVERIFY(!startBoard({QStringLiteral("--fault"), QStringLiteral("silent-from:%1").arg(firstRead + 9)}).isEmpty());
    const ProgrammerProcess::Result result = runProgrammer(8, arguments(allSwitches()));
    const QStringList lines = result.errorLines();
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    const int offset = 9 * 8;
    QCOMPARE(lines.mid(lines.size() - 2),
             (QStringList {QStringLiteral("Error when checking the main program!"),
                           differenceLine(offset, quint8(program.at(offset)), QStringLiteral("nothing"))}));
    QVERIFY2(result.elapsedMs < FailureBoundMs, qPrintable(QString::number(result.elapsedMs)));
    QVERIFY(board->waitForExit(30000));
}

void tst_ReadAhead::unaskedBytes_data()
{
    QTest::addColumn<QStringList>("boardArguments");
    QTest::addColumn<int>("differenceOffset"); // -1: the flash as written
    // Three bytes 0xA5 after the reply to the 50th read, in front of the 51st's: one command at a
    // time keeps the newest 8 bytes and drops them; read-ahead sees every later reply shifted and
    // reads again.
    QTest::newRow("noise") << QStringList() << -1;
    QTest::newRow("noise, paced, 2000 us latency")
        << QStringList {QStringLiteral("--pace"), QStringLiteral("--latency"), QStringLiteral("2000")} << -1;
    QTest::newRow("noise, then a real difference") << QStringList() << 100 * 8 + 3;
    QTest::newRow("noise, then a real difference in the next read") << QStringList() << 50 * 8;
}

void tst_ReadAhead::unaskedBytes()
{
    QFETCH(QStringList, boardArguments);
    QFETCH(int, differenceOffset);
    const int noisyCommand = expectedCommands().indexOf(QStringLiteral("V")) + 50; // 1-based: the 50th read
    boardArguments << QStringLiteral("--fault") << QStringLiteral("noise:%1:3").arg(noisyCommand);
    if (differenceOffset >= 0)
        boardArguments << QStringLiteral("--fault") << QStringLiteral("bad-flash-byte:%1").arg(differenceOffset);

    QStringList transcripts[2];
    const int windows[2] = {1, 8};
    for (int i = 0; i < 2; ++i) {
        QVERIFY(!startBoard(boardArguments).isEmpty());
        const ProgrammerProcess::Result result = runProgrammer(windows[i], arguments(allSwitches()));
        QVERIFY(result.finished);
        transcripts[i] = result.errorLines();
        QVERIFY(board->waitForExit(30000));
        QVERIFY2(board->standardError().contains("noise: 3 unasked byte(s)"), board->standardError().constData());
        QVERIFY2(result.exitCode == (differenceOffset < 0 ? 0 : 1),
                 qPrintable(QStringLiteral("read-ahead %1: %2\n%3")
                                .arg(windows[i])
                                .arg(transcripts[i].mid(transcripts[i].size() - 3).join(QLatin1Char('\n')),
                                     QString::fromUtf8(board->standardError()))));
    }
    if (differenceOffset < 0) {
        QCOMPARE(transcripts[0], golden);
    } else {
        const quint8 written = quint8(program.at(differenceOffset));
        const QStringList lastLines {QStringLiteral("Error when checking the main program!"),
                                     differenceLine(differenceOffset, written, hexText(quint8(written ^ 0xFF)))};
        QCOMPARE(transcripts[0].mid(transcripts[0].size() - 2), lastLines);
    }
    QCOMPARE(transcripts[1], transcripts[0]);
}

void tst_ReadAhead::fullFlashTranscript_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<int>("readAhead");
    for (bool english : {true, false}) {
        for (int readAhead : {1, 8})
            QTest::addRow("%s, read-ahead %d", english ? "english" : "russian", readAhead) << english << readAhead;
    }
}

void tst_ReadAhead::fullFlashTranscript()
{
    QFETCH(bool, english);
    QFETCH(int, readAhead);
    // The whole flash: 512 blocks, 16384 reads. Each tenth is printed once, from 10 % on, and never 0 %.
    const int size = 0x20000;
    const QByteArray fullProgram = TestFixture::pattern(size, 11);
    const QString fullPath = dir.filePath(QStringLiteral("full.hex"));
    QVERIFY(IntelHexWriter::writeImage(fullPath, 0x08000000, fullProgram));
    QVERIFY(!startBoard({}).isEmpty());
    QStringList runArguments {loaderPath, fullPath, QStringLiteral("--port"), board->ptyPath(), QStringLiteral("--speed"),
                              QStringLiteral("8")};
    if (english)
        runArguments << QStringLiteral("--english");
    const ProgrammerProcess::Result result = runProgrammer(readAhead, runArguments + allSwitches());
    const QStringList expected = TestFixture::readLines(QStringLiteral(VELKORA_SOURCE_DIR "/tests/golden/")
                                                        + (english ? QStringLiteral("full-flash-run-en.txt")
                                                                   : QStringLiteral("full-flash-run-ru.txt")));
    QVERIFY(expected.size() > golden.size());
    QCOMPARE(result.errorLines(), expected);
    QCOMPARE(result.exitCode, 0);
    QVERIFY(board->waitForExit(30000));
    QCOMPARE(board->commandLog().count(QStringLiteral("V")), size / 8);
    QCOMPARE(board->dump(), fullProgram);
    const int held = board->report().value(QStringLiteral("mostReadsHeld")).toInt();
    QVERIFY2(readAhead == 1 ? held == 1 : held > 1, qPrintable(QString::number(held)));
}

void tst_ReadAhead::unacknowledgedReaddressFails_data()
{
    QTest::addColumn<QStringList>("boardArguments");
    const int noisyCommand = expectedCommands().indexOf(QStringLiteral("V")) + 50; // 1-based: the 50th read
    QTest::newRow("after unasked bytes") << QStringList {QStringLiteral("--fault"), QStringLiteral("noise:%1:3").arg(noisyCommand)};
    QTest::newRow("after lost commands") << QStringList {QStringLiteral("--pace"), QStringLiteral("--rx-fifo"), QStringLiteral("1")};
}

void tst_ReadAhead::unacknowledgedReaddressFails()
{
    QFETCH(QStringList, boardArguments);
    // Address commands: the load's, the verification's, then the one that follows the disturbance,
    // answered wrongly by a loader that stays where it stood. Reading on from there would shift every
    // later reply against the image.
    boardArguments << QStringLiteral("--fault") << QStringLiteral("spoiled-address-ack:3");
    QVERIFY(!startBoard(boardArguments).isEmpty());
    const ProgrammerProcess::Result result = runProgrammer(8, arguments(allSwitches()));
    const QStringList lines = result.errorLines();
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.elapsedMs < FailureBoundMs, qPrintable(QString::number(result.elapsedMs)));
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.last(), QStringLiteral("Error when checking the main program!"));
    // Everything before it is the good run's transcript: no difference line, no line after the error.
    QCOMPARE(lines.mid(0, lines.size() - 1), golden.mid(0, lines.size() - 1));
    QVERIFY(lines.size() - 1 > golden.indexOf(QStringLiteral("Started verifying the main program.")));
    QVERIFY(board->waitForExit(30000));
    // The programmer read nothing more once the address was refused.
    const QStringList log = board->commandLog();
    int third = -1;
    for (int i = 0; i < 3; ++i)
        third = log.indexOf(QStringLiteral("A"), third + 1);
    QVERIFY2(third > 0, qPrintable(log.join(QLatin1Char(' '))));
    QCOMPARE(log.mid(third + 1), QStringList());
}

QTEST_GUILESS_MAIN(tst_ReadAhead)
#include "tst_readahead.moc"
