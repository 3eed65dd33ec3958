// StationFiles: the loader and the program read once, and everything the station takes from them
// (the job's pins, the images, the record's digests) from those bytes, whatever the disk holds by
// the time it is used. Down to velkora-station against a virtual board, with the program replaced
// while the station waits for its record.

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <memory>

#include "hex/IntelHexWriter.h"
#include "programmer/ProgrammerOptionsEnum.h"
#include "programmer/RunInputs.h"
#include "programmer/RunListener.h"
#include "station/StationFiles.h"
#include "station/StationJob.h"
#include "station/StationSetup.h"
#include "support/BoardProcess.h"
#include "support/StationProcess.h"
#include "support/TestFixture.h"

namespace {

// The loader images are built at RamBase and the programs at FlashBase. FlashSize is the length of
// a whole flash image, so a 4096-byte program is compared with 126976 bytes of 0xFF after it,
// 131072 in all.
constexpr quint32 RamBase = 0x20000000;
constexpr quint32 FlashBase = 0x08000000;
constexpr int FlashSize = 0x20000;

// Empty for a file that can't be opened as well as for an empty one, so callers that need content
// check isEmpty().
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces path with bytes as an editor or a copy does: a new file renamed over the old one.
bool replaceFile(const QString &path, const QByteArray &bytes)
{
    // The new file lies beside the old one, so the rename stays within one file system and swaps
    // the name in one step: a reader sees the old bytes or the new ones, not a mixture.
    const QString next = path + QStringLiteral(".next");
    // The rename is tried only after a complete write. QFile::rename would refuse a target that
    // exists, while the C function replaces it.
    return TestFixture::writeFile(next, bytes) && ::rename(QFile::encodeName(next).constData(),
                                                           QFile::encodeName(path).constData()) == 0;
}

// Gives the Intel HEX text of data placed at base. The text goes through the scratch file, which
// each call overwrites, and comes back as bytes in memory; empty when the image can't be written.
QByteArray hexOf(quint32 base, const QByteArray &data, const QString &scratch)
{
    if (!IntelHexWriter::writeImage(scratch, base, data))
        return QByteArray();
    return fileBytes(scratch);
}

// Keeps what a failed step reports, one string per message: the step's number, the English text, a
// bar, then the text in the other language. Comparing two such lists therefore compares steps,
// order and both languages at once.
class Lines : public RunListener
{
public:
    void stepFailed(RunStep step, const RunError &error) override
    {
        for (const RunMessage &line : error.lines)
            lines << QString::number(int(step)) + QLatin1Char(' ') + line.text(true) + QLatin1Char('|') + line.text(false);
    }
    QStringList lines;
};

} // namespace

class tst_StationFiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void bytesAsTheFiles_data();
    void bytesAsTheFiles();
    void replacedAfterTheRead_data();
    void replacedAfterTheRead();
    void stationRecordsWhatItProgrammed();

private:
    // Holds just the scratch file; each test makes a folder of its own, so no replaced file is
    // left for the next test.
    QTemporaryDir dir;
    QByteArray loaderHex;
    QByteArray programHex;
    QByteArray otherHex;
    // Raw contents of the two programs, to compare with images and flash dumps. The members ending
    // in Hex are the same data as file text, and digests are taken from that text. All are set
    // once in initTestCase, which Qt Test runs before the data functions that use them.
    QByteArray program;
    QByteArray other;
};

void tst_StationFiles::initTestCase()
{
    QVERIFY(dir.isValid());
    const QString scratch = dir.filePath(QStringLiteral("scratch.hex"));
    program = TestFixture::pattern(4096, 7);
    // Must differ from program: with equal contents the digests and images would match after a
    // replacement too, and the tests would prove nothing.
    other = TestFixture::pattern(6000, 8);
    loaderHex = hexOf(RamBase, TestFixture::pattern(256, 1), scratch);
    programHex = hexOf(FlashBase, program, scratch);
    otherHex = hexOf(FlashBase, other, scratch);
    // hexOf reports its failures as empty arrays; caught here, they can't pass for empty files in
    // the tests.
    QVERIFY(!loaderHex.isEmpty() && !programHex.isEmpty() && !otherHex.isEmpty());
}

