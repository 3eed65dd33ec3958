// The file velkora-read writes: its contents in each format, and a path that keeps what it held
// until the whole file is committed.
#include <QtTest>

#include <QTemporaryDir>

#include "reader/FlashImageFile.h"
#include "hex/HexFlashParser.h"
#include "support/TestFixture.h"

// Each test works in its own temporary folder, so the folder listings can be compared exactly and
// a leftover file shows up.
class tst_FlashImageFile : public QObject
{
    Q_OBJECT

private slots:
    void contents_data();
    void contents();
    void hexReadsBack();
    void uncommittedKeepsTheOldFile();
    void refusedPaths_data();
    void refusedPaths();
};

void tst_FlashImageFile::contents_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<quint32>("address");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("text");

    // The address is given but must not appear: without data no address record is written.
    QTest::newRow("no bytes: the end record alone") << int(FlashImageFile::Hex) << 0x08000000u << QByteArray()
                                                  << QByteArray(":00000001FF\n");
    // The first record carries the upper half of the address, 0x0800. Each checksum makes its
    // record's bytes add up to zero: 05 and 01 to 05 add up to 0x14, hence EC.
    QTest::newRow("one record at the window's start")
        << int(FlashImageFile::Hex) << 0x08000000u << QByteArray::fromHex("0102030405")
        << QByteArray(":020000040800F2\n:050000000102030405EC\n:00000001FF\n");
    // The start address leaves no trace in a binary file: no padding stands for the 0x1000 bytes
    // before it.
    QTest::newRow("bin: the bytes as they are") << int(FlashImageFile::Binary) << 0x08001000u
                                              << QByteArray::fromHex("ff00a5") << QByteArray::fromHex("ff00a5");
    QTest::newRow("bin: no bytes") << int(FlashImageFile::Binary) << 0x08000000u << QByteArray() << QByteArray();
}

void tst_FlashImageFile::contents()
{
    QFETCH(int, format);
    QFETCH(quint32, address);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, text);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("flash"));
    FlashImageFile file(path, FlashImageFile::Format(format));
    QVERIFY(file.open());
    // The file is read back while the object still lives, so commit() itself must put the contents
    // in place and not leave it to the destructor.
    QVERIFY(file.commit(address, bytes));
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), text);
}

void tst_FlashImageFile::hexReadsBack()
{
    // A part that crosses no page, read back with the programmer's own reader.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("part.hex"));
    // 4101 bytes is no multiple of 8 or 16, so the end of the data has to be written as a short
    // record.
    const QByteArray bytes = TestFixture::pattern(4096 + 5, 3);
    FlashImageFile file(path, FlashImageFile::Hex);
    QVERIFY(file.open());
    QVERIFY(file.commit(0x08001000, bytes));
    HexFlashParser image;
    image.setFileName(path);
    QVERIFY(image.readFile());
    // The buffer starts at 0x08000000, so data for 0x08001000 is found at 0x1000, and what lies
    // before it must still be 0xFF.
    QCOMPARE(image.imageBuffer().mid(0x1000, bytes.size()), bytes);
    QCOMPARE(image.imageBuffer().left(0x1000), QByteArray(0x1000, char(0xFF)));
}

void tst_FlashImageFile::uncommittedKeepsTheOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("backup.hex"));
    QVERIFY(TestFixture::writeFile(path, "the old backup"));
    {
        // The inner block destroys the object before the checks, so they see what its cleanup
        // leaves behind.
        FlashImageFile file(path, FlashImageFile::Hex);
        QVERIFY(file.open());
        // The run fails: nothing is committed.
    }
    QFile old(path);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("the old backup"));
    old.close();
    // No temporary file stays beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList {QStringLiteral("backup.hex")});
}

void tst_FlashImageFile::refusedPaths_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("folder that does not exist") << QStringLiteral("missing/out.hex");
    QTest::newRow("a folder") << QStringLiteral("folder");
    QTest::newRow("no name") << QString();
}

void tst_FlashImageFile::refusedPaths()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    // The empty name is passed on as it is, because dir.filePath() would turn it into the folder's
    // own path and repeat the row before.
    FlashImageFile file(name.isEmpty() ? QString() : dir.filePath(name), FlashImageFile::Binary);
    QVERIFY(!file.open());
    // A commit after a failed open must fail too, and neither call may create the missing folder
    // or a file.
    QVERIFY(!file.commit(0x08000000, QByteArray("x")));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), QStringList {QStringLiteral("folder")});
}

QTEST_GUILESS_MAIN(tst_FlashImageFile)
#include "tst_flashimagefile.moc"
