// The station's settings checked before Start, field by field: the programmer's own refusals of
// its files and rate, the record's target, the serial option and the number's place, the machine's
// configuration, each in both languages; and the next serial number, held to the number the
// record's state then gives. The start (StationSetup) refuses with the same lines.

#include <QtTest>

#include "hex/IntelHexWriter.h"
#include "programmer/ProgrammerOptionsEnum.h"
#include "records/SerialNumberState.h"
#include "station/SerialOption.h"
#include "station/StationSettingsCheck.h"
#include "station/StationSetup.h"
#include "support/TestFixture.h"

namespace {

constexpr quint32 RamBase = 0x20000000;
constexpr quint32 FlashBase = 0x08000000;

using Field = StationSettingsCheck::Field;
const QList<Field> Fields {Field::Configuration, Field::Loader, Field::Program, Field::Speed, Field::Record, Field::Serial};

} // namespace

class tst_StationSettingsCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void check_data();
    void check();

private:
    QTemporaryDir dir;
    QString configuration; // the folder the configuration file is looked for in
    QByteArray home;
    QByteArray dirs;
};

void tst_StationSettingsCheck::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(IntelHexWriter::writeImage(dir.filePath(QStringLiteral("loader.hex")), RamBase, TestFixture::pattern(256, 1)));
    QVERIFY(IntelHexWriter::writeImage(dir.filePath(QStringLiteral("program.hex")), FlashBase,
                                       TestFixture::pattern(8 * 1024, 7)));
    // A checksum that does not add up.
    QVERIFY(TestFixture::writeFile(dir.filePath(QStringLiteral("bad.hex")), ":020000040800F2\n:0400000001020304F0\n:00000001FF\n"));
    configuration = dir.filePath(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(configuration + QStringLiteral("/velkora")));
    home = qgetenv("XDG_CONFIG_HOME");
    dirs = qgetenv("XDG_CONFIG_DIRS");
    qputenv("XDG_CONFIG_HOME", configuration.toLocal8Bit());
    qputenv("XDG_CONFIG_DIRS", configuration.toLocal8Bit());
}

void tst_StationSettingsCheck::cleanupTestCase()
{
    qputenv("XDG_CONFIG_HOME", home);
    qputenv("XDG_CONFIG_DIRS", dirs);
}

