// One run's record line: the fields a production line keeps, from the run's events.

#include <QtTest>

#include "station/RunRecorder.h"

namespace {

RunRecorder::Station station()
{
    RunRecorder::Station s;
    s.host = QStringLiteral("line-1");
    s.version = QStringLiteral("1.1.1");
    s.bootloaderPath = QStringLiteral("loader.hex");
    s.programPath = QStringLiteral("program.hex");
    s.bootloaderSha256 = QByteArray(64, 'a');
    s.programSha256 = QByteArray(64, 'b');
    s.options = 2 | 4 | 8 | 16;
    s.speedMultiplier = 8;
    s.serialAddress = 0x0801FFFC;
    return s;
}

PortEntry port(bool usb)
{
    PortEntry p;
    p.portName = QStringLiteral("ttyUSB0");
    p.systemLocation = QStringLiteral("/dev/ttyUSB0");
    if (usb) {
        p.vendorIdentifier = 0x10c4;
        p.productIdentifier = 60000;
        p.serialNumber = QStringLiteral("0042");
    }
    return p;
}

QJsonObject parsed(const RunRecorder &record)
{
    const QByteArray line = record.run().toLine();
    if (line.contains('\n'))
        return QJsonObject();
    return QJsonDocument::fromJson(line).object();
}

QString stepsText(const QJsonObject &record)
{
    QStringList steps;
    for (const QJsonValue &value : record.value(QStringLiteral("steps")).toArray()) {
        const QJsonObject step = value.toObject();
        steps << QStringLiteral("%1 %2+%3 %4")
                     .arg(step.value(QStringLiteral("step")).toString())
                     .arg(step.value(QStringLiteral("startMs")).toInt())
                     .arg(step.value(QStringLiteral("durationMs")).toInt())
                     .arg(step.value(QStringLiteral("result")).toString());
    }
    return steps.join(QStringLiteral(", "));
}

const QDateTime Start = QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);

} // namespace

class tst_RunRecorder : public QObject
{
    Q_OBJECT
private slots:
    void passedRun();
    void failures_data();
    void failures();
};

void tst_RunRecorder::passedRun()
{
    RunRecorder record(station(), port(true));
    record.start(Start);
    record.setBoardNumber(1005);
    record.follow(RunEvent::stepStarted(RunStep::Synchronize, RunMessage(), 40));
    record.follow(RunEvent::stepFinished(RunStep::Synchronize, RunMessage(), 55));
    record.follow(RunEvent::stepStarted(RunStep::LoadProgram, RunMessage(), 60));
    record.follow(RunEvent::stepFinished(RunStep::LoadProgram, RunMessage(), 5060));
    record.finish(RunResult::Passed, Start.addMSecs(5100), 5100);

    const QJsonObject json = parsed(record);
    QCOMPARE(json.value(QStringLiteral("start")).toString(), QStringLiteral("2025-03-04T05:06:07.089Z"));
    QCOMPARE(json.value(QStringLiteral("end")).toString(), QStringLiteral("2025-03-04T05:06:12.189Z"));
    QCOMPARE(json.value(QStringLiteral("host")).toString(), QStringLiteral("line-1"));
    QCOMPARE(json.value(QStringLiteral("version")).toString(), QStringLiteral("1.1.1"));
    const QJsonObject portJson = json.value(QStringLiteral("port")).toObject();
    QCOMPARE(portJson.value(QStringLiteral("name")).toString(), QStringLiteral("ttyUSB0"));
    QCOMPARE(portJson.value(QStringLiteral("location")).toString(), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(portJson.value(QStringLiteral("vendorId")).toString(), QStringLiteral("0x10c4"));
    QCOMPARE(portJson.value(QStringLiteral("productId")).toString(), QStringLiteral("0xea60"));
    QCOMPARE(portJson.value(QStringLiteral("serialNumber")).toString(), QStringLiteral("0042"));
    QCOMPARE(json.value(QStringLiteral("bootloader")).toObject().value(QStringLiteral("sha256")).toString(), QString(64, QLatin1Char('a')));
    QCOMPARE(json.value(QStringLiteral("program")).toObject().value(QStringLiteral("path")).toString(), QStringLiteral("program.hex"));
    QCOMPARE(json.value(QStringLiteral("switches")).toArray(),
             QJsonArray({QStringLiteral("erase"), QStringLiteral("load"), QStringLiteral("verify_program"), QStringLiteral("run")}));
    QCOMPARE(json.value(QStringLiteral("speed")).toInt(), 8);
    QCOMPARE(json.value(QStringLiteral("baud")).toInt(), 115200);
    QCOMPARE(stepsText(json), QStringLiteral("connect 0+40 passed, synchronize 40+15 passed, load 60+5000 passed"));
    QCOMPARE(json.value(QStringLiteral("result")).toString(), QStringLiteral("passed"));
    QVERIFY(!json.contains(QStringLiteral("failure")));
    const QJsonObject board = json.value(QStringLiteral("board")).toObject();
    QCOMPARE(board.value(QStringLiteral("serialNumber")).toInt(), 1005);
    QCOMPARE(board.value(QStringLiteral("address")).toString(), QStringLiteral("0x0801FFFC"));
    // Every run has an identifier of its own, the same in each line written of it.
    const QString runId = json.value(QStringLiteral("run_id")).toString();
    QVERIFY(!QUuid::fromString(runId).isNull());
    QCOMPARE(runId, runId.toLower());
    QCOMPARE(runId, record.runId());
    QCOMPARE(parsed(record).value(QStringLiteral("run_id")).toString(), runId);
    QVERIFY(RunRecorder(station(), port(true)).runId() != runId);
}

void tst_RunRecorder::failures_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QJsonArray>("values");
    QTest::addColumn<QString>("steps");

    QTest::newRow("verification difference")
        << 0 << QStringLiteral("failed") << QStringLiteral("verify")
        << QStringLiteral("Error when checking the main program!\nAddress: \"0x8000010\" . Written: \"0x12\" . Read: \"0x34\" .")
        << QJsonArray({QStringLiteral("0x8000010"), QStringLiteral("0x12"), QStringLiteral("0x34")})
        << QStringLiteral("connect 0+10 passed, verify 10+90 failed");
    QTest::newRow("port held") << 1 << QStringLiteral("port-held") << QStringLiteral("connect")
                               << QStringLiteral("An error occured when opening the serial port  \"ttyUSB0\" !")
                               << QJsonArray({QStringLiteral("ttyUSB0")}) << QStringLiteral("connect 0+3 failed");
    QTest::newRow("interrupted") << 2 << QStringLiteral("interrupted") << QStringLiteral("erase")
                                 << QStringLiteral("interrupted") << QJsonArray()
                                 << QStringLiteral("connect 0+10 passed, erase 10+990 interrupted");
}

