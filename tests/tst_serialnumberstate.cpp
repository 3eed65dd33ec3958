// The serial-number state: numbers taken in order, each committed before it is given, never given
// twice by one station or by several sharing a record, and a state that does not parse refused.

#include <QtTest>

#include "records/SerialNumberState.h"
#include "support/TestFixture.h"

class tst_SerialNumberState : public QObject
{
    Q_OBJECT
private slots:
    void parses_data();
    void parses();
    void opens_data();
    void opens();
    void takesInOrderFromFirstOrState();
    void stationsSharingTheStateNeverGiveANumberTwice();
};

void tst_SerialNumberState::parses_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("next");
    QTest::newRow("written form") << SerialNumberState::format(1005) << true << qint64(1005);
    QTest::newRow("zero") << QByteArray("{\"next\":0}") << true << qint64(0);
    QTest::newRow("every number given") << QByteArray("{\"next\": 4294967296}") << true << (qint64(1) << 32);
    QTest::newRow("past 32 bits") << QByteArray("{\"next\": 4294967297}") << false << qint64(0);
    QTest::newRow("negative") << QByteArray("{\"next\": -1}") << false << qint64(0);
    QTest::newRow("fraction") << QByteArray("{\"next\": 1.5}") << false << qint64(0);
    QTest::newRow("text") << QByteArray("{\"next\": \"7\"}") << false << qint64(0);
    QTest::newRow("no key") << QByteArray("{\"last\": 7}") << false << qint64(0);
    QTest::newRow("torn") << QByteArray("{\"next\": 10") << false << qint64(0);
    QTest::newRow("a bare number") << QByteArray("7") << false << qint64(0);
}

void tst_SerialNumberState::parses()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, valid);
    QFETCH(qint64, next);
    qint64 parsed = -1;
    QCOMPARE(SerialNumberState::parse(content, &parsed), valid);
    if (valid)
        QCOMPARE(parsed, next);
}

void tst_SerialNumberState::opens_data()
{
    QTest::addColumn<QByteArray>("content"); // "<none>": no file
    QTest::addColumn<quint32>("first");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("refusal"); // empty: accepted; else the text the refusal holds

    QTest::newRow("no file") << QByteArray("<none>") << 1u << true << QString();
    QTest::newRow("empty file") << QByteArray() << 1u << true << QString();
    QTest::newRow("state") << SerialNumberState::format(50) << 1u << true << QString();
    QTest::newRow("garbage, english") << QByteArray("next=5\n") << 1u << true << QStringLiteral("does not hold");
    QTest::newRow("garbage, russian") << QByteArray("next=5\n") << 1u << false << QStringLiteral("не содержит");
    QTest::newRow("every number given") << SerialNumberState::format(SerialNumberState::Exhausted) << 1u << true
                                        << QStringLiteral("every 32-bit number");
    QTest::newRow("first past the last") << SerialNumberState::format(4294967295LL) << 1u << true << QString();
}

void tst_SerialNumberState::opens()
{
    QFETCH(QByteArray, content);
    QFETCH(quint32, first);
    QFETCH(bool, english);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("record.jsonl"));
    const QString path = record + QStringLiteral(".serial");
    if (content != "<none>")
        QVERIFY(TestFixture::writeFile(path, content));
    SerialNumberState state;
    RunMessage message;
    QCOMPARE(state.open(path, record, first, &message), refusal.isEmpty());
    const QString error = message.text(english);
    if (!refusal.isEmpty()) {
        QVERIFY2(error.contains(refusal), qPrintable(error));
        QVERIFY2(error.contains(path), qPrintable(error));
        QVERIFY(!error.contains(QLatin1Char('\n')));
    }
}