void tst_StationSettingsCheck::check_data()
{
    QTest::addColumn<QString>("loader");           // in the test's folder
    QTest::addColumn<QString>("program");          // in the test's folder
    QTest::addColumn<int>("speed");
    QTest::addColumn<QString>("record");           // %1: a folder of the row's own
    QTest::addColumn<QString>("serial");           // the --serial value; empty: no serial numbers
    QTest::addColumn<QByteArray>("state");         // FILE.serial beside the record; empty: none
    QTest::addColumn<QByteArray>("conf");          // velkora-programmer.conf; empty: none
    QTest::addColumn<qint64>("lastGiven");
    QTest::addColumn<int>("field");                // the one refused field; -1: none
    QTest::addColumn<QString>("english");          // its refusal's start (%1: the test's folder)
    QTest::addColumn<QString>("russian");
    QTest::addColumn<qint64>("next");              // nextNumber(); -1: none to show
    QTest::addColumn<QString>("serialNote");       // in English

    const QString loader = QStringLiteral("loader.hex");
    const QString program = QStringLiteral("program.hex");
    const QString record = QStringLiteral("%1/record.jsonl");
    const QString serial = QStringLiteral("0x0801FFFC:1000");
    const int none = -1;

    QTest::newRow("good, no serial numbers") << loader << program << 8 << record << QString() << QByteArray()
                                             << QByteArray() << qint64(-1) << none << QString() << QString() << qint64(-1)
                                             << QString();
    QTest::newRow("first number, no state yet") << loader << program << 8 << record << serial << QByteArray()
                                                << QByteArray() << qint64(-1) << none << QString() << QString()
                                                << qint64(1000) << "Next number: 1000";
    QTest::newRow("from the state") << loader << program << 8 << record << serial << QByteArray("{\"next\": 1234}\n")
                                    << QByteArray() << qint64(-1) << none << QString() << QString() << qint64(1234)
                                    << "Next number: 1234";
    QTest::newRow("first above the state") << loader << program << 8 << record << serial << QByteArray("{\"next\": 5}\n")
                                           << QByteArray() << qint64(-1) << none << QString() << QString()
                                           << qint64(1000) << "Next number: 1000";
    QTest::newRow("every number given") << loader << program << 8 << record << serial
                                        << QByteArray("{\"next\": 4294967296}\n") << QByteArray() << qint64(-1) << none
                                        << QString() << QString() << SerialNumberState::Exhausted
                                        << "No serial number is left.";
    QTest::newRow("database, before a board took one")
        << loader << program << 8 << "sqlite:%1/runs.db" << serial << QByteArray() << QByteArray() << qint64(-1) << none
        << QString() << QString() << qint64(-1) << "Next number: from the series \"default\" in the database";
    QTest::newRow("database, after a board took one")
        << loader << program << 8 << "sqlite:%1/runs.db" << serial << QByteArray() << QByteArray() << qint64(41) << none
        << QString() << QString() << qint64(42) << "Next number: 42";

    QTest::newRow("loader missing") << "missing.hex" << program << 8 << record << serial << QByteArray() << QByteArray()
                                    << qint64(-1) << int(Field::Loader)
                                    << "An error occured while reading the bootloader:  \"%1/missing.hex\""
                                    << "Ошибка чтения файла загрузчика:  \"%1/missing.hex\"" << qint64(1000)
                                    << "Next number: 1000";
    // The number's place in the program is not looked at while the program is refused.
    QTest::newRow("program refused") << loader << "bad.hex" << 8 << record << "0x08000000:1" << QByteArray()
                                     << QByteArray() << qint64(-1) << int(Field::Program)
                                     << "An error occured while reading the user-program:  \"%1/bad.hex\""
                                     << "Ошибка чтения файла программы:  \"%1/bad.hex\"" << qint64(1)
                                     << "Next number: 1";
    QTest::newRow("speed") << loader << program << 3 << record << QString() << QByteArray() << QByteArray() << qint64(-1)
                           << int(Field::Speed) << "Wrong speed multiplier value:  3"
                           << "Некорректное значение умножителя частоты обмена:  3" << qint64(-1) << QString();
    QTest::newRow("record with a password") << loader << program << 8 << "postgresql://line:secret@localhost/records"
                                            << QString() << QByteArray() << QByteArray() << qint64(-1) << int(Field::Record)
                                            << "The record \"postgresql://line:***@localhost/records\" is refused: a password"
                                            << "Журнал \"postgresql://line:***@localhost/records\" отвергнут: пароль"
                                            << qint64(-1) << QString();
    QTest::newRow("serial option") << loader << program << 8 << record << "0x0801FFFC" << QByteArray() << QByteArray()
                                   << qint64(-1) << int(Field::Serial)
                                   << "Wrong --serial value \"0x0801FFFC\" (expected ADDRESS:FIRST, for instance "
                                      "0x0801FFFC:1000)."
                                   << "Некорректное значение --serial \"0x0801FFFC\" (ожидается АДРЕС:ПЕРВЫЙ, например "
                                      "0x0801FFFC:1000)."
                                   << qint64(-1) << QString();
    QTest::newRow("serial address") << loader << program << 8 << record << "0x08000002:1" << QByteArray() << QByteArray()
                                    << qint64(-1) << int(Field::Serial)
                                    << "The serial number's address 0x08000002 is not a multiple of 4."
                                    << "Адрес серийного номера 0x08000002 не кратен 4." << qint64(-1) << QString();
    QTest::newRow("serial number on the program") << loader << program << 8 << record << "0x08000100:1" << QByteArray()
                                                  << QByteArray() << qint64(-1) << int(Field::Serial)
                                                  << "The serial number at 0x08000100 would overwrite bytes of the program "
                                                     "%1/program.hex (--serial-overwrite allows it)."
                                                  << "Серийный номер по адресу 0x08000100 заменил бы байты программы "
                                                     "%1/program.hex (--serial-overwrite разрешает это)."
                                                  << qint64(-1) << QString();
    QTest::newRow("configuration") << loader << program << 8 << record << QString() << QByteArray() << QByteArray("[link]\nread_ahead=99\n")
                                   << qint64(-1) << int(Field::Configuration)
                                   << "Wrong value in the configuration file \"%1/config/velkora/velkora-programmer.conf\""
                                   << "Некорректное значение в файле настроек \"%1/config/velkora/velkora-programmer.conf\""
                                   << qint64(-1) << QString();
}

