// velkora-read end to end: the real executable against the real board, at read-ahead 1 and 8. The
// file holds exactly the flash (or the part asked for), or, when anything fails, the path keeps
// what it held; a wrong value never gets as far as the port.
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "hex/HexFlashParser.h"
#include "hex/IntelHexWriter.h"
#include "support/BoardProcess.h"
#include "support/ProgrammerProcess.h"
#include "support/TestFixture.h"

namespace {

const int LoaderSize = 64;
// 128 KiB, which at 8 bytes a read makes 16384 reads for the whole window.
const int FlashSize = 0x20000;
// Smaller than the flash on purpose: the 28 KiB left erased show whether the reader cuts them off
// the file.
const int ProgramSize = 100 * 1024;
const int RunTimeoutMs = 180000;
// The first read is command 8: sync, B, CR, L, R, I, A, then the reads.
const int FirstRead = 8;
// Only for runs that must fail before the port is looked for; an attempt to open it would add a
// line to the output.
const QString NoPort = QStringLiteral("/nonexistent/velkora-read-test-port");

// The lines of a successful read: the start, ten steps of progress from 10 to 100, and the end,
// twelve in all. The number of bytes is what went into the file, which can be less than what was
// read from the board.
QStringList readingLines(const QString &path, int bytes)
{
    QStringList lines {QStringLiteral("Started reading the flash.")};
    for (int percent = 10; percent <= 100; percent += 10)
        lines << QStringLiteral("Progress:  %1 %.").arg(percent);
    lines << QStringLiteral("Finished reading the flash: %1 bytes written to \"%2\".").arg(bytes).arg(path);
    return lines;
}

// A file that cannot be opened gives the same empty array as an empty one, so compare the result
// with contents that are not empty, as the tests here do.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The loader and flash images are made once and shared by the tests, while each row starts a board
// process of its own. A row runs the reader against it, then compares the reader's lines, the file
// and, where it matters, the board's log of commands.
class tst_FlashReadRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void roundTrip_data();
    void roundTrip();
    void erasedBoard_data();
    void erasedBoard();
    void part_data();
    void part();
    void wrongValuesNeverOpenThePort_data();
    void wrongValuesNeverOpenThePort();
    void failureKeepsTheOldFile_data();
    void failureKeepsTheOldFile();
    void lostCommandsReadOnce();
    void unaskedBytes_data();
    void unaskedBytes();
    void unacknowledgedReaddressFails_data();
    void unacknowledgedReaddressFails();

private:
    bool startBoard(const QStringList &arguments);
    ProgrammerProcess::Result runRead(int readAhead, const QStringList &arguments);
    QStringList stepLines() const;
    int mostReadsHeld() const;

    // Lives as long as the test object, so outputs written here outlast their row. Tests that list
    // a folder's contents use a separate QTemporaryDir.
    QTemporaryDir dir;
    QString loaderPath;
    QString flashPath;
    // The same bytes as the file at flashPath, kept in memory to compare parts of it with what was
    // read.
    QByteArray flash;
    QStringList golden;
    // The current row's board, owned here; startBoard() replaces it and cleanup() drops it.
    QScopedPointer<BoardProcess> board;
};

void tst_FlashReadRun::initTestCase()
{
    QVERIFY(dir.isValid());
    loaderPath = dir.filePath(QStringLiteral("loader.hex"));
    QVERIFY(IntelHexWriter::writeImage(loaderPath, 0x20000000, TestFixture::pattern(LoaderSize, 5)));
    flash = TestFixture::pattern(FlashSize, 9);
    flashPath = dir.filePath(QStringLiteral("flash.bin"));
    QVERIFY(TestFixture::writeFile(flashPath, flash));
    golden = TestFixture::readLines(QStringLiteral(VELKORA_SOURCE_DIR "/tests/golden/full-run-en.txt"));
    // stepLines() takes lines up to index 11; a shorter file would silently give it fewer lines to
    // expect.
    QVERIFY(golden.size() > 12);
}

// Qt Test calls this after each row, also when a check made the row return early, so no board is
// carried over into the next one.
void tst_FlashReadRun::cleanup()
{
    board.reset();
}