void tst_SerialNumberState::takesInOrderFromFirstOrState()
{
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("record.jsonl"));
    const QString path = record + QStringLiteral(".serial");
    QVERIFY(TestFixture::writeFile(record, QByteArray()));
    RunMessage error;
    quint32 number = 0;

    SerialNumberState state;
    QVERIFY(state.open(path, record, 1000, &error));
    QVERIFY(state.take(&number, &error));
    QCOMPARE(number, 1000u);
    QVERIFY(state.take(&number, &error));
    QCOMPARE(number, 1001u);
    // On the disk before the number is given: the next station (or the next start) goes on from there.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), SerialNumberState::format(1002));
    file.close();

    SerialNumberState lower; // a FIRST below the state never gives a number again
    QVERIFY(lower.open(path, record, 1, &error));
    QVERIFY(lower.take(&number, &error));
    QCOMPARE(number, 1002u);
    SerialNumberState higher; // a FIRST above it jumps ahead
    QVERIFY(higher.open(path, record, 5000, &error));
    QVERIFY(higher.take(&number, &error));
    QCOMPARE(number, 5000u);

    // The last 32-bit number, then none.
    QVERIFY(TestFixture::writeFile(path, SerialNumberState::format(4294967295LL)));
    QVERIFY(state.take(&number, &error));
    QCOMPARE(number, 4294967295u);
    QVERIFY(!state.take(&number, &error));
    QVERIFY(error.text(true).contains(QLatin1String("every 32-bit number")));
    // No temporary file is left beside the state.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
             QStringList({QStringLiteral("record.jsonl"), QStringLiteral("record.jsonl.serial")}));
}

void tst_SerialNumberState::stationsSharingTheStateNeverGiveANumberTwice()
{
    // Two stations are two processes: each here takes its numbers in a process of its own, a copy
    // of this test run with the "take" role.
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("record.jsonl"));
    QVERIFY(TestFixture::writeFile(record, QByteArray()));
    const int perStation = 40;
    QList<QProcess *> stations;
    for (int i = 0; i < 2; ++i) {
        QProcess *process = new QProcess(this);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELKORA_TAKE_NUMBERS"), record + QLatin1Char(':') + QString::number(perStation));
        process->setProcessEnvironment(environment);
        process->start(QCoreApplication::applicationFilePath(), QStringList());
        stations << process;
    }
    QSet<quint32> numbers;
    for (QProcess *process : stations) {
        QVERIFY(process->waitForFinished(120000));
        QCOMPARE(process->exitCode(), 0);
        for (const QByteArray &line : process->readAllStandardOutput().split('\n')) {
            if (line.isEmpty())
                continue;
            const quint32 number = line.toUInt();
            QVERIFY2(!numbers.contains(number), line.constData());
            numbers.insert(number);
        }
    }
    QCOMPARE(numbers.size(), 2 * perStation);
    QCOMPARE(*std::min_element(numbers.begin(), numbers.end()), 1u);
    QCOMPARE(*std::max_element(numbers.begin(), numbers.end()), quint32(2 * perStation));
}

// The "take" role of the test executable: VELKORA_TAKE_NUMBERS=RECORD:COUNT takes COUNT numbers from
// RECORD's state, starting at 1, and prints each on a line of its own.
static int takeNumbers(const QByteArray &role)
{
    const int colon = role.lastIndexOf(':');
    const QString record = QString::fromLocal8Bit(role.left(colon));
    const int count = role.mid(colon + 1).toInt();
    SerialNumberState state;
    RunMessage error;
    if (!state.open(record + QStringLiteral(".serial"), record, 1, &error))
        return 1;
    for (int i = 0; i < count; ++i) {
        quint32 number = 0;
        if (!state.take(&number, &error))
            return 1;
        std::printf("%u\n", number);
    }
    return 0;
}

int main(int argc, char *argv[])
{
    const QByteArray role = qgetenv("VELKORA_TAKE_NUMBERS");
    if (!role.isEmpty())
        return takeNumbers(role);
    QCoreApplication app(argc, argv);
    tst_SerialNumberState test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_serialnumberstate.moc"
