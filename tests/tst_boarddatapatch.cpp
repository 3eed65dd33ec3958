// A job's data fields in the boards' flash: velkora-station runs a job with one field of each kind
// (and each byte order) on two virtual boards, skipping erased blocks, and each board's flash is
// read back and taken apart by the test's own reckoning; the refusals before any board is touched;
// the CRC-32 against its check value.

#include <QtTest>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <memory>
#include <vector>

#include "hex/HexFlashParser.h"
#include "hex/IntelHexWriter.h"
#include "programmer/ProgrammerOptionsEnum.h"
#include "station/BoardDataPatch.h"
#include "station/StationJob.h"
#include "station/StationSettings.h"
#include "support/BoardProcess.h"
#include "support/StationProcess.h"
#include "support/TestFixture.h"

namespace {

// Runs one real station job in initTestCase and keeps each board's flash dump and record line in
// the class's members, which fieldInTheFlash and nothingElseWritten then only read. Those two
// compare the flash with values computed by bytesOf, tableCrc and Qt's SHA-256, not by the code
// under test. The refusal tests call BoardDataPatch::check, BoardDataField::fromJson or a second
// station run directly. They need no board, though two of them reuse the program file that
// initTestCase wrote. The addresses in the job text, in the data rows and in nothingElseWritten
// describe one layout and must change together.
constexpr quint32 FlashBase = 0x08000000;
constexpr int FlashSize = 0x20000;
constexpr int ProgramSize = 8 * 1024;
// The serial number sits directly behind the program, at 0x08002000, so a field that runs over the
// program's end also meets the number.
constexpr quint32 SerialAddress = FlashBase + ProgramSize;
constexpr quint32 FirstNumber = 1000;

// The job's fields, as an engineer writes them.
const char *const Fields = R"([
  {"name": "mac", "kind": "address", "address": "0x08003000", "size": 6, "order": "big",
   "first": "0x0012A3000010", "last": "0x0012A30000FF", "step": 2},
  {"name": "eui", "kind": "address", "address": "0x08003008", "size": 8, "order": "little",
   "first": "0x1122334455667700"},
  {"name": "made", "kind": "time", "address": "0x08003010", "size": 4},
  {"name": "made_be", "kind": "time", "address": "0x08003018", "size": 8, "order": "big"},
  {"name": "made_text", "kind": "time", "address": "0x08003020", "size": 24, "format": "yyyy-MM-ddTHH:mm:ssZ"},
  {"name": "crc", "kind": "crc32", "address": "0x08003100"},
  {"name": "crc_be", "kind": "crc32", "address": "0x08003104", "order": "big", "from": "0x08003000", "to": "0x08003040"},
  {"name": "digest", "kind": "sha256", "address": "0x08003108", "size": 8, "to": "0x08003108"}
])";

// The serial between "Board_" and "-if00" comes back as the port's serialNumber in the station's
// record, which is how initTestCase pairs a record line with its board.
QString boardName(const QString &serial)
{
    return QStringLiteral("usb-Velkora_Board_%1-if00-port0").arg(serial);
}

// Takes the value apart from its lowest byte up, then reverses for big-endian: 1000 in 4 bytes
// gives E8 03 00 00, or 00 00 03 E8 when big. The size must stay within 8, since a shift by 64
// bits or more is undefined; higher bytes of a value that does not fit are dropped.
QByteArray bytesOf(quint64 value, int size, bool big)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
    if (big)
        std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// The CRC-32 of IEEE 802.3, reckoned with its table as a firmware would.
