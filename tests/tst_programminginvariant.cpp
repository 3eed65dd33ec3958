// The programmer's promises checked at random against the real board: random loader and program,
// dirty or fresh flash, random speed and switches, and at most one of the board's faults at a random
// place. For every case: exit 0 with --verify_program means the board's flash holds the image over the
// used length; a fault that hits a selected step ends the run with exit 1 and that step's message; a
// case whose fault hits nothing selected ends as the model of the board predicts; every case ends
// within the programmer's own bounds.
//
// VELKORA_SEED=<n> reruns a sequence (the seed is printed); VELKORA_LONG=1 runs 400 cases instead of
// 40; VELKORA_CASES=<n> chooses the count.

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <random>

#include "hex/IntelHexWriter.h"
#include "serial/UART.h"
#include "support/BoardProcess.h"
#include "support/ProgrammerProcess.h"
#include "support/TestFixture.h"
#include "target/LineRate.h"
#include "target/RomBootloaderProtocol.h"
#include "target/WireFormat.h"

namespace {

const int Multipliers[] = {0, 1, 2, 4, 6, 8, 10, 12, 14, 16};
const int FlashSize = 0x20000;

const QString SyncError = QStringLiteral("Synchronization error! Restart the controller.");
const QString LoadStartError = QStringLiteral("Bootloader error at the beginning!");
const QString LoadEndError = QStringLiteral("Bootloader error at the end!");
const QString LoaderCheckError = QStringLiteral("Bootloader verification error!");
const QString LoaderRunError = QStringLiteral("Bootloader Startup Error!");
const QString IdentifyError = QStringLiteral("An error when identifying the bootloader!");
const QString EraseError = QStringLiteral("Memory Clear Error!");
const QString ProgramLoadError = QStringLiteral("Error loading the main program!");
const QString ProgramCheckError = QStringLiteral("Error when checking the main program!");

// One exchange as the board counts it, with the bytes the host sends for it and the message of the
// step that fails when it goes unanswered.
struct Exchange
{
    QString name;
    int bytes;
    QString failure; // empty: nothing waits for an answer that matters
    bool counted;    // a command of the board's count (the loader's data is part of 'L')
};

struct Case
{
    QByteArray loader;
    QByteArray program;
    int usedLength = 0;
    QByteArray flash; // the board's flash before the run
    int multiplier = 0;
    bool verifyLoader = false, erase = false, load = false, verify = false, run = false;
    QString fault;          // empty: none
    QString faultMessage;   // the message the fault must end the run with; empty: no effect
    QStringList alsoAccepted; // other messages the same fault may end with, by timing the host sets
    bool syncFailure = false;
    bool eraseWait = false; // the fault leaves the erase unanswered
    QVector<Exchange> exchanges;

