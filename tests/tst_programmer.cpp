// The Programmer's construction checks and its refusal to run with invalid settings,
// in process. The steps themselves are exercised end to end in tst_programmingrun.cpp.

#include <QTemporaryDir>
#include <QtTest>

#include "console/ConsoleListener.h"
#include "console/ConsoleOutput.h"
#include "hex/IntelHexWriter.h"
#include "programmer/Programmer.h"
#include "programmer/ProgrammerSettings.h"
#include "support/TestFixture.h"
#include "target/LineRate.h"

namespace {

// Checks what a Programmer reports through Qt's message system while it is built, run with
// unusable settings and destroyed. A handler set in initTestCase collects each message into this
// list, init empties it before a test or data row starts, and the tests compare it with exact
// lines. initTestCase also writes the HEX files that the rows name by kind, so the tests depend on
// it having run first. A Programmer built from valid settings is left unrun, because here only the
// refusal is of interest.
QStringList captured;

// The message type and context are dropped, so a warning counts as much as a debug line and
// anything unexpected makes a list comparison fail.
void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    captured.append(message);
}

// Puts a path between quotes the way QDebug prints a QString, so the expected lines match the
// captured ones.
QString quoted(const QString &path)
{
    return QLatin1Char('"') + path + QLatin1Char('"');
}

} // namespace

class tst_Programmer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void constructionChecks_data();
    void constructionChecks();
    void speedMultiplier_data();
    void speedMultiplier();
    void destructionIsSilent();

private:
    QString file(const QString &kind);

    QTemporaryDir dir;
};

void tst_Programmer::initTestCase()
{
    QVERIFY(dir.isValid());
    ConsoleOutput::install(); // keeps qDebug on whatever the environment's logging rules say
    // Set after the console setup, so this is the handler in force during the tests whatever the
    // call above installs.
    qInstallMessageHandler(capture);

    // A loader of 64 bytes at the start of RAM and a program of two blocks.
    QVERIFY(IntelHexWriter::writeImage(file("loader"), 0x20000000, TestFixture::pattern(64, 1)));
    QVERIFY(IntelHexWriter::writeImage(file("program"), 0x08000000, TestFixture::pattern(300, 2)));
    // Used bytes 0x7FF4..0x7FFF: the span rounded up to 8 bytes (16) passes the end of RAM.
    QVERIFY(IntelHexWriter::writeImage(file("loader-past-end"), 0x20007FF4, TestFixture::pattern(12, 3)));
    // Used bytes 0x7FF0..0x7FFF end exactly at the end of RAM.
    QVERIFY(IntelHexWriter::writeImage(file("loader-at-end"), 0x20007FF0, TestFixture::pattern(16, 4)));
    // Valid HEX with no data at all, and data that is all 0xFF (erased RAM counts as unused).
    QVERIFY(IntelHexWriter::writeFile(file("loader-empty"), IntelHexWriter::endOfFile()));
    QVERIFY(IntelHexWriter::writeImage(file("loader-erased"), 0x20000000, QByteArray(32, char(0xFF))));
    // The record announces 0x10 data bytes but carries none, and zz is not a pair of hex digits,
    // so reading it has to fail.
    QVERIFY(IntelHexWriter::writeFile(file("broken"), QByteArrayLiteral(":10000000zz\n")));
}

void tst_Programmer::init()
{
    // Qt Test calls init before each data row too, so one row's messages can't leak into the next.
    captured.clear();
}

void tst_Programmer::cleanupTestCase()
{
    qInstallMessageHandler(nullptr);
}

// Maps a row's kind to a path in the temporary folder, so "loader-empty" gives loader-empty.hex.
// Nothing is created here; "missing" names an absent file because initTestCase writes none of that
// name.
QString tst_Programmer::file(const QString &kind)
{
    if (kind == QLatin1String("missing"))
        return dir.filePath(QStringLiteral("missing.hex"));
    return dir.filePath(kind + QStringLiteral(".hex"));
}