quint32 tableCrc(const QByteArray &bytes)
{
    static quint32 table[256];
    // The table is filled on the first call. Entry 1 serves as the mark because it is nonzero once
    // filled, while entry 0 is zero even in a finished table.
    if (table[1] == 0) {
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
    }
    // Starting from all ones makes leading zero bytes count. With the final inversion an empty
    // input gives 0, the same result crcCheckValue expects of BoardDataPatch::crc32.
    quint32 crc = 0xFFFFFFFFu;
    for (const char b : bytes)
        crc = table[(crc ^ quint8(b)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Parses a JSON array through BoardDataField::fromJson, in the array's order. An entry that fails
// is logged and still appended, so the result is as long as the array; text that is not a JSON
// array gives an empty list.
QVector<BoardDataField> fields(const QByteArray &json)
{
    QVector<BoardDataField> result;
    for (const QJsonValue &entry : QJsonDocument::fromJson(json).array()) {
        BoardDataField field;
        RunMessage what;
        if (!BoardDataField::fromJson(entry.toObject(), &field, &what))
            qWarning() << what.text(true);
        result << field;
    }
    return result;
}

} // namespace

// Qt Test runs initTestCase before the other slots and skips them if it fails, so they can count
// on the files and the two dumps being there. A slot ending in _data fills the rows for the slot
// of the same name.
class tst_BoardDataPatch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fieldInTheFlash_data();
    void fieldInTheFlash();
    void nothingElseWritten();
    void refusedAtStart_data();
    void refusedAtStart();
    void refusedByTheStation();
    void crcCheckValue();
    void fieldRefused_data();
    void fieldRefused();

private:
    // Holds the hex files, job, ports folder and record, and is deleted with the test object, so
    // the paths below are valid only while it lives.
    QTemporaryDir dir;
    QString loaderPath;
    QString programPath;
    QByteArray program;
    // These two times bracket the station run; a time field in the flash must fall between them.
    QDateTime before;
    QDateTime after;
    // Each board's flash and its run's record line, by the board's serial number.
    QMap<qint64, QByteArray> flash;
    // Both maps use the number the station gave the board, so one key finds the dump and the
    // record line that belong together.
    QMap<qint64, QJsonObject> record;
};

void tst_BoardDataPatch::initTestCase()
{
    QVERIFY(dir.isValid());
    loaderPath = dir.filePath(QStringLiteral("loader.hex"));
    programPath = dir.filePath(QStringLiteral("program.hex"));
    program = TestFixture::pattern(ProgramSize, 31);
    QVERIFY(IntelHexWriter::writeImage(loaderPath, 0x20000000, TestFixture::pattern(256, 2)));
    QVERIFY(IntelHexWriter::writeImage(programPath, FlashBase, program));

    const QString ports = dir.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QString recordPath = dir.filePath(QStringLiteral("record.jsonl"));
    StationSettings settings;
    settings.programmer.bootloaderPath = loaderPath;
    settings.programmer.programPath = programPath;
    settings.programmer.options = ProgrammerOptionsEnum::Erase | ProgrammerOptionsEnum::Load | ProgrammerOptionsEnum::VerifyProgram;
    settings.programmer.speedMultiplier = 8;
    // The station searches this folder, where the virtual boards below place their links, so it
    // finds only these two.
    settings.portPatterns << ports;
    settings.recordPath = recordPath;
    settings.serialNumbers = true;
    settings.serialAddress = SerialAddress;
    // Numbers are handed out from here, one per board, and address fields count their steps from
    // the same start.
    settings.serialFirst = FirstNumber;
    settings.skipErasedBlocks = true;
    settings.job.name = QStringLiteral("data fields");
    // The fields go through the job file written below and are read back by the station process,
    // so the run covers writing and loading them as well as patching.
    settings.dataFields = fields(Fields);
    QCOMPARE(settings.dataFields.size(), 8);
    const QString jobPath = dir.filePath(QStringLiteral("fields.velkora-job"));
    RunMessage refusal;
    QVERIFY2(StationJob::write(jobPath, settings, &refusal), qPrintable(refusal.text(true)));

    std::vector<std::unique_ptr<BoardProcess>> boards;
    for (const QString &name : {QStringLiteral("D1"), QStringLiteral("D2")}) {
        boards.emplace_back(new BoardProcess(QStringLiteral(VELKORA_BOARD_EXE),
                                             {QStringLiteral("--link"), QDir(ports).filePath(boardName(name)),
                                              QStringLiteral("--once")}));
        // The boards are started before the station, so that their ports can be found when it
        // looks for them.
        QVERIFY(boards.back()->start());
    }
    // The fields hold whole seconds, so a time taken at 12:00:00.7 is stored as 12:00:00, which is
    // earlier than the moment the run began. A second of slack on each side keeps that from
    // failing.
    before = QDateTime::currentDateTimeUtc().addSecs(-1);
    StationProcess station({QStringLiteral("--english"), QStringLiteral("--once"), QStringLiteral("--job"), jobPath},
                           dir.path());
    QVERIFY(station.start());
    QVERIFY(station.waitForExit());
    after = QDateTime::currentDateTimeUtc().addSecs(1);
    // Both output streams go into the failure text, since the station's own messages are the only
    // hint at what went wrong in the other process.
    QVERIFY2(station.exitCode() == 0, station.standardOutput() + station.standardError());

    const QList<QJsonObject> lines = StationProcess::recordLines(recordPath);
    QCOMPARE(lines.size(), 2);
    for (size_t b = 0; b < boards.size(); ++b) {
        // A board started with --once ends by itself; its flash is dumped only after that, when
        // nothing can change it any more.
        QVERIFY(boards.at(b)->waitForExit(60000));
        const QString adapter = b == 0 ? QStringLiteral("D1") : QStringLiteral("D2");
        // Which board gets which number is not fixed, so each board looks for the line with its
        // own adapter and takes the number from there.
        for (const QJsonObject &line : lines) {
            if (line.value("port").toObject().value("serialNumber").toString() != adapter)
                continue;
            const qint64 number = line.value("board").toObject().value("serialNumber").toVariant().toLongLong();
            flash.insert(number, boards.at(b)->dump());
            record.insert(number, line);
        }
    }
    // A QMap returns its keys in ascending order, so this holds whichever board came first. It
    // also proves that both boards were found in the record and got different numbers; without it
    // the later loops could pass over an empty map.
    QCOMPARE(flash.keys(), QList<qint64>({FirstNumber, FirstNumber + 1}));
}

void tst_BoardDataPatch::fieldInTheFlash_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind"); // how the test reckons the bytes
    QTest::addColumn<quint32>("address");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("big");
    // For the digest kinds these two columns carry the range's start and its end, the end not
    // included.
    QTest::addColumn<quint64>("first"); // an address block's first and step; a digest's range
    QTest::addColumn<quint64>("step");

    QTest::newRow("EUI-48, big-endian, step 2") << "mac" << "address" << 0x08003000u << 6 << true << quint64(0x0012A3000010) << quint64(2);
    // The job gives this field no step, and the row expects the default of 1.
    QTest::newRow("64-bit address, little-endian") << "eui" << "address" << 0x08003008u << 8 << false << quint64(0x1122334455667700) << quint64(1);
    QTest::newRow("seconds, 4 bytes little-endian") << "made" << "seconds" << 0x08003010u << 4 << false << quint64(0) << quint64(0);
    QTest::newRow("seconds, 8 bytes big-endian") << "made_be" << "seconds" << 0x08003018u << 8 << true << quint64(0) << quint64(0);
    QTest::newRow("time as text") << "made_text" << "text" << 0x08003020u << 24 << false << quint64(0) << quint64(0);
    // The job names no range here, so the row pins the default: from the flash's start up to the
    // field itself, taking in the program, the number, the earlier fields and the erased bytes
    // between.
    QTest::newRow("CRC-32 of everything before it") << "crc" << "crc32" << 0x08003100u << 4 << false << quint64(FlashBase) << quint64(0x08003100);
    QTest::newRow("CRC-32 of a range, big-endian") << "crc_be" << "crc32" << 0x08003104u << 4 << true << quint64(0x08003000) << quint64(0x08003040);
    // The range ends at 0x08003108, right behind the two CRCs, so the digest matches only if they
    // were already in place when it was computed.
    QTest::newRow("SHA-256 prefix, over the CRCs too") << "digest" << "sha256" << 0x08003108u << 8 << false << quint64(FlashBase) << quint64(0x08003108);
}

