// Provisioning lists end to end, with the real executables: velkora-records list import refusing
// bad files by their lines and storing nothing of them; velkora-station giving each board one row
// of an SQLite record's list, its fields in the board's flash, a secret's value in no output,
// record, spool or table but the list's own; the row of a board that failed before the load
// returned, of one that failed in it voided; a JSON Lines record refused at start.

#include <QtTest>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

#include <signal.h>

#include <map>
#include <memory>
#include <vector>

#include "hex/IntelHexWriter.h"
#include "programmer/ProgrammerOptionsEnum.h"
#include "records/RecordSchema.h"
#include "records/RecordTarget.h"
#include "station/StationJob.h"
#include "station/StationSettings.h"
#include "support/BoardProcess.h"
#include "support/PostgresServer.h"
#include "support/StationProcess.h"
#include "support/TestFixture.h"

namespace {

// The dump of a board starts at FlashBase, so an address minus FlashBase is an offset into it:
// KeyAddress is at 0x3000. KeyAddress and LabelAddress stand as text in the JSON of job() too, and
// both places have to change together.
constexpr quint32 FlashBase = 0x08000000;
constexpr int ProgramSize = 4 * 1024;
constexpr quint32 KeyAddress = 0x08003000;
constexpr quint32 LabelAddress = 0x08003010;

// An exitCode of -1 stands for a program that did not start, did not finish in time or crashed, so
// it differs from the 0 and 1 the tests compare with.
struct Output
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs velkora-records to its end in the given folder. After a timeout the process is killed and
// reaped, and the result keeps -1 and empty texts, so a caller's exit code check fails instead of
// hanging.
Output records(const QStringList &arguments, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral(VELKORA_RECORDS_EXE), arguments);
    Output output;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(10000);
        return output;
    }
    output.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    output.out = process.readAllStandardOutput();
    output.err = process.readAllStandardError();
    return output;
}

// Every value of every row of the table, as text.
QByteArray tableText(const RecordTarget &target, const QString &table)
{
    // Each call opens a connection under a name of its own, such as "dump-1" and then "dump-2", so
    // no call reuses one that an earlier call has removed.
    static int count = 0;
    const QString name = QStringLiteral("dump-%1").arg(++count);
    // Stays empty when the database can't be opened or the query fails, which a caller can't tell
    // from a table without rows. The polling in the PostgreSQL test relies on this while the
    // server is down.
    QByteArray text;
    {
        RunMessage reason;
        if (RecordSchema::open(target, name, &reason)) {
            // The query lives in this inner block so that it is gone before removeDatabase()
            // below. Qt warns of a connection still in use when a query outlives it.
            QSqlQuery query(QSqlDatabase::database(name));
            // The text is put straight after FROM, so a caller may add a condition to the table's
            // name, as in "runs WHERE result <> 'started'".
            if (query.exec(QStringLiteral("SELECT * FROM ") + table)) {
                while (query.next()) {
                    // A tab follows each value, the last one too, so splitting a line at tabs
                    // gives one empty element more than the table has columns.
                    for (int i = 0; i < query.record().count(); ++i)
                        text += query.value(i).toString().toUtf8() + '\t';
                    text += '\n';
                }
            }
        }
        // The false keeps database() from opening the connection again just to close it.
        QSqlDatabase::database(name, false).close();
    }
    QSqlDatabase::removeDatabase(name);
    return text;
}

// The key is computed from the row's number, so a test can work out what a board must hold from
// the identifier alone: row 3 gives the first 16 bytes of the SHA-256 of "3velkora". 16 is also
// the size of the job's key field.
QByteArray secretKey(int row)
{
    return QCryptographicHash::hash(QByteArray::number(row) + "velkora", QCryptographicHash::Sha256).left(16);
}

} // namespace

// The images written by initTestCase() are shared by the tests through job(). Everything else,
// such as records, ports and job files, is made in temporary folders of each test, so no test sees
// the rows or runs of another.
class tst_ProvisioningList : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void importRefused_data();
    void importRefused();
    void rowsGivenOnce();
    void jsonLinesRefusedAtStart();
    void threeStationsOneListThroughACrashAndAnOutage();