// The programmer's lines and images from bytes in memory are those it gives for the same files.
void tst_StationFiles::bytesAsTheFiles_data()
{
    QTest::addColumn<QByteArray>("loader");  // "-": no file
    QTest::addColumn<QByteArray>("program");
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("lineCount");
    // lineCount is the number of messages expected, at most one each for the loader, the program
    // and the speed. Speeds 0 and 8 are accepted in these rows, 3 and 32 are refused.
    QTest::newRow("good") << loaderHex << programHex << 8 << 0;
    QTest::newRow("loader in the flash window") << programHex << programHex << 8 << 1;
    // The loader is a lone end-of-file record, well formed but without data, so the loader and the
    // rate give one line each.
    QTest::newRow("empty loader, bad rate") << QByteArray(":00000001FF\n") << programHex << 3 << 2;
    // The record's bytes add up to 0x0E, so its checksum would have to be 0xF2; 0xF0 makes this
    // the only refusal of the row.
    QTest::newRow("bad checksum") << loaderHex << QByteArray(":0400000001020304F0\n") << 0 << 1;
    // The same record with the right checksum but no line end: accepted, with no message. The
    // append works on a copy, as programHex serves other rows and tests.
    QTest::newRow("unterminated last line") << loaderHex << QByteArray(programHex).append(":0400000001020304F2") << 0 << 0;
    QTest::newRow("no files") << QByteArray("-") << QByteArray("-") << 32 << 3;
}

// Takes the same settings down two routes, RunInputs reading by path and StationFiles reading once
// and building the inputs from its bytes, and expects the same verdict, messages and images from
// both.
void tst_StationFiles::bytesAsTheFiles()
{
    QFETCH(QByteArray, loader);
    // Hides the member of the same name: here it is the row's file text, or "-", not the raw
    // image.
    QFETCH(QByteArray, program);
    QFETCH(int, speed);
    QFETCH(int, lineCount);
    QTemporaryDir work;
    ProgrammerSettings settings;
    settings.bootloaderPath = work.filePath(QStringLiteral("loader.hex"));
    settings.programPath = work.filePath(QStringLiteral("program.hex"));
    settings.speedMultiplier = speed;
    // With "-" the path stays set but nothing is written there, which is the case of a missing
    // file.
    if (loader != "-")
        QVERIFY(TestFixture::writeFile(settings.bootloaderPath, loader));
    if (program != "-")
        QVERIFY(TestFixture::writeFile(settings.programPath, program));

    Lines fromFiles;
    RunInputs files;
    const bool filesValid = files.read(settings, fromFiles);
    const StationFiles read = StationFiles::read(settings);
    RunInputs bytes;
    QVector<RunMessage> errors;
    QCOMPARE(read.readInputs(settings, &bytes, &errors), filesValid);
    Lines fromBytes;
    // readInputs hands back messages without their step. This second pass over the same bytes
    // reports through a listener, so the steps can be compared too.
    RunInputs again;
    again.read(settings, read.bytes(), fromBytes);
    QCOMPARE(fromBytes.lines, fromFiles.lines);
    // The two routes could agree and both be wrong; the row's own count rules that out.
    QCOMPARE(fromFiles.lines.size(), lineCount);
    QCOMPARE(errors.size(), lineCount);
    QVERIFY(bytes.flashImage.imageBuffer() == files.flashImage.imageBuffer());
    QVERIFY(bytes.ramImage.imageBuffer() == files.ramImage.imageBuffer());
    QCOMPARE(bytes.flashImage.usedLength(), files.flashImage.usedLength());
    QCOMPARE(bytes.ramImage.usedLength(), files.ramImage.usedLength());
    QCOMPARE(bytes.flashImage.unterminatedLine(), files.flashImage.unterminatedLine());
    // Built from memory, the image still carries the path of its file.
    QCOMPARE(bytes.flashImage.fileName(), settings.programPath);

    // Each field's own line is the one of the whole check.
    RunInputs fields;
    // The list must follow the order of the whole check, loader, program, speed, since the
    // comparison below is by position. An empty message means no refusal, and "0 " is the step
    // number Lines puts before these messages.
    QStringList fieldLines;
    for (const RunMessage &line : {read.loaderRefusal(settings, &fields), read.programRefusal(settings, &fields),
                                   StationFiles::speedRefusal(settings)}) {
        if (!line.isEmpty())
            fieldLines << QStringLiteral("0 ") + line.text(true) + QLatin1Char('|') + line.text(false);
    }
    QCOMPARE(fieldLines, fromFiles.lines);
}

// The program replaced on the disk after the read: the pins, the images and the record's digest are
// the read bytes' all the same, so the record names the program the boards get.
void tst_StationFiles::replacedAfterTheRead_data()
{
    QTest::addColumn<bool>("pinned");      // a job pins the program's digest
    QTest::addColumn<bool>("pinReplaced"); // the job pins the replacement, which was not read
    QTest::newRow("no job") << false << false;
    QTest::newRow("job pinning what was read") << true << false;
    QTest::newRow("job pinning the replacement") << true << true;
}