void tst_BoardDataPatch::fieldInTheFlash()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(quint32, address);
    QFETCH(int, size);
    QFETCH(bool, big);
    QFETCH(quint64, first);
    QFETCH(quint64, step);

    // Each row is checked on both boards, because the per-board values differ between them.
    for (auto it = flash.cbegin(); it != flash.cend(); ++it) {
        const QByteArray &board = it.value();
        QCOMPARE(board.size(), FlashSize);
        const QByteArray written = board.mid(int(address - FlashBase), size);
        const QJsonValue kept = record.value(it.key()).value("data").toObject().value(name);
        QVERIFY2(!kept.isUndefined(), qPrintable(name));
        QByteArray expected;
        if (kind == QLatin1String("address")) {
            // Board 1000 gets the block's first address and board 1001 the next step: for "mac"
            // that is 0x0012A3000010, then 0x0012A3000012.
            const quint64 value = first + quint64(it.key() - FirstNumber) * step;
            expected = bytesOf(value, size, big);
            // The record shows an address with its highest byte first whatever the order in the
            // flash, so "eui" reads 0x1122334455667700 there while its first byte in the flash is
            // 00.
            QCOMPARE(kept.toString(), QStringLiteral("0x") + QString::fromLatin1(bytesOf(value, size, true).toHex()).toUpper());
        } else if (kind == QLatin1String("seconds")) {
            // The exact second can't be known beforehand, so the record's value is held to the
            // run's bracket, and the flash must then contain that same value.
            const qint64 seconds = kept.toVariant().toLongLong();
            QVERIFY(seconds >= before.toSecsSinceEpoch() && seconds <= after.toSecsSinceEpoch());
            expected = bytesOf(quint64(seconds), size, big);
        } else if (kind == QLatin1String("text")) {
            // The text takes 20 of the field's 24 bytes, and the rest must be zeros: the first
            // zero ends the text, and the padding is rebuilt below for the comparison.
            const QByteArray text = written.left(written.indexOf('\0'));
            QCOMPARE(QString::fromLatin1(text), kept.toString());
            // The trailing Z makes Qt read the text as UTC, the same clock as the bracket.
            const QDateTime at = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
            QVERIFY2(at >= before && at <= after, text.constData());
            expected = text + QByteArray(size - text.size(), '\0');
        } else if (kind == QLatin1String("crc32")) {
            // Reckoned over the dump itself: for "crc_be" that is the 0x40 bytes from offset
            // 0x3000, which hold the address and time fields.
            const quint32 crc = tableCrc(board.mid(int(first - FlashBase), int(step - first)));
            expected = bytesOf(crc, 4, big);
        } else {
            // The field keeps the first 8 of the hash's 32 bytes in their own order; the record
            // shows the same bytes as plain hex.
            expected = QCryptographicHash::hash(board.mid(int(first - FlashBase), int(step - first)),
                                                QCryptographicHash::Sha256).left(size);
            QCOMPARE(kept.toString(), QString::fromLatin1(expected.toHex()));
        }
        // Compared as hex so that a failure prints readable bytes.
        QCOMPARE(written.toHex(), expected.toHex());
    }
}