void tst_RunRecorder::failures()
{
    QFETCH(int, kind);
    QFETCH(QString, result);
    QFETCH(QString, step);
    QFETCH(QString, message);
    QFETCH(QJsonArray, values);
    QFETCH(QString, steps);

    RunRecorder record(station(), port(false));
    record.start(Start);
    RunResult ending = RunResult::Failed;
    if (kind == 0) {
        record.follow(RunEvent::stepStarted(RunStep::VerifyProgram, RunMessage(), 10));
        RunError error;
        error.lines << RunMessage("Error when checking the main program!", "Ошибка при проверке основной программы!")
                    << RunMessage("Address:", "Адрес:").value(QStringLiteral("0x8000010")).append(". Written:", ". Записано:")
                           .value(QStringLiteral("0x12")).append(". Read:", ". Прочитано:").value(QStringLiteral("0x34")).append(".", ".");
        record.follow(RunEvent::stepFailed(RunStep::VerifyProgram, error, 100));
        QCOMPARE(record.failureLines().first().text(false), QStringLiteral("Ошибка при проверке основной программы!"));
    } else if (kind == 1) {
        RunError error;
        error.portHeld = true;
        error.lines << RunMessage("An error occured when opening the serial port ", "Ошибка открытия порта ")
                           .value(QStringLiteral("ttyUSB0")).append("!", "!");
        record.follow(RunEvent::stepFailed(RunStep::Connect, error, 3));
        QVERIFY(record.portHeld());
        ending = RunResult::PortHeld;
    } else {
        record.follow(RunEvent::stepStarted(RunStep::EraseMemory, RunMessage(), 10));
        ending = RunResult::Interrupted;
    }
    record.finish(ending, Start.addSecs(1), 1000);

    const QJsonObject json = parsed(record);
    QCOMPARE(json.value(QStringLiteral("result")).toString(), result);
    const QJsonObject failure = json.value(QStringLiteral("failure")).toObject();
    QCOMPARE(failure.value(QStringLiteral("step")).toString(), step);
    QCOMPARE(failure.value(QStringLiteral("message")).toString(), message);
    QCOMPARE(failure.value(QStringLiteral("values")).toArray(), values);
    QCOMPARE(stepsText(json), steps);
    // Unknown adapter fields are left out; no number was given.
    QVERIFY(!json.value(QStringLiteral("port")).toObject().contains(QStringLiteral("vendorId")));
    QVERIFY(!json.contains(QStringLiteral("board")));
}

QTEST_GUILESS_MAIN(tst_RunRecorder)
#include "tst_runrecorder.moc"
