// The station's record: a torn last line moved aside at open, lines appended whole, and a path that
// cannot be opened refused.

#include <QtTest>

#include "records/RecordFile.h"
#include "support/TestFixture.h"

namespace {

// Gives "<missing>" for a file that cannot be opened, so that a file never made differs from an
// empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// Each test works in a temporary folder of its own and checks the bytes on disk, read back past
// RecordFile, as well as what its methods return.
class tst_RecordFile : public QObject
{
    Q_OBJECT
private slots:
    void openMovesTornLineAside_data();
    void openMovesTornLineAside();
    void appendsWholeLines();
    void refusesWhatCannotBeOpened_data();
    void refusesWhatCannotBeOpened();
};

void tst_RecordFile::openMovesTornLineAside_data()
{
    QTest::addColumn<QByteArray>("content");   // the file before open; "<none>": no file
    QTest::addColumn<QByteArray>("kept");      // the file after open
    QTest::addColumn<QByteArray>("tornBefore"); // FILE.torn before; "<none>": no file
    QTest::addColumn<QByteArray>("tornAfter");  // FILE.torn after

    // A marker for "make no file", needed because an empty QByteArray already means an empty file.
    const QByteArray none("<none>");
    // The text readFile() returns for an absent file: with nothing torn, open() must not leave an
    // empty .torn behind.
    const QByteArray missing("<missing>");
    const QByteArray line1("{\"result\":\"passed\"}\n");
    const QByteArray line2("{\"result\":\"failed\"}\n");
    // 10006 bytes with no newline, so the search for the last line's start has to go on over
    // several chunks.
    const QByteArray longTorn = "{\"x\":\"" + QByteArray(10000, 'a'); // longer than a read-back chunk

    QTest::newRow("no file: made empty") << none << QByteArray() << none << missing;
    QTest::newRow("empty") << QByteArray() << QByteArray() << none << missing;
    QTest::newRow("complete lines") << line1 + line2 << line1 + line2 << none << missing;
    QTest::newRow("torn last line") << line1 + "{\"res" << line1 << none << QByteArray("{\"res");
    QTest::newRow("only a torn line") << QByteArray("{\"start\":\"2") << QByteArray() << none
                                      << QByteArray("{\"start\":\"2");
    QTest::newRow("long torn line") << line1 + line2 + longTorn << line1 + line2 << none << longTorn;
    // A torn piece is added to what .torn already holds, with no separator: {"a and then {"b give
    // {"a{"b.
    QTest::newRow("added to an earlier .torn") << line1 + "{\"b" << line1 << QByteArray("{\"a") << QByteArray("{\"a{\"b");
}

void tst_RecordFile::openMovesTornLineAside()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, kept);
    QFETCH(QByteArray, tornBefore);
    QFETCH(QByteArray, tornAfter);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.jsonl"));
    if (content != "<none>")
        QVERIFY(TestFixture::writeFile(path, content));
    if (tornBefore != "<none>")
        QVERIFY(TestFixture::writeFile(path + QStringLiteral(".torn"), tornBefore));

    RecordFile record;
    QString error;
    QVERIFY2(record.open(path, &error), qPrintable(error));
    QCOMPARE(readFile(path), kept);
    QCOMPARE(readFile(record.tornPath()), tornAfter);
    QCOMPARE(record.tornPath(), path + QStringLiteral(".torn"));
    // Only the bytes moved by this open count. For "torn last line" that is 25 - 20 = 5; for the
    // earlier .torn it is 3, though that file then holds 6.
    const qint64 moved = content == "<none>" ? 0 : content.size() - kept.size();
    QCOMPARE(record.tornBytes(), moved);

    // What comes next starts a line of its own.
    QVERIFY(record.append("{\"next\":1}", &error));
    // append() adds the newline itself, and the new line must not be glued to the torn one.
    QCOMPARE(readFile(path), kept + "{\"next\":1}\n");
}

void tst_RecordFile::appendsWholeLines()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.jsonl"));
    RecordFile first;
    // Both stay open at once, so an append has to go to the file's current end and not to an
    // offset remembered from open().
    RecordFile second; // another station on the same file
    QString error;
    QVERIFY(first.open(path, &error));
    QVERIFY(second.open(path, &error));
    QVERIFY(first.append("{\"a\":1}", &error));
    QVERIFY(second.append("{\"b\":2}", &error));
    // Non-ASCII text goes in as UTF-8 bytes and must come back unchanged.
    QVERIFY(first.append(QStringLiteral("{\"порт\":3}").toUtf8(), &error));
    QCOMPARE(TestFixture::readLines(path),
             QStringList({QStringLiteral("{\"a\":1}"), QStringLiteral("{\"b\":2}"), QStringLiteral("{\"порт\":3}")}));
}

void tst_RecordFile::refusesWhatCannotBeOpened_data()
{
    QTest::addColumn<QString>("relativePath");
    // open() makes a missing file, but not the folders on the way to it.
    QTest::newRow("missing folder") << QStringLiteral("no/such/folder/record.jsonl");
    QTest::newRow("a folder") << QStringLiteral("folder");
}

void tst_RecordFile::refusesWhatCannotBeOpened()
{
    QFETCH(QString, relativePath);
    QTemporaryDir dir;
    // Made for both rows; the second one tries to open this folder as if it were a file.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    RecordFile record;
    QString error;
    QVERIFY(!record.open(dir.filePath(relativePath), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!record.isOpen());
    // After a refused open the object stays usable: append() reports failure instead of writing.
    QVERIFY(!record.append("{}", &error));
}

QTEST_GUILESS_MAIN(tst_RecordFile)
#include "tst_recordfile.moc"