// Call it before building the reader's arguments, since they need ptyPath() of the board started
// here. The result has to be checked: false means there is no board to talk to.
bool tst_FlashReadRun::startBoard(const QStringList &arguments)
{
    board.reset(new BoardProcess(QStringLiteral(VELKORA_BOARD_EXE), arguments));
    return board->start();
}

// Read-ahead is handed over in a settings file and not as a switch. For 8 it writes "read_ahead=8"
// below config-8 and points the reader's environment there. A folder for each value keeps the
// settings of 1 and 8 apart.
ProgrammerProcess::Result tst_FlashReadRun::runRead(int readAhead, const QStringList &arguments)
{
    const QString folder = dir.filePath(QStringLiteral("config-%1").arg(readAhead));
    QDir().mkpath(folder + QStringLiteral("/velkora"));
    TestFixture::writeFile(folder + QStringLiteral("/velkora/velkora-programmer.conf"),
                           QStringLiteral("[link]\nread_ahead=%1\n").arg(readAhead).toLatin1());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both variables are replaced, so neither the user's nor the machine's own settings can change
    // the read-ahead under test.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder);
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), folder);
    ProgrammerProcess reader(QStringLiteral(VELKORA_READ_EXE));
    reader.setEnvironment(environment);
    return reader.run(arguments, RunTimeoutMs);
}

// The programmer's own lines up to the loader's identification, at --speed 8, without the loader's check.
QStringList tst_FlashReadRun::stepLines() const
{
    return golden.mid(0, 6) + golden.mid(8, 4);
}

// A key absent from the report reads as 0, which fails both the check for exactly 1 and the one
// for more than 1.
int tst_FlashReadRun::mostReadsHeld() const
{
    return board->report().value(QStringLiteral("mostReadsHeld")).toInt();
}

void tst_FlashReadRun::roundTrip_data()
{
    QTest::addColumn<int>("readAhead");
    QTest::addColumn<QString>("format");
    // Two values of read-ahead by two formats give four rows, and each programs its own board
    // anew.
    for (int readAhead : {1, 8}) {
        for (const char *format : {"hex", "bin"})
            QTest::addRow("read-ahead %d, %s", readAhead, format) << readAhead << QString::fromLatin1(format);
    }
}

void tst_FlashReadRun::roundTrip()
{
    QFETCH(int, readAhead);
    QFETCH(QString, format);
    // Programmed by the programmer; the board stays up when it closes the port, its flash kept.
    const QByteArray program = TestFixture::pattern(ProgramSize, readAhead * 10 + format.size());
    const QString programPath = dir.filePath(QStringLiteral("program.hex"));
    QVERIFY(IntelHexWriter::writeImage(programPath, 0x08000000, program));
    // Started without --once, because two programs connect in turn: the programmer, then the
    // reader. The board therefore has to be stopped explicitly further down.
    QVERIFY(startBoard({}));
    ProgrammerProcess programmer(QStringLiteral(VELKORA_PROGRAMMER_EXE));
    const ProgrammerProcess::Result programmed = programmer.run(
        {QStringLiteral("--english"), QStringLiteral("--erase"), QStringLiteral("--load"), QStringLiteral("--speed"),
         QStringLiteral("8"), QStringLiteral("--port"), board->ptyPath(), loaderPath, programPath},
        RunTimeoutMs);
    // Checked before the read starts, so a failed programming run is not mistaken for a reading
    // error.
    QCOMPARE(programmed.exitCode, 0);

    const QString output = dir.filePath(QStringLiteral("read.") + format);
    // Takes away what an earlier run left, so the contents compared below can only come from this
    // one.
    QFile::remove(output);
    const ProgrammerProcess::Result result =
        runRead(readAhead, {QStringLiteral("--english"), QStringLiteral("--speed"), QStringLiteral("8"),
                            QStringLiteral("--port"), board->ptyPath(), QStringLiteral("--format"), format,
                            loaderPath, output});
    QVERIFY(result.finished);
    // ProgramSize and not FlashSize is expected: without --all the erased end is not written, so
    // 102400 of the 131072 bytes read are reported. The lines are compared before the exit code
    // because a mismatch in them says more about what went wrong.
    QCOMPARE(result.errorLines(), stepLines() + readingLines(output, ProgramSize));
    QCOMPARE(result.exitCode, 0);
    // The report and the command log are read after this, when the board can add nothing more to
    // them.
    QVERIFY(board->stop());

    if (format == QLatin1String("bin")) {
        QCOMPARE(fileBytes(output), program);
    } else {
        HexFlashParser image;
        image.setFileName(output);
        QVERIFY(image.readFile());
        // A buffer padded with 0xFF would look the same whether or not the erased end had been
        // written; the used length tells the two apart.
        QCOMPARE(image.usedLength(), ProgramSize);
        QCOMPARE(image.imageBuffer().left(ProgramSize), program);
        ProgrammerProcess hexinfo(QStringLiteral(VELKORA_HEXINFO_EXE));
        QCOMPARE(hexinfo.run({output}).exitCode, 0);
    }
    // Read-ahead that quietly fell back to one command at a time would pass all of the above.
    if (readAhead == 1)
        QCOMPARE(mostReadsHeld(), 1);
    else
        QVERIFY2(mostReadsHeld() > 1 && mostReadsHeld() <= readAhead, qPrintable(QString::number(mostReadsHeld())));
    // The whole window read, each read once.
    QCOMPARE(board->commandLog().count(QStringLiteral("V")), FlashSize / 8);
}