void tst_StationSettingsCheck::check()
{
    QFETCH(QString, loader);
    QFETCH(QString, program);
    QFETCH(int, speed);
    QFETCH(QString, record);
    QFETCH(QString, serial);
    QFETCH(QByteArray, state);
    QFETCH(QByteArray, conf);
    QFETCH(qint64, lastGiven);
    QFETCH(int, field);
    QFETCH(QString, english);
    QFETCH(QString, russian);
    QFETCH(qint64, next);
    QFETCH(QString, serialNote);

    QTemporaryDir work;
    const auto filled = [](const QString &text, const QString &folder) {
        return text.contains(QLatin1String("%1")) ? text.arg(folder) : text;
    };
    record = filled(record, work.path());
    const QString confPath = configuration + QStringLiteral("/velkora/velkora-programmer.conf");
    QFile::remove(confPath);
    if (!conf.isEmpty())
        QVERIFY(TestFixture::writeFile(confPath, conf));
    if (!state.isEmpty())
        QVERIFY(TestFixture::writeFile(record + QStringLiteral(".serial"), state));

    StationSettings settings;
    settings.programmer.bootloaderPath = dir.filePath(loader);
    settings.programmer.programPath = dir.filePath(program);
    settings.programmer.speedMultiplier = speed;
    settings.programmer.options = ProgrammerOptionsEnum::Erase | ProgrammerOptionsEnum::Load | ProgrammerOptionsEnum::Run;
    settings.recordPath = record;
    settings.serialNumbers = !serial.isEmpty();
    const StationSettingsCheck check(settings, serial, lastGiven);
    const bool serialParsed = SerialOption::check(serial, &settings.serialAddress, &settings.serialFirst).isEmpty();
    StationSetup setup;
    QSignalSpy answered(&setup, &StationSetup::opened);
    setup.open(check.settings());
    QVERIFY(answered.wait(60000));
    const StationSetup::Outcome outcome = setup.outcome();
    QFile::remove(confPath);

    // The start and the check cannot disagree: the programmer's lines of the fields, or the one
    // refusal of the field, or Ready. (A --serial text that does not parse never reaches the start,
    // and a record with no number left is the start's alone to refuse.)
    const QVector<RunMessage> inputLines {check.refusal(Field::Loader), check.refusal(Field::Program),
                                          check.refusal(Field::Speed)};
    QStringList expected;
    for (const RunMessage &line : inputLines) {
        if (!line.isEmpty())
            expected << line.text(true);
    }
    QStringList given;
    for (const RunMessage &line : setup.inputErrors())
        given << line.text(true);
    if (!expected.isEmpty()) {
        QCOMPARE(outcome, StationSetup::Outcome::InputsRefused);
        QCOMPARE(given, expected);
    } else if (field >= 0 && (field != int(Field::Serial) || serialParsed)) {
        QCOMPARE(outcome, StationSetup::Outcome::Refused);
        QCOMPARE(setup.refusal().text(true), check.refusal(Field(field)).text(true));
        QCOMPARE(setup.refusal().text(false), check.refusal(Field(field)).text(false));
    } else if (field < 0 && next < SerialNumberState::Exhausted) {
        QCOMPARE(outcome, StationSetup::Outcome::Ready);
    }

    QCOMPARE(check.valid(), field < 0);
    for (Field each : Fields) {
        const RunMessage refusal = check.refusal(each);
        if (int(each) != field) {
            QVERIFY2(refusal.isEmpty(), qPrintable(refusal.text(true)));
            continue;
        }
        QVERIFY2(refusal.text(true).startsWith(filled(english, dir.path())), qPrintable(refusal.text(true)));
        QVERIFY2(refusal.text(false).startsWith(filled(russian, dir.path())), qPrintable(refusal.text(false)));
    }
    QCOMPARE(check.nextNumber(), next);
    QCOMPARE(check.note(Field::Serial).text(true), serialNote);
    if (field != int(Field::Loader))
        QVERIFY(check.note(Field::Loader).text(true).startsWith(QStringLiteral("256 bytes used, SHA-256 ")));
    if (field < 0) {
        QCOMPARE(check.note(Field::Record).text(true),
                 record.startsWith(QLatin1String("sqlite:")) ? QStringLiteral("an SQLite database")
                                                             : QStringLiteral("a JSON Lines file"));
    }
    if (!check.settings().serialNumbers || field >= 0 || next >= SerialNumberState::Exhausted)
        return;
    StationSettingsCheck after = check;
    if (record.startsWith(QLatin1String("sqlite:"))) {
        // A database shows the one after the number the last board took.
        after.numberTaken(100);
        QCOMPARE(after.nextNumber(), qint64(101));
        QCOMPARE(after.note(Field::Serial).text(false), QStringLiteral("Следующий номер: 101"));
        return;
    }

    // The number shown is the one the record's state gives the next board; then the one after it.
    QVERIFY(TestFixture::writeFile(record, QByteArray()));
    SerialNumberState numbers;
    RunMessage error;
    QVERIFY2(numbers.open(record + QStringLiteral(".serial"), record, check.settings().serialFirst, &error),
             qPrintable(error.text(true)));
    quint32 taken = 0;
    QVERIFY2(numbers.take(&taken, &error), qPrintable(error.text(true)));
    QCOMPARE(qint64(taken), next);
    after.numberTaken(taken);
    QCOMPARE(after.nextNumber(), next + 1);
    QCOMPARE(after.note(Field::Serial).text(false), QStringLiteral("Следующий номер: %1").arg(next + 1));
}

QTEST_GUILESS_MAIN(tst_StationSettingsCheck)
#include "tst_stationsettingscheck.moc"