private:
    QString job(const QString &folder, const QString &record, const QString &ports) const;

    QTemporaryDir dir;
    QString loaderPath;
    QString programPath;
    QByteArray program;
};

void tst_ProvisioningList::initTestCase()
{
    QVERIFY(dir.isValid());
    loaderPath = dir.filePath(QStringLiteral("loader.hex"));
    programPath = dir.filePath(QStringLiteral("program.hex"));
    program = TestFixture::pattern(ProgramSize, 17);
    // Both images are byte patterns, not machine code: the boards here are processes of
    // VELKORA_BOARD_EXE.
    QVERIFY(IntelHexWriter::writeImage(loaderPath, 0x20000000, TestFixture::pattern(256, 2)));
    QVERIFY(IntelHexWriter::writeImage(programPath, FlashBase, program));
}

// Writes the job file that a station is started with and returns its path. The file's name is
// fixed, so two jobs need two folders. QVERIFY can't be used in a function that returns a value,
// so a refusal goes to the test's log as a warning.
QString tst_ProvisioningList::job(const QString &folder, const QString &record, const QString &ports) const
{
    StationSettings settings;
    settings.programmer.bootloaderPath = loaderPath;
    settings.programmer.programPath = programPath;
    settings.programmer.options = ProgrammerOptionsEnum::Erase | ProgrammerOptionsEnum::Load | ProgrammerOptionsEnum::VerifyProgram;
    settings.programmer.speedMultiplier = 8;
    settings.portPatterns << ports;
    settings.recordPath = record;
    settings.serialNumbers = true;
    // The serial number comes straight after the program, at 0x08000000 + 0x1000 = 0x08001000,
    // well below the fields from the list.
    settings.serialAddress = FlashBase + ProgramSize;
    settings.serialFirst = 1;
    settings.job.name = QStringLiteral("keyed");
    // The key and the label name the same list, and the tests expect both from one row. The three
    // fields don't overlap: the key fills 0x08003000 to 0x0800300F, the label the next 16 bytes,
    // and the checksum starts at 0x08003020.
    const QByteArray fields = QByteArrayLiteral(R"([
        {"name": "key", "kind": "list", "list": "keys", "field": "key", "address": "0x08003000", "size": 16},
        {"name": "label", "kind": "list", "list": "keys", "field": "label", "address": "0x08003010", "size": 16},
        {"name": "crc", "kind": "crc32", "address": "0x08003020"}])");
    for (const QJsonValue &entry : QJsonDocument::fromJson(fields).array()) {
        BoardDataField field;
        RunMessage what;
        if (!BoardDataField::fromJson(entry.toObject(), &field, &what))
            qWarning() << what.text(true);
        settings.dataFields << field;
    }
    const QString path = QDir(folder).filePath(QStringLiteral("keyed.velkora-job"));
    RunMessage refusal;
    if (!StationJob::write(path, settings, &refusal))
        qWarning() << refusal.text(true);
    return path;
}

// Qt Test runs importRefused() once for each row here. The expected texts are without the
// program's name and the file's path, which importRefused() puts before them.
void tst_ProvisioningList::importRefused_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QStringList>("lines");

    const QByteArray key = secretKey(1).toHex();
    QTest::newRow("rows of every fault") << QByteArray("id,*key:hex,label\n"
                                                       "A1," + key + ",one\n"
                                                       "A2,0x12G4,two\n"
                                                       "A3," + key + "\n"
                                                       "A1," + key + ",again\n"
                                                       "," + key + ",none\n"
                                                       "A6,\"" + key + ",six\n"
                                                       "A7,123,seven\n")
                                         << QStringList {"line 3: the field \"key\" is not hexadecimal bytes",
                                                         "line 4: 2 values, the header has 3",
                                                         "line 5: the identifier \"A1\" is on line 2 too",
                                                         "line 6: no identifier",
                                                         "line 7: a quoted value is not closed",
                                                         "line 8: the field \"key\" is not hexadecimal bytes"};
    QTest::newRow("a header without fields") << QByteArray("id\nA1\n")
                                             << QStringList {"line 1: the header must name the identifier and at least one field"};
    // The good row's 1234 is there for the check that the value of a starred field is not told.
    QTest::newRow("an empty text field") << QByteArray("id,*pin\nA1,1234\nA2,\n")
                                         << QStringList {"line 3: the field \"pin\" is empty"};
}