void tst_FlashReadRun::erasedBoard_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("bytes");
    // Everything is 0xFF, so nothing is left once the erased end is cut off, and the run still
    // succeeds with 0 bytes.
    QTest::newRow("hex: the end record alone") << QStringList() << QByteArray(":00000001FF\n") << 0;
    QTest::newRow("bin, all: 128 KiB of 0xFF") << QStringList {QStringLiteral("--all"), QStringLiteral("--format"), QStringLiteral("bin")}
                                              << QByteArray(FlashSize, char(0xFF)) << FlashSize;
    // The expected text comes from the project's own hex writer, so this row checks that the whole
    // window was passed to it, not the format of the records.
    QTest::newRow("hex, all") << QStringList {QStringLiteral("--all")}
                              << IntelHexWriter::image(0x08000000, QByteArray(FlashSize, char(0xFF))) << FlashSize;
}

void tst_FlashReadRun::erasedBoard()
{
    QFETCH(QStringList, switches);
    QFETCH(QByteArray, file);
    QFETCH(int, bytes);
    // No flash image is given, so the board's flash is expected to read as 0xFF throughout.
    QVERIFY(startBoard({QStringLiteral("--once")}));
    const QString output = dir.filePath(QStringLiteral("erased"));
    QFile::remove(output);
    const ProgrammerProcess::Result result = runRead(
        8, switches + QStringList {QStringLiteral("--english"), QStringLiteral("--port"), board->ptyPath(), loaderPath, output});
    QCOMPARE(result.exitCode, 0);
    // This run sets no --speed, while stepLines() describes one at speed 8, so the last line alone
    // is compared.
    QCOMPARE(result.errorLines().last(),
             QStringLiteral("Finished reading the flash: %1 bytes written to \"%2\".").arg(bytes).arg(output));
    QCOMPARE(fileBytes(output), file);
}

void tst_FlashReadRun::part_data()
{
    // The offset and length columns repeat in numbers what the switches ask for, counted from
    // 0x08000000. Keep the two in step when adding a row.
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("format");
    QTest::newRow("4 KiB from 0x08001000, bin") << QStringList {"--start", "0x08001000", "--length", "4096"} << 0x1000 << 4096
                                               << "bin";
    QTest::newRow("4 KiB from 0x08001000, hex") << QStringList {"--start", "0x08001000", "--length", "4096"} << 0x1000 << 4096
                                               << "hex";
    // Bytes 0x1fff8 to 0x1fffc, three short of the end. Five bytes still cost a full read of 8,
    // and the extra three must not reach the file.
    QTest::newRow("the last 5 bytes but 3") << QStringList {"--start", "0x0801fff8", "--length", "5"} << 0x1fff8 << 5 << "bin";
    // Without --length the part runs to the end of the window: 0x20000 - 0x1f000 = 0x1000 bytes.
    QTest::newRow("from a start to the end") << QStringList {"--start", "0x0801f000"} << 0x1f000 << 0x1000 << "bin";
}