void tst_BoardDataPatch::nothingElseWritten()
{
    // Outside the program, the number and the fields, the flash stays erased.
    for (auto it = flash.cbegin(); it != flash.cend(); ++it) {
        QByteArray board = it.value();
        QCOMPARE(board.left(ProgramSize), program);
        QCOMPARE(board.mid(ProgramSize, 4), bytesOf(quint64(it.key()), 4, false));
        // Blanks the span of the first five fields in this copy, 0x3000 up to the text's end at
        // 0x3037, so that one comparison with erased flash can cover the remainder. A field added
        // to the job elsewhere needs its span blanked here too.
        board.replace(0x3000, 0x38, QByteArray(0x38, char(0xFF)));
        // The two CRCs and the 8-byte digest fill 0x3100 to 0x310F.
        board.replace(0x3100, 0x10, QByteArray(0x10, char(0xFF)));
        QCOMPARE(board.mid(ProgramSize + 4), QByteArray(FlashSize - ProgramSize - 4, char(0xFF)));
    }
}

void tst_BoardDataPatch::refusedAtStart_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<bool>("numbered");
    // An empty text means that the check must accept the fields.
    QTest::addColumn<QString>("refusal");

    // The time field takes 4 bytes by default and ends at 0x08010003, so the two touch without
    // overlapping.
    QTest::newRow("fields apart") << QByteArray(R"([{"name": "a", "kind": "time", "address": "0x08010000"},
        {"name": "b", "kind": "crc32", "address": "0x08010004"}])") << false << true << QString();
    QTest::newRow("overlapping fields") << QByteArray(R"([{"name": "a", "kind": "time", "address": "0x08010000", "size": 8},
        {"name": "b", "kind": "crc32", "address": "0x08010004"}])") << false << true
        << "The data field \"b\" at 0x08010004 overlaps the data field \"a\".";
    QTest::newRow("past the window") << QByteArray(R"([{"name": "a", "kind": "time", "address": "0x08020000"}])")
        << false << true << "The data field \"a\" at 0x08020000 does not fit in the flash window 0x08000000-0x0801FFFF.";
    // An address field is 6 bytes by default: from 0x0801FFFC it would end at 0x08020001, two
    // bytes past the window.
    QTest::newRow("across the window's end") << QByteArray(R"([{"name": "m", "kind": "address", "address": "0x0801FFFC", "first": 1}])")
        << false << true << "The data field \"m\" at 0x0801FFFC does not fit in the flash window 0x08000000-0x0801FFFF.";
    // The %1 stands for the program's path, which is known only at run time and filled in by
    // refusedAtStart.
    QTest::newRow("over the program") << QByteArray(R"([{"name": "a", "kind": "time", "address": "0x08000100"}])")
        << false << true << "The data field \"a\" at 0x08000100 would overwrite bytes of the program %1 "
                            "(the job's \"data_overwrite\" allows it).";
    QTest::newRow("over the program, allowed") << QByteArray(R"([{"name": "a", "kind": "time", "address": "0x08000100"}])")
        << true << true << QString();
    // The field covers 0x08001FFE to 0x08002001. Overwriting the program's last two bytes is
    // allowed here, but that permission does not extend to the serial number behind them.
    QTest::newRow("over the serial number") << QByteArray(R"([{"name": "a", "kind": "time", "address": "0x08001FFE"}])")
        << true << true << "The data field \"a\" at 0x08001FFE overlaps the serial number at 0x08002000.";
    // A digest over its own bytes would change its range by being written, so the field must lie
    // outside it.
    QTest::newRow("digest inside its range") << QByteArray(R"([{"name": "c", "kind": "crc32", "address": "0x08010000", "to": "0x08010010"}])")
        << false << true << "The data field \"c\" at 0x08010000 lies in the range it digests.";
    QTest::newRow("address block without numbers") << QByteArray(R"([{"name": "m", "kind": "address", "address": "0x08010000", "first": 1}])")
        << false << false << "The data field \"m\" at 0x08010000 takes its value by the board's serial number: give --serial.";
    // The format yields 19 characters for a field of 8 bytes.
    QTest::newRow("time text too long") << QByteArray(R"([{"name": "t", "kind": "time", "address": "0x08010000", "size": 8, "format": "yyyy-MM-ddTHH:mm:ss"}])")
        << false << true << "The data field \"t\" at 0x08010000 is 8 bytes, too short for its time text.";
}

