// The record's one JSON form: every line of the records under tests/records/, read into a run and
// written back, gives the same bytes; nothing of a line is kept beside the run's own fields.

#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>

#include "records/RecordedRun.h"

class tst_RecordedRun : public QObject
{
    Q_OBJECT
private slots:
    void lineWrittenBack_data();
    void lineWrittenBack();
};

void tst_RecordedRun::lineWrittenBack_data()
{
    QTest::addColumn<QByteArray>("line");
    const QDir folder(QStringLiteral(VELKORA_SOURCE_DIR "/tests/records"));
    const QStringList files = folder.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name);
    QVERIFY(!files.isEmpty());
    for (const QString &name : files) {
        QFile file(folder.filePath(name));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.last(), QByteArray());
        for (int i = 0; i + 1 < lines.size(); ++i)
            QTest::addRow("%s line %d", qPrintable(name), i + 1) << lines.at(i);
    }
    // A run of a job: the job's name and the job file's digest, in the line only then.
    QFile file(folder.filePath(files.first()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonObject json = QJsonDocument::fromJson(file.readLine()).object();
    json.insert(QStringLiteral("job"), QJsonObject {{QStringLiteral("name"), QStringLiteral("Thermostat rev C")},
                                                    {QStringLiteral("sha256"), QString(64, QLatin1Char('a'))}});
    QTest::newRow("a job's run") << QJsonDocument(json).toJson(QJsonDocument::Compact);
    // A run with data fields: their values, a secret as its row and digest.
    json.insert(QStringLiteral("data"),
                QJsonObject {{QStringLiteral("mac"), QStringLiteral("0x0012A3000010")},
                             {QStringLiteral("made"), 1799124189},
                             {QStringLiteral("key"), QJsonObject {{QStringLiteral("row"), QStringLiteral("K7")},
                                                                  {QStringLiteral("sha256"), QString(64, QLatin1Char('b'))}}}});
    QTest::newRow("a run with data fields") << QJsonDocument(json).toJson(QJsonDocument::Compact);
}

void tst_RecordedRun::lineWrittenBack()
{
    QFETCH(QByteArray, line);
    RecordedRun run;
    QString error;
    QVERIFY2(RecordedRun::fromLine(line, &run, &error), qPrintable(error));
    QCOMPARE(run.toLine(), line);
    // A line from before runs had an id keeps none: the reader gives it one, not the line.
    QCOMPARE(run.runId.isEmpty(), !line.contains("\"run_id\""));
    QCOMPARE(run.jobName.isEmpty(), !line.contains("\"job\""));
    QCOMPARE(run.jobSha256.isEmpty(), !line.contains("\"job\""));
    QCOMPARE(run.data.isEmpty(), !line.contains("\"data\""));
}

QTEST_GUILESS_MAIN(tst_RecordedRun)
#include "tst_recordedrun.moc"