void tst_FlashReadRun::part()
{
    QFETCH(QStringList, switches);
    QFETCH(int, offset);
    QFETCH(int, length);
    QFETCH(QString, format);
    QVERIFY(startBoard({QStringLiteral("--once"), QStringLiteral("--flash"), flashPath}));
    const QString output = dir.filePath(QStringLiteral("part.") + format);
    QFile::remove(output);
    const ProgrammerProcess::Result result =
        runRead(8, switches + QStringList {QStringLiteral("--english"), QStringLiteral("--format"), format,
                                           QStringLiteral("--port"), board->ptyPath(), loaderPath, output});
    QCOMPARE(result.exitCode, 0);
    // The board must be done before its log is read below; --once lets it exit by itself after the
    // session.
    QVERIFY(board->waitForExit(30000));
    if (format == QLatin1String("bin")) {
        QCOMPARE(fileBytes(output), flash.mid(offset, length));
    } else {
        HexFlashParser image;
        image.setFileName(output);
        QVERIFY(image.readFile());
        // The whole window is compared, with 0xFF outside the part, so data at a wrong address or
        // beyond the part fails as well as wrong bytes inside it.
        QByteArray expected(FlashSize, char(0xFF));
        expected.replace(offset, length, flash.mid(offset, length));
        QCOMPARE(image.imageBuffer(), expected);
    }
    // Exactly those reads, from the start given.
    const QStringList log = board->commandLog();
    // indexOf() gives -1 when there is no 'A', and 0 would mean that nothing came before it; both
    // fail the next check.
    const int address = log.indexOf(QStringLiteral("A"));
    QVERIFY(address > 0);
    // The division rounds up: 4096 bytes need 512 reads, 5 bytes need (5 + 7) / 8 = 1. Nothing
    // else may follow the 'A', neither a repeated read nor another address.
    QCOMPARE(log.mid(address + 1), QStringList(QVector<QString>((length + 7) / 8, QStringLiteral("V")).toList()));
}

void tst_FlashReadRun::wrongValuesNeverOpenThePort_data()
{
    QTest::addColumn<QStringList>("arguments"); // %1: the loader, %2: a folder of the test's own
    QTest::addColumn<QString>("line");
    // The loader's path and the row's folder are put in by the test itself, as the folder does not
    // exist yet when the table is built.
    const QString loader = QStringLiteral("%1");
    const QString output = QStringLiteral("%2/out.hex");
    // The upper limit in the message is the last multiple of 8 in the window: 0x8000000 + 0x20000
    // - 8 = 0x801fff8.
    QTest::newRow("start not a multiple of 8")
        << QStringList {"--english", "--start", "0x08000004", loader, output}
        << QStringLiteral("Wrong start address:  \"0x08000004\" (a multiple of 8 from 0x8000000 to 0x801fff8).");
    // From 0x0801fff8 there are exactly 8 bytes left, so 9 is the smallest length that is too
    // long.
    QTest::newRow("length past the window")
        << QStringList {"--english", "--start", "0x0801fff8", "--length", "9", loader, output}
        << QStringLiteral("Wrong length:  \"9\" (from 1 to 8 bytes from the start address).");
    QTest::newRow("missing loader") << QStringList {"--english", "%2/missing.hex", output}
                                    << QStringLiteral("An error occured while reading the bootloader:  \"%2/missing.hex\"");
    // Leaving out --english selects the Russian messages, which this row and the other Russian one
    // rely on.
    QTest::newRow("missing loader, in Russian")
        << QStringList {"%2/missing.hex", output} << QStringLiteral("Ошибка чтения файла загрузчика:  \"%2/missing.hex\"");
    QTest::newRow("output folder missing") << QStringList {"--english", loader, "%2/missing/out.hex"}
                                           << QStringLiteral("Cannot write the output file:  \"%2/missing/out.hex\"");
    QTest::newRow("output is a folder") << QStringList {"--english", loader, "%2"}
                                        << QStringLiteral("Cannot write the output file:  \"%2\"");
    QTest::newRow("output folder missing, in Russian")
        << QStringList {loader, "%2/missing/out.hex"}
        << QStringLiteral("Невозможно записать выходной файл:  \"%2/missing/out.hex\"");
    QTest::newRow("bad speed") << QStringList {"--english", "--speed", "3", loader, output}
                               << QStringLiteral("Wrong speed multiplier value:  3");
    // Both languages stand in one line here, even with --english given; the two literals join into
    // a single string.
    QTest::newRow("no output path") << QStringList {"--english", loader}
                                    << QStringLiteral("Need 2 arguments: bootloader and output file paths! "
                                                      "Необходимо указать пути до загрузчика и выходного файла!");
}