void tst_BoardDataPatch::refusedAtStart()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, overwrite);
    QFETCH(bool, numbered);
    QFETCH(QString, refusal);
    HexFlashParser image;
    image.setFileName(programPath);
    QVERIFY(image.readFile());
    // Without a serial address, an address field has no number to take its value from, which is
    // the case one row asks for.
    const RunMessage line = BoardDataPatch::check(fields(json), image, overwrite,
                                                  numbered ? std::optional<quint32>(SerialAddress) : std::nullopt);
    // The path is put in only where the row has a place for it, since QString::arg warns when
    // there is none.
    QCOMPARE(line.text(true), refusal.contains(QLatin1String("%1")) ? refusal.arg(programPath) : refusal);
    QCOMPARE(line.isEmpty(), refusal.isEmpty());
    // text(true) is the English wording; the other language must have a wording of its own, not an
    // empty text or the English one.
    if (!refusal.isEmpty())
        QVERIFY(!line.text(false).isEmpty() && line.text(false) != line.text(true));
}

void tst_BoardDataPatch::refusedByTheStation()
{
    // The station's own start refuses a job whose field lies past the window, before any board.
    QTemporaryDir work;
    StationSettings settings;
    settings.programmer.bootloaderPath = loaderPath;
    settings.programmer.programPath = programPath;
    settings.programmer.options = ProgrammerOptionsEnum::Erase | ProgrammerOptionsEnum::Load;
    // The pattern matches no port, so the refusal has to come without a board being present.
    settings.portPatterns << work.filePath(QStringLiteral("none"));
    settings.recordPath = work.filePath(QStringLiteral("record.jsonl"));
    settings.job.name = QStringLiteral("past the window");
    settings.dataFields = fields(R"([{"name": "late", "kind": "time", "address": "0x08020000"}])");
    const QString jobPath = work.filePath(QStringLiteral("late.velkora-job"));
    RunMessage refusal;
    // Writing the job succeeds although the field lies past the window; the refusal is the
    // station's, when it starts.
    QVERIFY(StationJob::write(jobPath, settings, &refusal));
    StationProcess station({QStringLiteral("--english"), QStringLiteral("--once"), QStringLiteral("--job"), jobPath}, work.path());
    QVERIFY(station.start());
    QVERIFY(station.waitForExit());
    QCOMPARE(station.exitCode(), 1);
    QVERIFY2(station.standardError().contains("The data field \"late\" at 0x08020000 does not fit in the flash window"),
             station.standardError().constData());
    // A refused start leaves no run in the record: the file is either absent or empty.
    QVERIFY(!QFile::exists(settings.recordPath) || QFileInfo(settings.recordPath).size() == 0);
}