void tst_Programmer::constructionChecks_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("loader");
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("multiplier");
    // Expected lines; %L and %P stand for the quoted loader and program paths.
    QTest::addColumn<QStringList>("expected");

    // This line has to stay last in a failing row: constructionChecks expects the lines before it
    // from the constructor and this one from run.
    const QString invalidEn = QStringLiteral("Program started with invalid arguments! Exit.");
    const QString invalidRu = QStringLiteral("Программа запущена с некорректными аргументами! Завершение работы.");

    QTest::newRow("all three fail, english")
            << true << "missing" << "broken" << 3
            << QStringList {QStringLiteral("An error occured while reading the bootloader:  %L"),
                            QStringLiteral("An error occured while reading the user-program:  %P"),
                            QStringLiteral("Wrong speed multiplier value:  3"), invalidEn};
    QTest::newRow("all three fail, russian")
            << false << "broken" << "missing" << -2
            << QStringList {QStringLiteral("Ошибка чтения файла загрузчика:  %L"),
                            QStringLiteral("Ошибка чтения файла программы:  %P"),
                            QStringLiteral("Некорректное значение умножителя частоты обмена:  -2"), invalidRu};
    // The loader file is valid HEX, but its data lies at 0x20000000 instead of in flash, so it
    // passes as loader and fails as program.
    QTest::newRow("program file is a RAM image")
            << true << "loader" << "loader" << 8
            << QStringList {QStringLiteral("An error occured while reading the user-program:  %P"), invalidEn};
    QTest::newRow("loader past the end of RAM, english")
            << true << "loader-past-end" << "program" << 0
            << QStringList {QStringLiteral("The bootloader does not fit in RAM:  %L"), invalidEn};
    QTest::newRow("loader past the end of RAM, russian, with a bad multiplier")
            << false << "loader-past-end" << "program" << 17
            << QStringList {QStringLiteral("Загрузчик не помещается в ОЗУ:  %L"),
                            QStringLiteral("Некорректное значение умножителя частоты обмена:  17"), invalidRu};
    QTest::newRow("loader without data, english")
            << true << "loader-empty" << "program" << 0
            << QStringList {QStringLiteral("The bootloader holds no data:  %L"), invalidEn};
    QTest::newRow("loader of erased bytes only, russian, program missing")
            << false << "loader-erased" << "missing" << 0
            << QStringList {QStringLiteral("Загрузчик не содержит данных:  %L"),
                            QStringLiteral("Ошибка чтения файла программы:  %P"), invalidRu};
    // The upper edge that still fits: 0x7FF0 + 16 = 0x8000. An empty list marks the settings as
    // valid, which also keeps the row from calling run.
    QTest::newRow("loader ending exactly at the end of RAM") << true << "loader-at-end" << "program" << 16
                                                              << QStringList();
    QTest::newRow("valid settings") << false << "loader" << "program" << 6 << QStringList();
}

void tst_Programmer::constructionChecks()
{
    QFETCH(bool, english);
    QFETCH(QString, loader);
    QFETCH(QString, program);
    QFETCH(int, multiplier);
    QFETCH(QStringList, expected);

    ProgrammerSettings settings;
    settings.english = english;
    settings.bootloaderPath = file(loader);
    settings.programPath = file(program);
    settings.speedMultiplier = multiplier;
    // A port that cannot exist: a valid Programmer is never run here.
    settings.portName = dir.filePath(QStringLiteral("no-such-port"));

    for (QString &line : expected) {
        line.replace(QLatin1String("%L"), quoted(settings.bootloaderPath));
        line.replace(QLatin1String("%P"), quoted(settings.programPath));
    }

    // Declared before the Programmer that gets its address, so it is destroyed after it.
    ConsoleListener console(settings.english);
    Programmer programmer(settings, &console);
    if (expected.isEmpty()) {
        QCOMPARE(captured, QStringList());
        return;
    }
    // The invalid-arguments line comes from run, which touches no port.
    QCOMPARE(captured, expected.mid(0, expected.size() - 1));
    // A refused run adds exactly one line to those of the constructor.
    QVERIFY(!programmer.run());
    QCOMPARE(captured, expected);
}

void tst_Programmer::speedMultiplier_data()
{
    QTest::addColumn<int>("multiplier");
    QTest::addColumn<bool>("accepted");
    for (int m : {0, 1, 2, 4, 6, 8, 10, 12, 14, 16})
        QTest::addRow("%d", m) << m << true;
    // The last two values are negative ints; 0x80000010 has 16 in its low bits, so a check that
    // looked at those bits alone would accept it.
    for (int m : {3, 5, 15, 17, 18, 32, -1, -2, -16, int(0x80000000), int(0x80000010)})
        QTest::addRow("%d", m) << m << false;
}

void tst_Programmer::speedMultiplier()
{
    QFETCH(int, multiplier);
    QFETCH(bool, accepted);
    // The rule is checked by itself first, then through the constructor, so the two can't drift
    // apart.
    QCOMPARE(LineRate::isValidSpeedMultiplier(multiplier), accepted);

    ProgrammerSettings settings;
    settings.english = true;
    settings.bootloaderPath = file("loader");
    settings.programPath = file("program");
    settings.speedMultiplier = multiplier;
    ConsoleListener console(settings.english);
    Programmer programmer(settings, &console);
    const QStringList expected = accepted ? QStringList()
                                          : QStringList {QStringLiteral("Wrong speed multiplier value:  %1").arg(multiplier)};
    QCOMPARE(captured, expected);
}

void tst_Programmer::destructionIsSilent()
{
    ProgrammerSettings settings;
    settings.english = true;
    settings.bootloaderPath = file("missing");
    settings.programPath = file("missing");
    {
        ConsoleListener console(settings.english);
        Programmer programmer(settings, &console);
        QVERIFY(!programmer.run());
        // Cleared inside the scope, after run has reported; whatever is in the list after the
        // closing brace came from the two destructors.
        captured.clear();
    }
    QCOMPARE(captured, QStringList());
}

QTEST_GUILESS_MAIN(tst_Programmer)
#include "tst_programmer.moc"