void tst_ProvisioningList::importRefused()
{
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, lines);
    QTemporaryDir work;
    QFile file(work.filePath(QStringLiteral("rows.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(csv) == csv.size());
    // Closing writes out what QFile still buffers, so that the other process reads the whole file.
    file.close();
    const QString record = QStringLiteral("sqlite:") + work.filePath(QStringLiteral("line.sqlite"));
    const Output imported = records({"list", "import", file.fileName(), "--into", record, "--list", "keys"}, work.path());
    QCOMPARE(imported.exitCode, 1);
    QVERIFY(imported.out.isEmpty());
    const QStringList told = QString::fromUtf8(imported.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The count includes the closing line, so the file with every fault gives 6 + 1 = 7. It is
    // compared before the loop, which keeps at(i) within the list.
    QCOMPARE(told.size(), lines.size() + 1);
    for (int i = 0; i < lines.size(); ++i)
        QCOMPARE(told.at(i), QStringLiteral("velkora-records: %1: %2").arg(file.fileName(), lines.at(i)));
    QCOMPARE(told.last(), QStringLiteral("velkora-records: list import: nothing of %1 was imported").arg(file.fileName()));
    // No value of the file is told, a good row's secret neither.
    QVERIFY(!imported.err.contains(secretKey(1).toHex()));
    QVERIFY(!imported.err.contains("1234"));
    // Nothing of it is stored: the file is refused before the database is opened.
    QVERIFY(!QFile::exists(work.filePath(QStringLiteral("line.sqlite"))));
}

// Four rows are imported for three boards that end in three ways. Which board gets which row is
// not fixed, so the test reads the row from the record and derives the expected flash, label and
// hash from it.
void tst_ProvisioningList::rowsGivenOnce()
{
    QTemporaryDir work;
    QTemporaryDir state;
    // The station inherits this variable and keeps its runs under a folder of the test's own,
    // which is searched for secrets at the end.
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const QString ports = work.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    const QString database = work.filePath(QStringLiteral("line.sqlite"));
    const QString record = QStringLiteral("sqlite:") + database;
    RecordTarget target;
    RunMessage error;
    QVERIFY(target.parse(record, &error));

    QByteArray csv = "id,*key:hex,label\n";
    // The label holds a comma and is therefore quoted, which tests that the import doesn't split
    // it into two values.
    for (int r = 1; r <= 4; ++r)
        csv += "K" + QByteArray::number(r) + "," + secretKey(r).toHex() + ",\"board, " + QByteArray::number(r) + "\"\n";
    QFile file(work.filePath(QStringLiteral("keys.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(csv) == csv.size());
    file.close();
    const Output imported = records({"list", "import", file.fileName(), "--into", record, "--list", "keys"}, work.path());
    QVERIFY2(imported.exitCode == 0, imported.err.constData());
    QCOMPARE(imported.out, QByteArray("Imported 4 rows into the list \"keys\" of " + record.toUtf8() + ".\n"));
    // Again: every row is in the list already, and nothing more is stored.
    const Output twice = records({"list", "import", file.fileName(), "--into", record, "--list", "keys"}, work.path());
    QCOMPARE(twice.exitCode, 1);
    QVERIFY2(twice.err.startsWith("velkora-records: " + file.fileName().toUtf8() + ": line 2: the identifier \"K1\" is in the list \"keys\" already\n"),
             twice.err.constData());
    // One line for each of the four rows, and the closing line.
    QCOMPARE(twice.err.count('\n'), 5);

    // One board passes, one fails before the load (no prompt), one in it (a block's checksum).
    const QMap<QString, QStringList> faults {{"GOOD", {}},
                                             {"BEFORE", {"--fault", "no-prompt"}},
                                             {"INLOAD", {"--fault", "bad-checksum:0"}}};
    // A std::map, since QMap needs values it can copy and a unique_ptr can't be copied.
    std::map<QString, std::unique_ptr<BoardProcess>> boards;
    for (auto it = faults.cbegin(); it != faults.cend(); ++it) {
        QStringList arguments = it.value();
        arguments << "--link" << QDir(ports).filePath(QStringLiteral("usb-Velkora_Board_%1-if00-port0").arg(it.key())) << "--once";
        boards[it.key()].reset(new BoardProcess(QStringLiteral(VELKORA_BOARD_EXE), arguments));
        QVERIFY(boards[it.key()]->start());
    }
    // The boards are started first, so their links can be there when the station looks: with
    // --once it ends by itself and is not kept waiting for later boards.
    StationProcess station({"--english", "--once", "--job", job(work.path(), record, ports)}, work.path());
    QVERIFY(station.start());
    QVERIFY(station.waitForExit());
    QCOMPARE(station.exitCode(), 1); // two boards failed

    // K-rows by board: the record's data names each board's row.
    const Output found = records({"find", record, "--json"}, work.path());
    QCOMPARE(found.exitCode, 0);
    QMap<QString, QJsonObject> data;
    QMap<QString, QString> result;
    for (const QByteArray &line : found.out.split('\n')) {
        const QJsonObject run = QJsonDocument::fromJson(line).object();
        // The output ends with a line feed, so the split leaves an empty last piece, which parses
        // to an empty object.
        if (run.isEmpty())
            continue;
        const QString adapter = run.value("port").toObject().value("serialNumber").toString();
        data.insert(adapter, run.value("data").toObject());
        result.insert(adapter, run.value("result").toString());
    }
    QCOMPARE(result, (QMap<QString, QString> {{"GOOD", "passed"}, {"BEFORE", "failed"}, {"INLOAD", "failed"}}));
    const QJsonObject good = data.value("GOOD").value("key").toObject();
    // "K3" gives 3. A missing or malformed identifier gives 0, which the range check below
    // refuses.
    const int row = good.value("row").toString().mid(1).toInt();
    QVERIFY(row >= 1 && row <= 4);
    // For the key, whose column is starred in the header, the record holds a hash in place of the
    // value. The label isn't starred and is kept in full.
    QCOMPARE(good.value("sha256").toString(), QString::fromLatin1(QCryptographicHash::hash(secretKey(row), QCryptographicHash::Sha256).toHex()));
    QVERIFY(!good.contains("value"));
    // For row 1 the text "board, 1" is recorded as 0x626F6172642C2031. The upper case applies to
    // the digits alone, not to the x of the prefix.
    QCOMPARE(data.value("GOOD").value("label").toObject().value("value").toString(),
             QStringLiteral("0x") + QString::fromLatin1(QByteArray("board, " + QByteArray::number(row)).toHex()).toUpper());

    // The board that passed holds its row's fields; the board that failed in the load got no key of
    // its own in the record's list any more.
    QVERIFY(boards["GOOD"]->waitForExit(60000));
    const QByteArray flash = boards["GOOD"]->dump();
    QCOMPARE(flash.mid(int(KeyAddress - FlashBase), 16).toHex(), secretKey(row).toHex());
    const QByteArray label = "board, " + QByteArray::number(row);
    // A text shorter than its field is filled up with zero bytes: "board, 1" has 8 bytes and is
    // followed by 8 zeros.
    QCOMPARE(flash.mid(int(LabelAddress - FlashBase), 16), label + QByteArray(16 - label.size(), '\0'));

    // Given 1, voided 1 (the load had begun), the one before the load back among the 2 left.
    const Output status = records({"list", "status", record, "--list", "keys"}, work.path());
    QCOMPARE(status.exitCode, 0);
    QCOMPARE(QString::fromUtf8(status.out).simplified(), QStringLiteral("list left given voided keys 2 1 1"));

    // No secret anywhere but the board and the list's own rows: not in the station's output, the
    // record read back or exported, its tables, or the runs kept on the disk.
    QByteArray everything = station.standardOutput() + station.standardError() + found.out + found.err;
    everything += records({"export", record, "--format", "csv"}, work.path()).out;
    everything += records({"export", record, "--format", "jsonl"}, work.path()).out;
    // The table provisioning_rows is left out on purpose, as the list's own rows do hold the keys.
    // It is looked at by itself at the end.
    for (const char *table : {"runs", "run_steps", "run_data", "serial_series", "provisioning_lists"})
        everything += tableText(target, QString::fromLatin1(table));
    QDirIterator files(state.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile kept(files.next());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        everything += kept.readAll();
    }
    // Without this check, an empty collection would pass the search for secrets below without
    // proving anything.
    QVERIFY(everything.contains("K" + QByteArray::number(row))); // the row is named
    // All four rows are searched for, those that no board kept too, and each as lower case digits,
    // upper case digits and raw bytes.
    for (int r = 1; r <= 4; ++r) {
        const QByteArray key = secretKey(r);
        QVERIFY2(!everything.contains(key.toHex()) && !everything.contains(key.toHex().toUpper()) && !everything.contains(key),
                 qPrintable(QStringLiteral("row %1").arg(r)));
    }
    // The list itself must still have the key in the lower case form searched for above, which
    // shows that the search looks for the form in which it is stored.
    QVERIFY(tableText(target, "provisioning_rows").contains(secretKey(row).toHex()));
}

// A JSON Lines file has no list to take rows from, so the station must end at its start with a
// reason, and write no run.
void tst_ProvisioningList::jsonLinesRefusedAtStart()
{
    QTemporaryDir work;
    const QString record = work.filePath(QStringLiteral("runs.jsonl"));
    StationProcess station({"--english", "--once", "--job", job(work.path(), record, work.filePath("ports"))}, work.path());
    QVERIFY(station.start());
    QVERIFY(station.waitForExit());
    QCOMPARE(station.exitCode(), 1);
    const QString line = QStringLiteral("The job's provisioning list \"keys\" needs a database record (SQLite or PostgreSQL), "
                                        "not the JSON Lines file %1.").arg(record);
    QVERIFY2(station.standardError().contains(line.toUtf8()), station.standardError().constData());
    // The file may have been created, but nothing may be in it.
    QVERIFY(!QFile::exists(record) || QFileInfo(record).size() == 0);
}

// Follows 21 boards at three stations that share one list of 100 rows, through a killed station
// and a stopped server. The checks run on the final tables: 15 boards pass, 3 fail in the load, 2
// fail before it, and 1 run never ends. A board added or removed here changes the counts waited
// for and compared below.
void tst_ProvisioningList::threeStationsOneListThroughACrashAndAnOutage()
{
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    // Declared before the stations and boards, so it is destroyed after them and outlives their
    // connections.
    PostgresServer server;
    QString error;
    QVERIFY2(server.create(&error), qPrintable(error));
    QTemporaryDir work;
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    // libpq would otherwise read the password file of the user who runs the tests. This path names
    // a file that doesn't exist.
    qputenv("PGPASSFILE", QFile::encodeName(work.filePath(QStringLiteral("no-pgpass"))));
    const QString record = server.socketUrl();
    RecordTarget target;
    RunMessage refusal;
    QVERIFY(target.parse(record, &refusal));

    // 100 rows, each with its own key.
    QByteArray csv = "id,*key:hex,label\n";
    for (int r = 1; r <= 100; ++r)
        csv += "K" + QByteArray::number(r) + "," + secretKey(r).toHex() + ",row" + QByteArray::number(r) + "\n";
    QFile file(work.filePath(QStringLiteral("keys.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(csv) == csv.size());
    file.close();
    const Output imported = records({"list", "import", file.fileName(), "--into", record, "--list", "keys"}, work.path());
    QVERIFY2(imported.exitCode == 0, imported.err.constData());

    QStringList ports;
    std::vector<std::unique_ptr<StationProcess>> stations;
    // With a folder of ports for each station, no two stations reach for the same board, and the
    // list is the thing they compete for.
    for (int s = 0; s < 3; ++s) {
        ports << work.filePath(QStringLiteral("ports%1").arg(s));
        QVERIFY(QDir().mkpath(ports.last()));
    }
    // The same fields at every station, each with its own ports.
    QStringList jobs;
    for (int s = 0; s < 3; ++s) {
        const QString folder = work.filePath(QStringLiteral("job%1").arg(s));
        QVERIFY(QDir().mkpath(folder));
        jobs << job(folder, record, ports.at(s));
    }
    // Makes the process but doesn't start it, which the caller does. Without --once the station
    // goes on taking boards until it gets a signal.
    const auto startStation = [&](int s) {
        return std::unique_ptr<StationProcess>(new StationProcess({"--english", "--job", jobs.at(s)}, work.path()));
    };
    for (int s = 0; s < 3; ++s) {
        stations.push_back(startStation(s));
        QVERIFY(stations.back()->start());
    }

    // Boards by adapter name: G passes, N fails before the load (no prompt), C fails in it.
    std::map<QString, std::unique_ptr<BoardProcess>> boards;
    // The name is the key of the map, so it must be new for each board: using one again would
    // destroy the earlier process, whose flash is read at the end. Its first letter decides what
    // the last checks expect of its run.
    const auto plugIn = [&](int s, const QString &name, QStringList arguments) {
        arguments << "--link" << QDir(ports.at(s)).filePath(QStringLiteral("usb-Velkora_Board_%1-if00-port0").arg(name)) << "--once";
        boards[name].reset(new BoardProcess(QStringLiteral(VELKORA_BOARD_EXE), arguments));
        return boards[name]->start();
    };
    // Counts the runs that have a result. With the server down the text is empty and the count 0,
    // so waitForRuns() just goes on polling.
    const auto ended = [&] {
        QList<QByteArray> counted = tableText(target, QStringLiteral("runs WHERE result <> 'started'")).split('\n');
        counted.removeAll(QByteArray());
        return counted.size();
    };
    const auto waitForRuns = [&](int count) {
        QDeadlineTimer deadline(600000);
        while (ended() < count) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(250);
        }
        return true;
    };
    const QStringList noPrompt {"--fault", "no-prompt"};
    const QStringList badBlock {"--fault", "bad-checksum:0"};
    const QString erasing = QStringLiteral("Started a complete memory cleanup.");

    // A first wave on every station.
    for (int s = 0; s < 3; ++s) {
        QVERIFY(plugIn(s, QStringLiteral("G%1A1").arg(s), {}));
        QVERIFY(plugIn(s, QStringLiteral("G%1A2").arg(s), {}));
        QVERIFY(plugIn(s, QString::fromLatin1(s == 1 ? "N%1A3" : "C%1A3").arg(s), s == 1 ? noPrompt : badBlock));
    }
    // Three boards at three stations make 9. Waiting for them all means that no earlier board can
    // still print the erase message that is counted next.
    QVERIFY2(waitForRuns(9), stations.front()->standardOutput().constData());

    // A station killed while its board erases: the run never ends, its row stays given to it.
    const int erased = stations.front()->standardOutput().count(erasing.toUtf8());
    // An erase of a minute leaves ample time for the signal to arrive in the middle of it.
    QVERIFY(plugIn(0, QStringLiteral("SLOW"), {"--erase-ms", "60000"}));
    QVERIFY(stations.front()->waitForOutput(erasing, erased + 1));
    // SIGKILL can't be caught, so the station gets no chance to finish the run or hand its row
    // back.
    QVERIFY(stations.front()->signal(SIGKILL));
    QVERIFY(stations.front()->waitForExit());
    // The new station uses the same ports. If SLOW were still on them it could be run again, and
    // the counts below allow for one run of it.
    QVERIFY(boards["SLOW"]->stop());
    stations.front() = startStation(0);
    QVERIFY(stations.front()->start());

    // The server goes while two boards erase and comes back while three wait for their numbers.
    const int erasing1 = stations.at(1)->standardOutput().count(erasing.toUtf8());
    const int erasing2 = stations.at(2)->standardOutput().count(erasing.toUtf8());
    // These two boards have their rows before the server stops, so their results have to reach the
    // record although it is away.
    QVERIFY(plugIn(1, QStringLiteral("G1D"), {"--erase-ms", "3000"}));
    QVERIFY(plugIn(2, QStringLiteral("C2D"), {"--erase-ms", "3000", "--fault", "bad-checksum:0"}));
    QVERIFY(stations.at(1)->waitForOutput(erasing, erasing1 + 1));
    QVERIFY(stations.at(2)->waitForOutput(erasing, erasing2 + 1));
    QVERIFY2(server.stop(&error), qPrintable(error));
    for (int s = 0; s < 3; ++s)
        QVERIFY(plugIn(s, QStringLiteral("G%1W").arg(s), {}));
    // Each station must have met the outage before the server returns, or a board could get its
    // number without having waited for it.
    for (int s = 0; s < 3; ++s)
        QVERIFY2(stations.at(s)->waitForOutput(QStringLiteral("No new board starts until a serial number can be taken")),
                 stations.at(s)->standardOutput().constData());
    QVERIFY2(server.start(&error), qPrintable(error));
    // The 9 of the first wave, the 2 that were erasing and the 3 that waited. SLOW isn't among
    // them, as its run stays at 'started'.
    QVERIFY2(waitForRuns(14), stations.at(1)->standardOutput().constData());

    // A last wave.
    for (int s = 0; s < 3; ++s) {
        QVERIFY(plugIn(s, QStringLiteral("G%1B1").arg(s), {}));
        QVERIFY(plugIn(s, QString::fromLatin1(s == 0 ? "N%1B2" : "G%1B2").arg(s), s == 0 ? noPrompt : QStringList()));
    }
    // Six more boards make 14 + 6 = 20 ended runs.
    QVERIFY2(waitForRuns(20), stations.front()->standardOutput().constData());
    // All stations have to be gone before the tables are read, so that nothing changes between one
    // table and the next.
    for (auto &station : stations) {
        QVERIFY(station->signal(SIGTERM));
        QVERIFY(station->waitForExit());
    }

    // Each run's row, from its data; each row's state and holder.
    QMap<QString, QString> resultOf;   // run_id -> result
    QMap<QString, QString> adapterOf;  // run_id -> adapter
    for (const QByteArray &line : tableText(target, QStringLiteral("runs")).split('\n')) {
        const QList<QByteArray> values = line.split('\t');
        // Skips the empty piece after the last line feed. The values are taken by position, with
        // the run at 0, the adapter at 7 and the result at 19, so a change in the table's column
        // order has to be followed here.
        if (values.size() < 20)
            continue;
        resultOf.insert(QString::fromUtf8(values.at(0)), QString::fromUtf8(values.at(19)));
        adapterOf.insert(QString::fromUtf8(values.at(0)), QString::fromUtf8(values.at(7)));
    }
    // The 20 ended runs and that of SLOW.
    QCOMPARE(resultOf.size(), 21);
    QMap<QString, QString> rowOf; // run_id -> row identifier
    for (const QByteArray &line : tableText(target, QStringLiteral("run_data WHERE name = 'key'")).split('\n')) {
        const QList<QByteArray> values = line.split('\t');
        if (values.size() >= 3)
            rowOf.insert(QString::fromUtf8(values.at(0)), QJsonDocument::fromJson(values.at(2)).object().value("row").toString());
    }
    QMap<QString, QPair<QString, QString>> rows; // identifier -> state, run_id
    for (const QByteArray &line : tableText(target, QStringLiteral("provisioning_rows")).split('\n')) {
        const QList<QByteArray> values = line.split('\t');
        if (values.size() >= 6)
            rows.insert(QString::fromUtf8(values.at(2)), {QString::fromUtf8(values.at(4)), QString::fromUtf8(values.at(5))});
    }
    // No row may be lost or doubled, whatever its state.
    QCOMPARE(rows.size(), 100);

    QSet<QString> held; // rows that reached a board that kept or may have kept them
    int passed = 0;
    int voided = 0;
    QString slowRun;
    for (auto it = adapterOf.cbegin(); it != adapterOf.cend(); ++it) {
        const QString &runId = it.key();
        const QString &adapter = it.value();
        const QString result = resultOf.value(runId);
        if (adapter == QLatin1String("SLOW")) {
            // Killed: the row its number took in the same transaction stays given to it.
            QCOMPARE(result, QStringLiteral("started"));
            slowRun = runId;
            continue;
        }
        const QString row = rowOf.value(runId);
        QVERIFY2(!row.isEmpty(), qPrintable(adapter));
        if (adapter.startsWith(QLatin1Char('N'))) {
            // The board never got its row: back in the list, or given to a later board since.
            QCOMPARE(result, QStringLiteral("failed"));
            // Only the holder is compared, not the state, since a later board may have been given
            // this row. For the same reason the row isn't added to held.
            QVERIFY2(rows.value(row).second != runId, qPrintable(adapter));
            continue;
        }
        // The heart of the test: a row that went to one board in a load must not turn up in the
        // run of another, at any station.
        QVERIFY2(!held.contains(row), qPrintable(row + QStringLiteral(" twice, ") + adapter));
        held.insert(row);
        if (adapter.startsWith(QLatin1Char('C'))) {
            QCOMPARE(result, QStringLiteral("failed"));
            QCOMPARE(rows.value(row), qMakePair(QStringLiteral("voided"), runId));
            ++voided;
            continue;
        }
        QCOMPARE(result, QStringLiteral("passed"));
        QCOMPARE(rows.value(row), qMakePair(QStringLiteral("given"), runId));
        ++passed;
        BoardProcess *board = boards[adapter].get();
        QVERIFY(board->waitForExit(60000));
        // "K42" gives row 42, whose key is computed again and compared with the board's flash.
        QCOMPARE(board->dump().mid(int(KeyAddress - FlashBase), 16).toHex(), secretKey(row.mid(1).toInt()).toHex());
    }
    // Six in the first wave, G1D, the three that waited and five in the last wave make 15. The 3
    // voided rows are those of C0A3, C2A3 and C2D.
    QCOMPARE(passed, 15);
    QCOMPARE(voided, 3);
    QVERIFY(!slowRun.isEmpty());
    int given = 0;
    int left = 0;
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        if (it.value().first == QLatin1String("given")) {
            ++given;
            // A given row belongs to a board that passed or to the killed run. Any other holder
            // would be a row that should have been returned or voided.
            QVERIFY(it.value().second == slowRun || resultOf.value(it.value().second) == QLatin1String("passed"));
        } else if (it.value().first == QLatin1String("left")) {
            ++left;
            QVERIFY(it.value().second.isEmpty());
        }
    }
    // 15 rows of boards that passed and the one of SLOW make 16, which leaves 100 - 16 - 3 = 81.
    // The rows of the two N boards don't lower that number.
    QCOMPARE(given, passed + 1);
    QCOMPARE(left, 100 - passed - 1 - voided);
    const Output status = records({"list", "status", record}, work.path());
    QCOMPARE(QString::fromUtf8(status.out).simplified(),
             QStringLiteral("list left given voided keys %1 %2 %3").arg(left).arg(given).arg(voided));
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_ProvisioningList)
#include "tst_provisioninglist.moc"
