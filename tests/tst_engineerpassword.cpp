// The line engineer's password: PBKDF2-HMAC-SHA256 against published test vectors, the salted key
// kept in the machine's file (never the password), matched and refused, and a file that holds
// nothing usable taken as no password.

#include <QtTest>

#include "gui/EngineerPassword.h"
#include "support/TestFixture.h"

// The tests go from the derivation up to the file: pbkdf2 checks the bare function, keptAndMatched
// takes one password through make, write, read and matches, and unusableFile gives read contents
// it has to turn down. Tests that need a file make their own temporary directory, so none depends
// on another's files.
class tst_EngineerPassword : public QObject
{
    Q_OBJECT
private slots:
    void pbkdf2_data();
    void pbkdf2();
    void keptAndMatched();
    void unusableFile_data();
    void unusableFile();
};

void tst_EngineerPassword::pbkdf2_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<int>("iterations");
    // In bytes, while the key column is hexadecimal text: 32 bytes are 64 digits, 40 bytes are 80.
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("key");
    // With one iteration the block is a single HMAC result; the next row adds the first chained
    // round. If this row passes and the next fails, look at the chaining.
    QTest::newRow("1") << QByteArray("password") << QByteArray("salt") << 1 << 32
                       << QByteArray("120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
    QTest::newRow("2") << QByteArray("password") << QByteArray("salt") << 2 << 32
                       << QByteArray("ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43");
    QTest::newRow("4096") << QByteArray("password") << QByteArray("salt") << 4096 << 32
                          << QByteArray("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
    // Longer than one block of the hash: the second block's start.
    QTest::newRow("two blocks") << QByteArray("passwordPASSWORDpassword") << QByteArray("saltSALTsaltSALTsaltSALTsaltSALTsalt")
                                << 4096 << 40
                                << QByteArray("348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9");
}

void tst_EngineerPassword::pbkdf2()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, salt);
    QFETCH(int, iterations);
    QFETCH(int, length);
    QFETCH(QByteArray, key);
    // toHex() writes lower-case digits, so the keys in the table have to be lower case too.
    QCOMPARE(EngineerPassword::pbkdf2(password, salt, iterations, length).toHex(), key);
}

void tst_EngineerPassword::keptAndMatched()
{
    QTemporaryDir dir;
    // The folder velkora does not exist in the fresh temporary directory, so write() succeeds only
    // if the folder gets created on the way.
    const QString path = dir.filePath(QStringLiteral("velkora/station-gui.conf"));
    QString error;
    const EngineerPassword made = EngineerPassword::make(QStringLiteral("Ключ линии 7"), 2000);
    QVERIFY2(made.write(path, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray kept = file.readAll();
    QVERIFY(!kept.contains(QStringLiteral("Ключ").toUtf8()));
    QVERIFY2(kept.startsWith("[engineer]\npassword=pbkdf2-sha256$2000$"), kept.constData());
    const EngineerPassword read = EngineerPassword::read(path);
    QVERIFY(read.isSet());
    // The encoded text carries the iteration count as well as the key, so equality here shows that
    // nothing was lost between write and read.
    QCOMPARE(read.encoded(), made.encoded());
    QVERIFY(read.matches(QStringLiteral("Ключ линии 7")));
    // Only the case of the first letter differs.
    QVERIFY(!read.matches(QStringLiteral("ключ линии 7")));
    QVERIFY(!read.matches(QString()));
    // Each password made gets a salt of its own: the same password, another key.
    QVERIFY(EngineerPassword::make(QStringLiteral("Ключ линии 7"), 2000).encoded() != made.encoded());
    // The environment variable names the file the window reads.
    const QByteArray before = qgetenv(EngineerPassword::EnvironmentVariable);
    qputenv(EngineerPassword::EnvironmentVariable, path.toLocal8Bit());
    QCOMPARE(EngineerPassword::path(), path);
    QVERIFY(EngineerPassword::read().isSet());
    qputenv(EngineerPassword::EnvironmentVariable, before);
}

void tst_EngineerPassword::unusableFile_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::newRow("no file") << QByteArray();
    QTest::newRow("no key") << QByteArray("[engineer]\n");
    QTest::newRow("the password itself") << QByteArray("[engineer]\npassword=line-7\n");
    QTest::newRow("other scheme") << QByteArray("[engineer]\npassword=md5$1$c2FsdA==$AAAA\n");
    QTest::newRow("short key") << QByteArray("[engineer]\npassword=pbkdf2-sha256$1000$c2FsdA==$AAAA\n");
    // Apart from the count of 0 this value has the form of a usable one, with a key of full
    // length, so the count alone has to get it refused.
    QTest::newRow("no iterations") << QByteArray(
        "[engineer]\npassword=pbkdf2-sha256$0$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=\n");
}

void tst_EngineerPassword::unusableFile()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("station-gui.conf"));
    // With empty content the file is never created, and read() gets a path that does not exist.
    if (!content.isEmpty())
        QVERIFY(TestFixture::writeFile(path, content));
    const EngineerPassword read = EngineerPassword::read(path);
    QVERIFY(!read.isSet());
    // This is the text one row stores in the clear: comparing it directly with the file's value
    // would let it in.
    QVERIFY(!read.matches(QStringLiteral("line-7")));
    // A password that is not set must not count as an empty one that a null entry matches.
    QVERIFY(!read.matches(QString()));
}

QTEST_GUILESS_MAIN(tst_EngineerPassword)
#include "tst_engineerpassword.moc"