void tst_StationFiles::replacedAfterTheRead()
{
    QFETCH(bool, pinned);
    QFETCH(bool, pinReplaced);
    QTemporaryDir work;
    StationSettings settings;
    settings.programmer.english = true;
    settings.programmer.bootloaderPath = work.filePath(QStringLiteral("loader.hex"));
    settings.programmer.programPath = work.filePath(QStringLiteral("program.hex"));
    settings.programmer.options = ProgrammerOptionsEnum::Erase | ProgrammerOptionsEnum::Load;
    settings.recordPath = work.filePath(QStringLiteral("record.jsonl"));
    QVERIFY(TestFixture::writeFile(settings.programmer.bootloaderPath, loaderHex));
    QVERIFY(TestFixture::writeFile(settings.programmer.programPath, programHex));
    if (pinned) {
        const QString job = work.filePath(QStringLiteral("product.velkora-job"));
        settings.job.name = QStringLiteral("Product");
        RunMessage refusal;
        // The jig's slots go with the job, in their order.
        for (const char *text : {"B2=/dev/serial/by-path/b", "A1=/dev/serial/by-path/a"}) {
            StationSlot slot;
            QVERIFY(StationSlot::parse(QString::fromLatin1(text), &slot, &refusal));
            settings.jigSlots << slot;
        }
        settings.onlySlots = true;
        QVERIFY(StationJob::write(job, settings, &refusal));
        // Writing a job pins the program that is on the disk at that moment. So the other program
        // is put there, the job is written again, and the first program is put back before the
        // read.
        if (pinReplaced) {
            QVERIFY(replaceFile(settings.programmer.programPath, otherHex));
            QVERIFY(StationJob::write(job, settings, &refusal));
            QVERIFY(replaceFile(settings.programmer.programPath, programHex));
        }
        // Cleared so that the slots and the flag checked below can only have come from the job
        // file.
        settings.jigSlots.clear();
        settings.onlySlots = false;
        QVERIFY(StationJob::read(job, &settings, &refusal));
        QCOMPARE(settings.jigSlots.size(), 2);
        QCOMPARE(settings.jigSlots.at(0).text(), QStringLiteral("B2=/dev/serial/by-path/b"));
        QCOMPARE(settings.jigSlots.at(1).text(), QStringLiteral("A1=/dev/serial/by-path/a"));
        QVERIFY(settings.onlySlots);
    }

    // The one read that counts: the setup below gets this object. In every row the disk holds
    // otherHex once the replacements after it are done.
    const StationFiles files = StationFiles::read(settings.programmer);
    QVERIFY(replaceFile(settings.programmer.programPath, pinReplaced ? programHex : otherHex));
    if (pinReplaced)
        QVERIFY(replaceFile(settings.programmer.programPath, otherHex));
    QCOMPARE(files.programSha256(), StationFiles::sha256(programHex));

    StationSetup setup;
    // The spy is connected before open() so that the answer can't be missed. wait() runs the event
    // loop and counts only a signal that arrives during the wait, so the answer has to come after
    // open() returns.
    QSignalSpy answered(&setup, &StationSetup::opened);
    setup.open(settings, files);
    QVERIFY(answered.wait(60000));
    const StationSetup::Outcome outcome = setup.outcome();
    if (pinReplaced) {
        // The disk now holds the pinned program, but what was read is not it: nothing is programmed.
        QVERIFY(StationFiles::read(settings.programmer).checkPins(settings.job).isEmpty());
        QCOMPARE(outcome, StationSetup::Outcome::Refused);
        const QString name = QDir::toNativeSeparators(settings.programmer.programPath);
        // The message shows the first 12 characters of each digest, what was read first and what
        // the job pins second. The four values go in with a single arg() call, so a percent sign
        // in a path isn't taken for a placeholder.
        QCOMPARE(setup.refusal().text(true),
                 QStringLiteral("The program %1 has SHA-256 %2, the job %3 expects %4.")
                     .arg(name, QString::fromLatin1(StationFiles::sha256(programHex).left(12)),
                          QDir::toNativeSeparators(settings.job.path),
                          QString::fromLatin1(StationFiles::sha256(otherHex).left(12))));
        return;
    }
    QCOMPARE(outcome, StationSetup::Outcome::Ready);
    QCOMPARE(setup.recordStation().programSha256, StationFiles::sha256(programHex));
    QCOMPARE(setup.recordStation().bootloaderSha256, StationFiles::sha256(loaderHex));
    QVERIFY(setup.inputs().flashImage.imageBuffer() == program + QByteArray(FlashSize - program.size(), char(0xFF)));
    if (pinned)
        QCOMPARE(setup.recordStation().programSha256, settings.job.programSha256);
}