void tst_FlashReadRun::wrongValuesNeverOpenThePort()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, line);
    // A folder of the row's own, so that an empty listing at the end proves that no output and no
    // temporary file was created.
    QTemporaryDir folder;
    for (QString &argument : arguments)
        argument = argument.replace(QStringLiteral("%1"), loaderPath).replace(QStringLiteral("%2"), folder.path());
    // A port that is looked for would add its own line: not detected.
    const ProgrammerProcess::Result result = runRead(1, QStringList {QStringLiteral("--port"), NoPort} + arguments);
    // The list must hold this one line and no other, so a second message, such as one about the
    // port, fails the test.
    QCOMPARE(result.errorLines(), QStringList {QString(line).replace(QStringLiteral("%2"), folder.path())});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void tst_FlashReadRun::failureKeepsTheOldFile_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("readAhead");
    QTest::addColumn<bool>("oldFile");
    QTest::addColumn<QString>("address"); // empty: wherever the line went
    // The board answers 100 reads, then nothing: the 101st read's first byte is the one missing.
    const QString silent = QStringLiteral("silent-from:%1").arg(FirstRead + 100);
    // 100 reads of 8 bytes are 800, or 0x320, so the first missing byte is at 0x8000320.
    // Read-ahead 8 must name the same address, although later reads were already on their way.
    QTest::newRow("silent board, read-ahead 1, old file") << silent << 1 << true << QStringLiteral("0x8000320");
    QTest::newRow("silent board, read-ahead 8, no file") << silent << 8 << false << QStringLiteral("0x8000320");
    // Where the port disappears depends on how far the run has got, so these rows leave the
    // address empty and the test checks just the beginning of the message.
    QTest::newRow("port gone, read-ahead 1, no file") << QStringLiteral("port-gone:3000") << 1 << false << QString();
    QTest::newRow("port gone, read-ahead 8, old file") << QStringLiteral("port-gone:3000") << 8 << true << QString();
}

void tst_FlashReadRun::failureKeepsTheOldFile()
{
    QFETCH(QString, fault);
    QFETCH(int, readAhead);
    QFETCH(bool, oldFile);
    QFETCH(QString, address);
    QTemporaryDir folder;
    const QString output = folder.filePath(QStringLiteral("backup.hex"));
    const QByteArray old("the backup of another board\n");
    // Rows without an old file check the other half of the promise: a failed run must not leave a
    // new file at the path.
    if (oldFile)
        QVERIFY(TestFixture::writeFile(output, old));
    QVERIFY(startBoard({QStringLiteral("--once"), QStringLiteral("--flash"), flashPath, QStringLiteral("--fault"), fault}));
    const ProgrammerProcess::Result result = runRead(
        readAhead, {QStringLiteral("--english"), QStringLiteral("--speed"), QStringLiteral("8"), QStringLiteral("--port"),
                    board->ptyPath(), loaderPath, output});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    const QStringList lines = result.errorLines();
    const QString prefix = QStringLiteral("Error when reading the flash at the address  \"0x");
    // Should this fail, all the reader's lines are shown, since the last one alone seldom explains
    // the failure.
    QVERIFY2(lines.last().startsWith(prefix), qPrintable(lines.join(QLatin1Char('\n'))));
    if (!address.isEmpty())
        QCOMPARE(lines.last(), QStringLiteral("Error when reading the flash at the address  \"%1\" !").arg(address));
    // Ten step lines and the start line must come first, which shows that the run got as far as
    // reading and did not fail earlier. The progress lines after them are not checked.
    QCOMPARE(lines.mid(0, stepLines().size() + 1), stepLines() + QStringList {QStringLiteral("Started reading the flash.")});
    // The old file as it was, or none; no temporary file stays behind.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             oldFile ? QStringList {QStringLiteral("backup.hex")} : QStringList());
    if (oldFile)
        QCOMPARE(fileBytes(output), old);
}

