#include <QtTest>

#include "hex/IntelHexWriter.h"
#include "support/BoardProcess.h"
#include "support/ProgrammerProcess.h"
#include "support/TestFixture.h"
#include "target/LineRate.h"
#include "target/WireTime.h"

// The bytes and the wire time of a run with every step switch.
class tst_WireTime : public QObject
{
    Q_OBJECT
private slots:
    void fullRun_data();
    void fullRun();
    void matchesTheBoardsCount_data();
    void matchesTheBoardsCount();
};

void tst_WireTime::fullRun_data()
{
    QTest::addColumn<int>("ramUsed");
    QTest::addColumn<int>("flashUsed");
    QTest::addColumn<int>("multiplier");
    QTest::addColumn<qint64>("initialBytes");
    QTest::addColumn<qint64>("exchangeBytes");
    QTest::addColumn<double>("seconds");

    // 2 KiB loader, 128 KiB program: sync 15 + 3, rate command 5 at 9600 baud; then CR and
    // prompt 4, upload 9 + 1 + 2048 + 1, read-back 256 x (9 + 10), start 5 + 1, identify 1 + 12,
    // erase 1 + 9, address 5 + 1, 512 blocks x (257 + 1), address 5 + 1, 16384 reads x (1 + 8),
    // start 1 + 1: 286,545 bytes in all.
    QTest::newRow("128 KiB at --speed 8") << 2048 << 0x20000 << 8 << qint64(23) << qint64(286522)
                                          << (23 * 10 / 9600.0 + 286522 * 10 / 115200.0);
    QTest::newRow("128 KiB at --speed 16") << 2048 << 0x20000 << 16 << qint64(23) << qint64(286522)
                                           << (23 * 10 / 9600.0 + 286522 * 10 / 230400.0);
    // No rate change: neither the rate command nor the CR and its prompt.
    QTest::newRow("128 KiB at --speed 0") << 2048 << 0x20000 << 0 << qint64(18) << qint64(286518)
                                          << (286536 * 10 / 9600.0);
    // An empty program still identifies, erases, sets the address twice and starts.
    QTest::newRow("empty program") << 8 << 0 << 1 << qint64(23) << qint64(4 + 19 + 19 + 6 + 13 + 10 + 12 + 2)
                                   << (23 * 10 / 9600.0 + 85 * 10 / 14400.0);
}

void tst_WireTime::fullRun()
{
    QFETCH(int, ramUsed);
    QFETCH(int, flashUsed);
    QFETCH(int, multiplier);
    QFETCH(qint64, initialBytes);
    QFETCH(qint64, exchangeBytes);
    QFETCH(double, seconds);

    const WireTime::Bytes loader = WireTime::loaderShare(ramUsed, multiplier);
    const WireTime::Bytes program = WireTime::programShare(flashUsed);
    QCOMPARE(loader.atInitialRate + program.atInitialRate, initialBytes);
    QCOMPARE(loader.atExchangeRate + program.atExchangeRate, exchangeBytes);
    const double total = WireTime::seconds(loader, multiplier) + WireTime::seconds(program, multiplier);
    QVERIFY2(qAbs(total - seconds) < 1e-9, qPrintable(QString::number(total)));
}

void tst_WireTime::matchesTheBoardsCount_data()
{
    QTest::addColumn<int>("multiplier");
    QTest::newRow("--speed 0") << 0;
    QTest::newRow("--speed 16") << 16;
}

// The virtual board counts the bytes that cross the line at each rate; a run with every
// switch must put exactly the counted bytes on it, but for repeated sync bursts.
void tst_WireTime::matchesTheBoardsCount()
{
    QFETCH(int, multiplier);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const int loaderSize = 256;
    const int programSize = 1024;
    const QString loader = dir.filePath(QStringLiteral("loader.hex"));
    const QString program = dir.filePath(QStringLiteral("program.hex"));
    QVERIFY(IntelHexWriter::writeImage(loader, 0x20000000, TestFixture::pattern(loaderSize, 1)));
    QVERIFY(IntelHexWriter::writeImage(program, 0x08000000, TestFixture::pattern(programSize, 2)));

    BoardProcess board(QStringLiteral(VELKORA_BOARD_EXE), {QStringLiteral("--once")});
    QVERIFY(board.start());
    const ProgrammerProcess::Result result = ProgrammerProcess(QStringLiteral(VELKORA_PROGRAMMER_EXE)).run(
        {loader, program, QStringLiteral("--verify_bootloader"), QStringLiteral("--erase"), QStringLiteral("--load"),
         QStringLiteral("--verify_program"), QStringLiteral("--run"), QStringLiteral("--english"),
         QStringLiteral("--speed"), QString::number(multiplier), QStringLiteral("--port"), board.ptyPath()});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QVERIFY(board.waitForExit(60000));

    qint64 atInitial = 0;
    qint64 atExchange = 0;
    for (const QJsonValue &value : board.report().value(QStringLiteral("rates")).toArray()) {
        const QJsonObject rate = value.toObject();
        const qint64 bytes = qint64(rate.value(QStringLiteral("hostToBoard")).toDouble())
            + qint64(rate.value(QStringLiteral("boardToHost")).toDouble());
        if (multiplier != 0 && rate.value(QStringLiteral("baud")).toInt() == LineRate::baudRate(multiplier))
            atExchange += bytes;
        else
            atInitial += bytes;
    }
    WireTime::Bytes expected = WireTime::loaderShare(loaderSize, multiplier);
    const WireTime::Bytes programShare = WireTime::programShare(programSize);
    expected.atExchangeRate += programShare.atExchangeRate;
    if (multiplier == 0) {
        expected.atInitialRate += expected.atExchangeRate;
        expected.atExchangeRate = 0;
    }
    QCOMPARE(atExchange, expected.atExchangeRate);
    // The board may answer the first burst of zeros only after the programmer sent another.
    const qint64 extra = atInitial - expected.atInitialRate;
    QVERIFY2(extra >= 0 && extra % 15 == 0, qPrintable(QStringLiteral("%1 bytes at 9600 baud").arg(atInitial)));
}

QTEST_GUILESS_MAIN(tst_WireTime)
#include "tst_wiretime.moc"