void tst_BoardDataPatch::crcCheckValue()
{
    // The standard check input for this CRC-32, which catches a wrong polynomial, bit order or
    // inversion.
    QCOMPARE(BoardDataPatch::crc32("123456789"), 0xCBF43926u);
    QCOMPARE(BoardDataPatch::crc32(QByteArray()), 0u);
    // A longer input with varied bytes compares the two implementations beyond the nine digits.
    const QByteArray bytes = TestFixture::pattern(4096, 7);
    QCOMPARE(BoardDataPatch::crc32(bytes), tableCrc(bytes));
}

void tst_BoardDataPatch::fieldRefused_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("no name") << QByteArray(R"({"kind": "time", "address": "0x08010000"})") << "a data field has no name";
    QTest::newRow("unknown kind") << QByteArray(R"({"name": "x", "kind": "uuid", "address": "0x08010000"})")
                                  << "the data field \"x\" has the unknown kind \"uuid\"";
    QTest::newRow("no address") << QByteArray(R"({"name": "x", "kind": "time"})") << "the data field \"x\" has no 32-bit address";
    // Two bytes hold at most 0xFFFF, so the block's first address 0x10000 is already too wide.
    QTest::newRow("address block wider than its size") << QByteArray(R"({"name": "m", "kind": "address", "address": "0x08010000", "size": 2, "first": "0x10000"})")
                                                       << "the data field \"m\" needs a block first <= last that fits 2 bytes, and a step above 0";
    QTest::newRow("address block backwards") << QByteArray(R"({"name": "m", "kind": "address", "address": "0x08010000", "first": 9, "last": 8})")
                                             << "the data field \"m\" needs a block first <= last that fits 6 bytes, and a step above 0";
    // A step of 0 would give every board the same address.
    QTest::newRow("step zero") << QByteArray(R"({"name": "m", "kind": "address", "address": "0x08010000", "first": 1, "step": 0})")
                               << "the data field \"m\" needs a block first <= last that fits 6 bytes, and a step above 0";
    QTest::newRow("CRC-32 of 2 bytes") << QByteArray(R"({"name": "c", "kind": "crc32", "address": "0x08010000", "size": 2})")
                                       << "the data field \"c\" has a size outside 4 bytes";
    // The seconds are a 64-bit value at most, so 8 bytes is the upper limit.
    QTest::newRow("seconds in 9 bytes") << QByteArray(R"({"name": "t", "kind": "time", "address": "0x08010000", "size": 9})")
                                        << "the data field \"t\" has a size outside 1-8 bytes";
    QTest::newRow("byte order") << QByteArray(R"({"name": "t", "kind": "time", "address": "0x08010000", "order": "middle"})")
                                << "the data field \"t\" has the byte order \"middle\" (little or big)";
    QTest::newRow("list without its field") << QByteArray(R"({"name": "k", "kind": "list", "address": "0x08010000", "list": "keys"})")
                                            << "the data field \"k\" needs the list and the field of its row";
}

void tst_BoardDataPatch::fieldRefused()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, refusal);
    BoardDataField field;
    RunMessage what;
    // Parsing stops these before any image or window is known; what depends on the program or on
    // other fields is left to BoardDataPatch::check.
    QVERIFY(!BoardDataField::fromJson(QJsonDocument::fromJson(json).object(), &field, &what));
    QCOMPARE(what.text(true), refusal);
    QVERIFY(!what.text(false).isEmpty());
}

QTEST_GUILESS_MAIN(tst_BoardDataPatch)
#include "tst_boarddatapatch.moc"