void tst_FlashReadRun::lostCommandsReadOnce()
{
    // A loader whose receiver holds one byte while it answers: of eight reads in flight, six are lost.
    QVERIFY(startBoard({QStringLiteral("--once"), QStringLiteral("--pace"), QStringLiteral("--rx-fifo"), QStringLiteral("1"),
                        QStringLiteral("--flash"), flashPath}));
    // 16 KiB makes 2048 reads, plenty for commands to be lost while several are in flight.
    const int length = 16 * 1024;
    const QString output = dir.filePath(QStringLiteral("lost.bin"));
    const ProgrammerProcess::Result result =
        runRead(8, {QStringLiteral("--english"), QStringLiteral("--speed"), QStringLiteral("8"), QStringLiteral("--length"),
                    QString::number(length), QStringLiteral("--format"), QStringLiteral("bin"), QStringLiteral("--port"),
                    board->ptyPath(), loaderPath, output});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(board->waitForExit(30000));
    // Without a loss the rest would pass and prove nothing, so the board has to confirm that bytes
    // were dropped.
    QVERIFY(board->report().value(QStringLiteral("lostBytes")).toInt() > 0);
    QCOMPARE(fileBytes(output), flash.left(length));
    // The loader was told where to stand with a second 'A', and each read was served once.
    QStringList log = board->commandLog();
    // The search for the second 'A' starts at the first read, which skips the one sent before
    // reading began.
    const int firstRead = log.indexOf(QStringLiteral("V"));
    const int readdress = log.indexOf(QStringLiteral("A"), firstRead);
    QVERIFY2(firstRead > 0 && readdress > firstRead, qPrintable(log.join(QLatin1Char(' '))));
    // Removed from this copy of the log so that the rest can be compared as one run: exactly 2048
    // reads and nothing else. A further 'A' or a read served twice would break the match.
    log.removeAt(readdress);
    QCOMPARE(log.mid(firstRead), QStringList(QVector<QString>(length / 8, QStringLiteral("V")).toList()));
}

void tst_FlashReadRun::unaskedBytes_data()
{
    QTest::addColumn<QStringList>("boardArguments");
    // The same disturbance with two timings, because pacing and latency change how many replies
    // are under way when the extra bytes arrive.
    QTest::newRow("unpaced") << QStringList();
    QTest::newRow("paced, 2000 us latency") << QStringList {QStringLiteral("--pace"), QStringLiteral("--latency"), QStringLiteral("2000")};
}

void tst_FlashReadRun::unaskedBytes()
{
    QFETCH(QStringList, boardArguments);
    // Three bytes 0xA5 after the 100th read's reply: every later reply in flight comes shifted, which
    // only the chunk's count shows; the chunk is read again.
    QVERIFY(startBoard(boardArguments + QStringList {QStringLiteral("--once"), QStringLiteral("--flash"), flashPath,
                                                     QStringLiteral("--fault"), QStringLiteral("noise:%1:3").arg(FirstRead + 99)}));
    const int length = 16 * 1024;
    const QString output = dir.filePath(QStringLiteral("noise.bin"));
    const ProgrammerProcess::Result result =
        runRead(8, {QStringLiteral("--english"), QStringLiteral("--speed"), QStringLiteral("8"), QStringLiteral("--length"),
                    QString::number(length), QStringLiteral("--format"), QStringLiteral("bin"), QStringLiteral("--port"),
                    board->ptyPath(), loaderPath, output});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(board->waitForExit(30000));
    // Confirms that the board really sent the three bytes; otherwise a clean read would pass here
    // without testing the recovery.
    QVERIFY2(board->standardError().contains("noise: 3 unasked byte(s)"), board->standardError().constData());
    // The number of reads is not compared, as in the test for lost commands, because here a chunk
    // is asked for again and its reads are served twice.
    QCOMPARE(fileBytes(output), flash.left(length));
}