// velkora-station with a job, its record held by another SQLite connection while the program is
// replaced: the board holds the pinned program, and the record names that program's digest.
void tst_StationFiles::stationRecordsWhatItProgrammed()
{
    QTemporaryDir work;
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QString loader = work.filePath(QStringLiteral("loader.hex"));
    const QString programFile = work.filePath(QStringLiteral("program.hex"));
    const QString database = work.filePath(QStringLiteral("runs.db"));
    QVERIFY(TestFixture::writeFile(loader, loaderHex));
    QVERIFY(TestFixture::writeFile(programFile, programHex));
    StationSettings settings;
    settings.programmer.bootloaderPath = loader;
    settings.programmer.programPath = programFile;
    settings.programmer.options = ProgrammerOptionsEnum::Erase | ProgrammerOptionsEnum::Load
        | ProgrammerOptionsEnum::VerifyProgram;
    settings.programmer.speedMultiplier = 8;
    settings.portPatterns = QStringList {ports};
    settings.recordPath = QStringLiteral("sqlite:") + database;
    settings.job.name = QStringLiteral("Product");
    const QString job = work.filePath(QStringLiteral("product.velkora-job"));
    RunMessage refusal;
    // Pins programHex, which is on the disk now. The station is later given only the job, so the
    // paths, options, port folder and record all reach it through this file.
    QVERIFY(StationJob::write(job, settings, &refusal));

    // Another connection holds the database: the station waits for it after reading its files.
    {
        // The connection and its query live in a block of their own: Qt requires them gone before
        // removeDatabase() is called for that name.
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        holder.setDatabaseName(database);
        QVERIFY(holder.open());
        QSqlQuery query(holder);
        // Keeps other connections out of the database until the ROLLBACK, which holds the station
        // at its record for as long as the test needs.
        QVERIFY(query.exec(QStringLiteral("BEGIN EXCLUSIVE")));

        std::unique_ptr<BoardProcess> board(new BoardProcess(
            QStringLiteral(VELKORA_BOARD_EXE),
            {QStringLiteral("--link"), QDir(ports).filePath(QStringLiteral("usb-Velkora_Board_F1-if00-port0")),
             QStringLiteral("--once")}));
        QVERIFY(board->start());
        StationProcess station({QStringLiteral("--english"), QStringLiteral("--once"), QStringLiteral("--job"), job});
        QVERIFY(station.start());
        // The record is opened after the files are read: once the station holds the database file,
        // the files are in its memory.
        const QString fds = QStringLiteral("/proc/%1/fd").arg(station.processId());
        // Looks through the links in the process's /proc folder for one that leads to the
        // database. The paths are compared as text. A station that has ended has no such folder,
        // so this stays false and the wait runs out.
        const auto holdsDatabase = [&fds, &database]() {
            for (const QFileInfo &fd : QDir(fds).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
                if (fd.symLinkTarget() == database)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(holdsDatabase(), 60000);
        // The order matters: replaced before the station has read its files, the program would
        // fail the job's pin; replaced after the ROLLBACK, it might already be on the board, and
        // the test would show nothing.
        QVERIFY(replaceFile(programFile, otherHex));
        QVERIFY(query.exec(QStringLiteral("ROLLBACK")));
        holder.close();

        QVERIFY(station.waitForExit());
        QCOMPARE(station.exitStatus(), QProcess::NormalExit);
        QCOMPARE(station.exitCode(), 0);
        QVERIFY(board->waitForExit(60000));
        // The dump is taken once the board's process has ended, and covers the whole flash: the
        // program, then 0xFF to the end.
        QVERIFY(board->dump() == program + QByteArray(FlashSize - program.size(), char(0xFF)));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));

    {
        QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
        reader.setDatabaseName(database);
        QVERIFY(reader.open());
        QSqlQuery query(reader);
        // Expects exactly one row: the first next() finds the run, the second must find nothing,
        // so a repeated or additional run fails the test.
        QVERIFY(query.exec(QStringLiteral("SELECT program_sha256, result FROM runs")));
        QVERIFY(query.next());
        QCOMPARE(query.value(1).toString(), QStringLiteral("passed"));
        QCOMPARE(query.value(0).toString(), QString::fromLatin1(StationFiles::sha256(programHex)));
        QVERIFY(!query.next());
        reader.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reader"));
}

// Needs no display, but still gives the tests a QCoreApplication, whose event loop the signal and
// process waits depend on.
QTEST_GUILESS_MAIN(tst_StationFiles)
#include "tst_stationfiles.moc"