    int rate() const { return multiplier == 0 ? UART::InitialBaudRate : LineRate::exchangeRate(multiplier); }
    QString rateError() const
    {
        return QStringLiteral("Exchange rate setting error  %1  baud rate!").arg(rate());
    }
    QString describe() const
    {
        QStringList switches;
        if (verifyLoader) switches << "verify_bootloader";
        if (erase) switches << "erase";
        if (load) switches << "load";
        if (verify) switches << "verify_program";
        if (run) switches << "run";
        return QStringLiteral("speed %1, loader %2 B, program %3 B (used %4), %5 flash, [%6], fault %7")
            .arg(multiplier).arg(loader.size()).arg(program.size()).arg(usedLength)
            .arg(flash.isEmpty() ? QStringLiteral("fresh") : QStringLiteral("dirty"))
            .arg(switches.join(QLatin1Char(' ')), fault.isEmpty() ? QStringLiteral("none") : fault);
    }
};

QByteArray randomBytes(std::mt19937 &random, int size)
{
    QByteArray bytes(size, '\0');
    for (char &byte : bytes)
        byte = char(random() & 0xFF);
    return bytes;
}

int uniform(std::mt19937 &random, int low, int high) // inclusive
{
    return std::uniform_int_distribution<int>(low, high)(random);
}

Case makeCase(quint32 seed)
{
    std::mt19937 random(seed);
    Case c;
    c.multiplier = Multipliers[uniform(random, 0, 9)];
    c.loader = randomBytes(random, 8 * uniform(random, 1, 16));
    c.loader[0] = char(0x5A); // the loader starts where its file does
    c.loader[c.loader.size() - 1] = char(0xA5);
    // At 9600 baud every byte costs a millisecond of wire time each way: fewer blocks there.
    const int maxBlocks = c.multiplier == 0 ? 2 : 6;
    c.program = randomBytes(random, uniform(random, 0, maxBlocks * 256));
    if (!c.program.isEmpty() && uniform(random, 0, 3) == 0)
        c.program.fill(char(0xFF), uniform(random, 0, c.program.size())); // erased bytes first
    int last = c.program.size() - 1;
    while (last >= 0 && quint8(c.program.at(last)) == 0xFF)
        --last;
    c.usedLength = (last + 256) & ~0xFF;
    if (uniform(random, 0, 1) == 1)
        c.flash = randomBytes(random, uniform(random, 1, c.usedLength + 512));
    c.verifyLoader = uniform(random, 0, 1);
    c.erase = uniform(random, 0, 1);
    c.load = uniform(random, 0, 3) != 0;
    c.verify = uniform(random, 0, 3) != 0;
    c.run = uniform(random, 0, 1);

    // The exchanges of the run, in order.
    const int blocks = c.usedLength / 256;
    auto add = [&c](const QString &name, int bytes, const QString &failure, bool counted = true) {
        c.exchanges.append({name, bytes, failure, counted});
    };
    add("sync", 15, SyncError);
    if (c.multiplier != 0) {
        add("B", 5, c.rateError());
        add("CR", 1, c.rateError());
    }
    add("L", 9, LoadStartError);
    add("L data", c.loader.size(), LoadEndError, false);
    if (c.verifyLoader)
        for (int i = 0; i < c.loader.size() / 8; ++i)
            add("Y", 9, LoaderCheckError);
    add("R", 5, LoaderRunError);
    add("I", 1, IdentifyError);
    if (c.erase)
        add("E", 1, EraseError);
    if (c.load) {
        add("A", 5, ProgramLoadError);
        for (int i = 0; i < blocks; ++i)
            add("P", 257, ProgramLoadError);
    }
    if (c.verify) {
        add("A", 5, ProgramCheckError);
        for (int i = 0; i < blocks * 32; ++i)
            add("V", 1, ProgramCheckError);
    }
    if (c.run)
        add("RUN", 1, QString()); // the start needs no answer

    // At most one fault. The two that fail the synchronisation cost its full 512 bursts (8 s): drawn
    // less often.
    const int choice = uniform(random, 0, 63);
    if (choice < 8)
        return c; // none
    static const char *const faults[] = {"ignore-rate", "bad-load-ack", "bad-load-done", "ram-readback",
                                         "bad-run-ack", "bad-identity", "bad-erase-echo", "bad-erase-address",
                                         "bad-erase-word", "bad-address-ack", "bad-checksum", "bad-flash-byte",
                                         "silent-from", "port-gone"};
    const int faultCount = int(sizeof(faults) / sizeof(faults[0]));
    QString name;
    if (choice < 10)
        name = choice == 8 ? QStringLiteral("no-prompt") : QStringLiteral("stray-byte");
    else
        name = QLatin1String(faults[(choice - 10) % faultCount]);

    if (name == "no-prompt" || name == "stray-byte") {
        c.fault = name;
        c.faultMessage = SyncError;
        c.syncFailure = true;
    } else if (name == "ignore-rate") {
        c.fault = name;
        if (c.multiplier != 0)
            c.faultMessage = c.rateError();
    } else if (name == "bad-load-ack") {
        c.fault = name;
        c.faultMessage = LoadStartError;
    } else if (name == "bad-load-done") {
        c.fault = name;
        c.faultMessage = LoadEndError;
    } else if (name == "ram-readback") {
        const int k = uniform(random, 0, c.loader.size() / 8 + 1);
        c.fault = QStringLiteral("ram-readback:%1").arg(k);
        if (c.verifyLoader && k < c.loader.size() / 8)
            c.faultMessage = LoaderCheckError;
    } else if (name == "bad-run-ack") {
        c.fault = name;
        c.faultMessage = LoaderRunError;
    } else if (name == "bad-identity") {
        c.fault = name;
        c.faultMessage = IdentifyError;
    } else if (name.startsWith("bad-erase")) {
        c.fault = name;
        if (c.erase)
            c.faultMessage = EraseError;
    } else if (name == "bad-address-ack") {
        c.fault = name;
        if (c.load)
            c.faultMessage = ProgramLoadError;
        else if (c.verify)
            c.faultMessage = ProgramCheckError;
    } else if (name == "bad-checksum") {
        const int k = uniform(random, 0, blocks + 1);
        c.fault = QStringLiteral("bad-checksum:%1").arg(k);
        if (c.load && k < blocks)
            c.faultMessage = ProgramLoadError;
    } else if (name == "bad-flash-byte") {
        const int x = uniform(random, 0, c.usedLength + 255);
        c.fault = QStringLiteral("bad-flash-byte:%1").arg(x);
        if (c.verify && x < c.usedLength)
            c.faultMessage = ProgramCheckError;
    } else if (name == "silent-from") {
        // Counted commands, 1-based; the board answers nothing from the n-th on.
        QVector<int> counted;
        for (int i = 0; i < c.exchanges.size(); ++i)
            if (c.exchanges.at(i).counted)
                counted.append(i);
        const int n = uniform(random, 1, counted.size());
        const Exchange &hit = c.exchanges.at(counted.at(n - 1));
        c.fault = QStringLiteral("silent-from:%1").arg(n);
        c.faultMessage = hit.failure;
        c.syncFailure = hit.name == "sync";
        c.eraseWait = hit.name == "E";
    } else {
        // Gone inside an exchange of several bytes, never at its edge (the answer then depends on
        // timing), and not in the synchronisation, whose prompt answers the first zero.
        QVector<int> candidates;
        for (int i = 1; i < c.exchanges.size(); ++i)
            if (c.exchanges.at(i).bytes >= 2)
                candidates.append(i);
        const int pick = candidates.at(uniform(random, 0, candidates.size() - 1));
        int before = 0;
        for (int i = 0; i < pick; ++i)
            before += c.exchanges.at(i).bytes;
        const Exchange &hit = c.exchanges.at(pick);
        const int gone = before + uniform(random, 1, hit.bytes - 1);
        c.fault = QStringLiteral("port-gone:%1").arg(gone);
        c.faultMessage = hit.failure;
        // The board counts every zero of the synchronisation, and a host that sees the prompt late
        // sends another burst of 15: the same count then ends an exchange further back.
        for (int extra = UART::SyncBurstLength; gone - extra > 0; extra += UART::SyncBurstLength) {
            int offset = 0;
            for (const Exchange &exchange : qAsConst(c.exchanges)) {
                if (gone - extra <= offset + exchange.bytes) {
                    c.alsoAccepted << exchange.failure;
                    break;
                }
                offset += exchange.bytes;
            }
        }
    }
    return c;
}

// The flash after a run without any fault, as the board programs it (NOR: new = old AND data).
QByteArray predictedFlash(const Case &c)
{
    QByteArray flash(FlashSize, char(0xFF));
    if (!c.erase)
        flash.replace(0, c.flash.size(), c.flash);
    if (c.load) {
        for (int i = 0; i < c.usedLength; ++i) {
            const char data = i < c.program.size() ? c.program.at(i) : char(0xFF);
            flash[i] = char(flash.at(i) & data);
        }
    }
    return flash;
}

QByteArray paddedImage(const Case &c)
{
    QByteArray image = c.program;
    image.append(QByteArray(c.usedLength - qMin(c.usedLength, image.size()), char(0xFF)));
    return image.left(c.usedLength);
}

quint32 sequenceSeed()
{
    static const quint32 seed = qEnvironmentVariableIsSet("VELKORA_SEED")
        ? quint32(qEnvironmentVariable("VELKORA_SEED").toULong())
        : QRandomGenerator::global()->generate();
    return seed;
}

int caseCount()
{
    if (qEnvironmentVariableIsSet("VELKORA_CASES"))
        return qEnvironmentVariableIntValue("VELKORA_CASES");
    return qEnvironmentVariableIntValue("VELKORA_LONG") ? 400 : 40;
}

} // namespace