void tst_FlashReadRun::unacknowledgedReaddressFails_data()
{
    QTest::addColumn<QStringList>("boardArguments");
    // For the first row the address is where the second chunk starts: 256 reads of 8 bytes are
    // 2048, or 0x800. The 300th read lies inside that chunk, so the error names the chunk's start
    // and not the place of the disturbance.
    QTest::addColumn<QString>("address"); // empty: wherever the first loss fell
    // Unasked bytes after the 300th read's reply: the second chunk (from read 256) is read again.
    QTest::newRow("after unasked bytes") << QStringList {QStringLiteral("--fault"), QStringLiteral("noise:%1:3").arg(FirstRead + 299)}
                                         << QStringLiteral("0x8000800");
    QTest::newRow("after lost commands") << QStringList {QStringLiteral("--pace"), QStringLiteral("--rx-fifo"), QStringLiteral("1")}
                                         << QString();
}

void tst_FlashReadRun::unacknowledgedReaddressFails()
{
    QFETCH(QStringList, boardArguments);
    QFETCH(QString, address);
    // The second address command, the one that follows the disturbance, is answered wrongly by a
    // loader that stays where it stood: whatever it sends from there on is not the flash asked for.
    QVERIFY(startBoard(boardArguments + QStringList {QStringLiteral("--once"), QStringLiteral("--flash"), flashPath,
                                                     QStringLiteral("--fault"), QStringLiteral("spoiled-address-ack:2")}));
    QTemporaryDir folder;
    const QString output = folder.filePath(QStringLiteral("read.bin"));
    const ProgrammerProcess::Result result =
        runRead(8, {QStringLiteral("--english"), QStringLiteral("--speed"), QStringLiteral("8"), QStringLiteral("--length"),
                    QString::number(16 * 1024), QStringLiteral("--format"), QStringLiteral("bin"), QStringLiteral("--port"),
                    board->ptyPath(), loaderPath, output});
    QVERIFY(result.finished);
    // Failing is the right outcome: the data could still be read, but nothing would show which
    // address it came from.
    QCOMPARE(result.exitCode, 1);
    const QStringList lines = result.errorLines();
    // Eleven lines, the ten steps and the start of reading, which the first address command must
    // have passed for them to appear.
    const QStringList before = stepLines() + QStringList {QStringLiteral("Started reading the flash.")};
    QCOMPARE(lines.mid(0, before.size()), before);
    // Between them progress alone: no line claims the read finished.
    for (const QString &line : lines.mid(before.size(), lines.size() - before.size() - 1))
        QVERIFY2(line.startsWith(QLatin1String("Progress: ")), qPrintable(line));
    const QString prefix = QStringLiteral("Error when reading the flash at the address  \"0x");
    QVERIFY2(lines.last().startsWith(prefix), qPrintable(lines.join(QLatin1Char('\n'))));
    if (!address.isEmpty())
        QCOMPARE(lines.last(), QStringLiteral("Error when reading the flash at the address  \"%1\" !").arg(address));
    // The failed run must leave the folder empty, although an earlier chunk may have been read
    // correctly.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(board->waitForExit(30000));
    // One 'A' before the first read and one after the disturbance; a third would mean that the
    // reader tried again after the wrong answer.
    QCOMPARE(board->commandLog().count(QStringLiteral("A")), 2);
    QCOMPARE(board->commandLog().last(), QStringLiteral("A")); // nothing read once the address was refused
}

QTEST_GUILESS_MAIN(tst_FlashReadRun)
#include "tst_flashreadrun.moc"