class tst_ProgrammingInvariant : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void randomRun_data();
    void randomRun();
    void cleanupTestCase();

private:
    QTemporaryDir dir;
    int succeeded = 0;
    int faultsHit = 0;
    qint64 longestMs = 0;
};

void tst_ProgrammingInvariant::initTestCase()
{
    QVERIFY(dir.isValid());
    qInfo("seed %u (rerun with VELKORA_SEED=%u), %d cases", sequenceSeed(), sequenceSeed(), caseCount());
}

void tst_ProgrammingInvariant::randomRun_data()
{
    QTest::addColumn<quint32>("caseSeed");
    for (int i = 0; i < caseCount(); ++i) {
        const quint32 caseSeed = sequenceSeed() + quint32(i) * 2654435761u;
        QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(i).arg(makeCase(caseSeed).describe()))) << caseSeed;
    }
}

void tst_ProgrammingInvariant::randomRun()
{
    QFETCH(quint32, caseSeed);
    const Case c = makeCase(caseSeed);

    const QString loaderPath = dir.filePath(QStringLiteral("loader.hex"));
    const QString programPath = dir.filePath(QStringLiteral("program.hex"));
    const QString flashPath = dir.filePath(QStringLiteral("flash.bin"));
    QVERIFY(IntelHexWriter::writeImage(loaderPath, 0x20000000, c.loader));
    QVERIFY(IntelHexWriter::writeImage(programPath, 0x08000000, c.program));
    QStringList boardArguments {QStringLiteral("--once")};
    if (!c.flash.isEmpty()) {
        QVERIFY(TestFixture::writeFile(flashPath, c.flash));
        boardArguments << QStringLiteral("--flash") << flashPath;
    }
    if (!c.fault.isEmpty())
        boardArguments << QStringLiteral("--fault") << c.fault;
    BoardProcess board(QStringLiteral(VELKORA_BOARD_EXE), boardArguments);
    QVERIFY(board.start());

    QStringList arguments {loaderPath, programPath, QStringLiteral("--port"), board.ptyPath(), QStringLiteral("--english")};
    if (c.verifyLoader) arguments << QStringLiteral("--verify_bootloader");
    if (c.erase) arguments << QStringLiteral("--erase");
    if (c.load) arguments << QStringLiteral("--load");
    if (c.verify) arguments << QStringLiteral("--verify_program");
    if (c.run) arguments << QStringLiteral("--run");
    if (c.multiplier != 0) arguments << QStringLiteral("--speed") << QString::number(c.multiplier);

    // The programmer's own bounds: every byte's wire time (both ways, with the margin), a reply
    // allowance per failed wait, the erase allowance, the 512 bursts of a failed synchronisation; then
    // generous room for a loaded host.
    qint64 wireBytes = 0;
    for (const Exchange &exchange : c.exchanges)
        wireBytes += exchange.bytes + 12;
    qint64 boundMs = 30000 + 3 * UART::WireTimeMargin * WireFormat::wireTimeMs(wireBytes, c.rate())
        + 2 * UART::ReplyAllowanceMs;
    if (c.erase)
        boundMs += 2 * UART::EraseAllowanceMs;
    if (c.syncFailure)
        boundMs += 3 * WireFormat::wireTimeMs(qint64(RomBootloaderProtocol::SyncAttempts) * UART::SyncBurstLength,
                                              UART::InitialBaudRate);

    ProgrammerProcess programmer(QStringLiteral(VELKORA_PROGRAMMER_EXE));
    const ProgrammerProcess::Result result = programmer.run(arguments, int(boundMs));
    const QStringList lines = result.errorLines();
    QVERIFY(board.waitForExit(30000));
    // The programmer's lines, then the board's own report of what crossed the line.
    const QString transcript = lines.join(QLatin1Char('\n')) + QStringLiteral("\n-- board:\n")
        + QString::fromUtf8(board.standardError().right(2000));
    QVERIFY2(result.finished, qPrintable(QStringLiteral("not ended within %1 ms\n").arg(boundMs) + transcript));
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    longestMs = qMax(longestMs, result.elapsedMs);
    const QByteArray flash = board.dump();
    QCOMPARE(flash.size(), FlashSize);

    // The invariant: a verified success means the image is in the flash.
    if (result.exitCode == 0 && c.verify)
        QCOMPARE(flash.left(c.usedLength), paddedImage(c));

    if (!c.faultMessage.isEmpty()) {
        ++faultsHit;
        QCOMPARE(result.exitCode, 1);
        // The step's message ends the run; a verification names the difference after it.
        const bool report = !lines.isEmpty() && lines.last().startsWith(QLatin1String("Address:"));
        QVERIFY2(lines.size() >= (report ? 2 : 1), qPrintable(transcript));
        QVERIFY2(!report || c.faultMessage == ProgramCheckError, qPrintable(transcript));
        const QString last = lines.at(lines.size() - (report ? 2 : 1));
        QVERIFY2(last == c.faultMessage || c.alsoAccepted.contains(last),
                 qPrintable(QStringLiteral("expected \"%1\"\n").arg(c.faultMessage) + transcript));
        return;
    }

    // No fault, or one that hits nothing selected: the board's model says how the run ends.
    const QByteArray expected = predictedFlash(c);
    const bool verifyPasses = expected.left(c.usedLength) == paddedImage(c);
    if (c.verify && !verifyPasses) {
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(lines.size() >= 2, qPrintable(transcript));
        QVERIFY2(lines.at(lines.size() - 2) == ProgramCheckError, qPrintable(transcript));
    } else {
        QVERIFY2(result.exitCode == 0, qPrintable(transcript));
        ++succeeded;
    }
    QCOMPARE(flash, expected);
}

void tst_ProgrammingInvariant::cleanupTestCase()
{
    qInfo("seed %u: %d cases, %d succeeded, %d ended by a fault that hit a selected step, longest run %lld ms",
          sequenceSeed(), caseCount(), succeeded, faultsHit, longestMs);
}

QTEST_GUILESS_MAIN(tst_ProgrammingInvariant)
#include "tst_programminginvariant.moc"
