// The programmer's configuration file: where it is looked for, which values pass, and that a
// refused value ends the run with one line before any port is touched.
#include <QDir>
#include <QtTest>

#include "config/ConfigurationFile.h"
#include "hex/IntelHexWriter.h"
#include "support/BoardProcess.h"
#include "support/ProgrammerProcess.h"
#include "support/TestFixture.h"

// Each test writes configuration files under a temporary folder, points the XDG variables at it
// and then asks ConfigurationFile what it accepted or refused. The last test runs the real
// programmer against a board process instead, to check the message and that the port stays silent.
class tst_ConfigurationFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();

    void readAhead_data();
    void readAhead();
    void skipErasedBlocks_data();
    void skipErasedBlocks();
    void userFileBeforeSystemFiles_data();
    void userFileBeforeSystemFiles();
    void searchPaths_data();
    void searchPaths();
    void refusedValueEndsTheRunBeforeAnyPort_data();
    void refusedValueEndsTheRunBeforeAnyPort();

private:
    // This and systemFolder() only build paths and need the folder that init() creates. QtTest
    // fills a _data table before it calls init(), so the tables hold fixed text or paths, never
    // these folders.
    QString userFolder() const { return dir->filePath(QStringLiteral("user")); }
    QString systemFolder(int n) const { return dir->filePath(QStringLiteral("system%1").arg(n)); }
    static bool writeConfiguration(const QString &folder, const QByteArray &text);

    // Replaced for each row. Deleting the old QTemporaryDir also removes the files the previous
    // row wrote.
    QScopedPointer<QTemporaryDir> dir;
};

// Creates the velkora subfolder when needed and writes the file inside it. The result is false if
// either step fails, so callers wrap the call in QVERIFY to stop a test whose input was never
// written.
bool tst_ConfigurationFile::writeConfiguration(const QString &folder, const QByteArray &text)
{
    return QDir().mkpath(folder + QStringLiteral("/velkora"))
        && TestFixture::writeFile(folder + QStringLiteral("/velkora/velkora-programmer.conf"), text);
}

void tst_ConfigurationFile::init()
{
    // Each case starts from empty folders of its own: the user's and the machine's files never count.
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    // Set in this process, so both ConfigurationFile here and a child process given the system
    // environment see them. The first system folder comes before the second, and the order tests
    // rely on that.
    qputenv("XDG_CONFIG_HOME", userFolder().toLocal8Bit());
    qputenv("XDG_CONFIG_DIRS", (systemFolder(1) + QLatin1Char(':') + systemFolder(2)).toLocal8Bit());
}

void tst_ConfigurationFile::cleanupTestCase()
{
    // init() only replaces a folder when another row follows, so the last one is removed here.
    dir.reset();
}

void tst_ConfigurationFile::readAhead_data()
{
    QTest::addColumn<QByteArray>("file"); // null: no file at all
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("readAhead");
    QTest::addColumn<QString>("refusedValue");
    QTest::newRow("no file") << QByteArray() << true << 1 << QString();
    // The key counts only inside [link]: read_ahead=4 under [other] is passed over and the default
    // of 1 stands. The unknown key speed is no reason for refusal.
    QTest::newRow("no such key") << QByteArray("[link]\nspeed=8\n[other]\nread_ahead=4\n") << true << 1 << QString();
    QTest::newRow("1") << QByteArray("[link]\nread_ahead=1\n") << true << 1 << QString();
    QTest::newRow("8, spaces around") << QByteArray("[link]\nread_ahead = 8 \n") << true << 8 << QString();
    QTest::newRow("16") << QByteArray("[link]\r\nread_ahead=16\r\n") << true << 16 << QString();
    QTest::newRow("0") << QByteArray("[link]\nread_ahead=0\n") << false << 1 << "0";
    QTest::newRow("17") << QByteArray("[link]\nread_ahead=17\n") << false << 1 << "17";
    QTest::newRow("abc") << QByteArray("[link]\nread_ahead=abc\n") << false << 1 << "abc";
    // A key with nothing after the equals sign is a set but wrong value. It must not fall back to
    // the default as a missing key does.
    QTest::newRow("empty") << QByteArray("[link]\nread_ahead=\n") << false << 1 << "";
    QTest::newRow("negative") << QByteArray("[link]\nread_ahead=-4\n") << false << 1 << "-4";
    // A conversion that guesses the number base would read this as 8, which is in range. Only
    // plain decimal digits may pass.
    QTest::newRow("hexadecimal") << QByteArray("[link]\nread_ahead=0x8\n") << false << 1 << "0x8";
    QTest::newRow("with a unit") << QByteArray("[link]\nread_ahead=8 commands\n") << false << 1 << "8 commands";
    // QSettings would split this at the comma into a list. The refused value must still be the
    // text as it stands in the file.
    QTest::newRow("a list") << QByteArray("[link]\nread_ahead=4,8\n") << false << 1 << "4,8";
    // 4294967304 is 2^32 + 8. Cut down to 32 bits it would become 8 and pass, so the range must be
    // checked before any narrowing.
    QTest::newRow("far too large") << QByteArray("[link]\nread_ahead=4294967304\n") << false << 1 << "4294967304";
}

void tst_ConfigurationFile::readAhead()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, accepted);
    QFETCH(int, readAhead);
    QFETCH(QString, refusedValue);
    if (!file.isNull())
        QVERIFY(writeConfiguration(userFolder(), file));

    ConfigurationFile configuration;
    QCOMPARE(configuration.read(), accepted);
    // Checked for refused values too: after a failed read() the setting must hold its default of 1
    // and not the bad number.
    QCOMPARE(configuration.readAhead(), readAhead);
    if (accepted) {
        QVERIFY(configuration.refusedFile().isEmpty());
        return;
    }
    // A refusal has to name the file, the key with its section and the text found, since the
    // programmer's error line shows all three.
    QCOMPARE(configuration.refusedFile(), userFolder() + QStringLiteral("/velkora/velkora-programmer.conf"));
    QCOMPARE(configuration.refusedKey(), QStringLiteral("[link] read_ahead"));
    QCOMPARE(configuration.refusedValue(), refusedValue);
}

void tst_ConfigurationFile::skipErasedBlocks_data()
{
    QTest::addColumn<QByteArray>("file"); // null: no file at all
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("skip");
    QTest::addColumn<QString>("refusedValue");
    QTest::newRow("no file") << QByteArray() << true << false << QString();
    // The key stands in the wrong section, so the user's file does not set it. As with no file at
    // all, the value is then looked for in the system folder.
    QTest::newRow("another section") << QByteArray("[link]\nskip_erased_blocks=true\n") << true << false << QString();
    QTest::newRow("true") << QByteArray("[load]\nskip_erased_blocks=true\n") << true << true << QString();
    QTest::newRow("false, spaces around") << QByteArray("[load]\nskip_erased_blocks = false \n") << true << false << QString();
    QTest::newRow("beside read_ahead") << QByteArray("[link]\nread_ahead=8\n[load]\r\nskip_erased_blocks=true\r\n")
                                       << true << true << QString();
    QTest::newRow("1") << QByteArray("[load]\nskip_erased_blocks=1\n") << false << false << "1";
    QTest::newRow("yes") << QByteArray("[load]\nskip_erased_blocks=yes\n") << false << false << "yes";
    // The match is case-sensitive: only the lower-case words true and false pass.
    QTest::newRow("True") << QByteArray("[load]\nskip_erased_blocks=True\n") << false << false << "True";
    QTest::newRow("empty") << QByteArray("[load]\nskip_erased_blocks=\n") << false << false << "";
    QTest::newRow("a list") << QByteArray("[load]\nskip_erased_blocks=true,false\n") << false << false << "true,false";
}

// Runs each row with a bad system-wide value behind the user's file. That shows two things at
// once: a key the user sets, even to an empty or wrong value, keeps the system file out, and a key
// the user does not set lets the bad system value through.
void tst_ConfigurationFile::skipErasedBlocks()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, accepted);
    QFETCH(bool, skip);
    QFETCH(QString, refusedValue);
    if (!file.isNull())
        QVERIFY(writeConfiguration(userFolder(), file));
    // A system-wide value stands behind the user's file only for a key the user's file does not set.
    QVERIFY(writeConfiguration(systemFolder(1), "[load]\nskip_erased_blocks=maybe\n"));
    // Finding the section header is enough to tell the rows apart, because each row that has
    // [load] also sets the key in it. A null file contains nothing and gives false.
    const bool userSets = file.contains("[load]");

    ConfigurationFile configuration;
    // For the rows without [load], read() must fail on "maybe" although their accepted column is
    // true. That column speaks only for the user's own text.
    QCOMPARE(configuration.read(), accepted && userSets);
    if (!userSets) {
        QCOMPARE(configuration.refusedFile(), systemFolder(1) + QStringLiteral("/velkora/velkora-programmer.conf"));
        QCOMPARE(configuration.refusedValue(), QStringLiteral("maybe"));
        return;
    }
    // A refused value leaves the option off, which is why the rows with a wrong value expect false
    // here.
    QCOMPARE(configuration.skipErasedBlocks(), skip);
    if (accepted) {
        QVERIFY(configuration.refusedFile().isEmpty());
        return;
    }
    QCOMPARE(configuration.refusedFile(), userFolder() + QStringLiteral("/velkora/velkora-programmer.conf"));
    QCOMPARE(configuration.refusedKey(), QStringLiteral("[load] skip_erased_blocks"));
    QCOMPARE(configuration.refusedValue(), refusedValue);
}

// The search order is user folder, first system folder, second system folder, and the first file
// that sets the key decides. Null bytes mean that no file is written in that folder.
void tst_ConfigurationFile::userFileBeforeSystemFiles_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("system1");
    QTest::addColumn<QByteArray>("system2");
    QTest::addColumn<int>("readAhead");
    QTest::addColumn<int>("refusedIn"); // 0 user, 1 or 2 a system folder, -1 accepted
    const QByteArray four("[link]\nread_ahead=4\n");
    const QByteArray eight("[link]\nread_ahead=8\n");
    const QByteArray bad("[link]\nread_ahead=99\n");
    const QByteArray none;
    QTest::newRow("user's value wins") << four << eight << bad << 4 << -1;
    // The lookup goes on key by key, not file by file: a user's file that exists but lacks
    // read_ahead does not stop the search, so 8 comes from the first system folder.
    QTest::newRow("user's file without the key") << QByteArray("[link]\n") << eight << four << 8 << -1;
    QTest::newRow("first system folder first") << none << eight << four << 8 << -1;
    QTest::newRow("second system folder") << none << none << four << 4 << -1;
    QTest::newRow("user's good value hides a bad system one") << four << bad << none << 4 << -1;
    // The search ends at the first value found, good or bad. The 99 is refused and read_ahead
    // stays at 1, although the second system folder holds a good 4.
    QTest::newRow("bad system value, no user file") << none << bad << four << 1 << 1;
    QTest::newRow("bad user value") << bad << four << none << 1 << 0;
}

void tst_ConfigurationFile::userFileBeforeSystemFiles()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, system1);
    QFETCH(QByteArray, system2);
    QFETCH(int, readAhead);
    QFETCH(int, refusedIn);
    // Kept in the same order as files, and refusedIn is an index into it: 0 picks the user's
    // folder, 1 and 2 the system ones.
    const QStringList folders {userFolder(), systemFolder(1), systemFolder(2)};
    const QList<QByteArray> files {user, system1, system2};
    for (int i = 0; i < folders.size(); ++i) {
        if (!files.at(i).isNull())
            QVERIFY(writeConfiguration(folders.at(i), files.at(i)));
    }
    ConfigurationFile configuration;
    QCOMPARE(configuration.read(), refusedIn < 0);
    QCOMPARE(configuration.readAhead(), readAhead);
    if (refusedIn >= 0)
        QCOMPARE(configuration.refusedFile(), folders.at(refusedIn) + QStringLiteral("/velkora/velkora-programmer.conf"));
}

void tst_ConfigurationFile::searchPaths_data()
{
    QTest::addColumn<QByteArray>("configHome"); // null: unset
    QTest::addColumn<QByteArray>("configDirs");
    QTest::addColumn<QStringList>("expected");
    const QString home = QDir::homePath();
    const QString file = QStringLiteral("/velkora/velkora-programmer.conf");
    QTest::newRow("unset: ~/.config, then /etc/xdg")
            << QByteArray() << QByteArray() << QStringList {home + "/.config" + file, "/etc/xdg" + file};
    // The directory list is split at the colon and keeps its order. The slash that ends "/b/" must
    // not be doubled in the path built from it.
    QTest::newRow("set")
            << QByteArray("/tmp/h") << QByteArray("/a:/b/") << QStringList {"/tmp/h" + file, "/a" + file, "/b" + file};
    // Relative paths do not count (the XDG rules): the defaults stand in for them.
    QTest::newRow("relative paths ignored")
            << QByteArray("conf") << QByteArray("x:/c") << QStringList {home + "/.config" + file, "/c" + file};
    // A variable that is set but empty counts as unset, so the expected paths equal those of the
    // first row.
    QTest::newRow("empty values") << QByteArray("") << QByteArray("")
                                  << QStringList {home + "/.config" + file, "/etc/xdg" + file};
}

void tst_ConfigurationFile::searchPaths()
{
    QFETCH(QByteArray, configHome);
    QFETCH(QByteArray, configDirs);
    QFETCH(QStringList, expected);
    // Null and empty take different branches, since one row needs the variable absent and another
    // needs it present but empty. These values replace the ones from init(), which sets both
    // variables again before the next row.
    if (configHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", configHome);
    if (configDirs.isNull())
        qunsetenv("XDG_CONFIG_DIRS");
    else
        qputenv("XDG_CONFIG_DIRS", configDirs);
    QCOMPARE(ConfigurationFile::searchPaths(), expected);
}

void tst_ConfigurationFile::refusedValueEndsTheRunBeforeAnyPort_data()
{
    QTest::addColumn<QByteArray>("key"); // section/name
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("english");
    QTest::newRow("0") << QByteArray("link/read_ahead") << QByteArray("0") << true;
    QTest::newRow("17") << QByteArray("link/read_ahead") << QByteArray("17") << true;
    QTest::newRow("abc") << QByteArray("link/read_ahead") << QByteArray("abc") << true;
    QTest::newRow("empty") << QByteArray("link/read_ahead") << QByteArray("") << true;
    QTest::newRow("abc, russian") << QByteArray("link/read_ahead") << QByteArray("abc") << false;
    QTest::newRow("skip yes") << QByteArray("load/skip_erased_blocks") << QByteArray("yes") << true;
    QTest::newRow("skip yes, russian") << QByteArray("load/skip_erased_blocks") << QByteArray("yes") << false;
}

void tst_ConfigurationFile::refusedValueEndsTheRunBeforeAnyPort()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(bool, english);
    // Splits at the slash: "link/read_ahead" gives the section "link" and the name "read_ahead",
    // which go into the file and later into the expected message.
    const QByteArray section = key.left(key.indexOf('/'));
    const QByteArray name = key.mid(key.indexOf('/') + 1);
    QVERIFY(writeConfiguration(userFolder(), "[" + section + "]\n" + name + "=" + value + "\n"));
    const QString loader = dir->filePath(QStringLiteral("loader.hex"));
    const QString program = dir->filePath(QStringLiteral("program.hex"));
    // Both images are written as proper hex files, so the configuration value is left as the
    // reason for the run to fail.
    QVERIFY(IntelHexWriter::writeImage(loader, 0x20000000, TestFixture::pattern(64, 1)));
    QVERIFY(IntelHexWriter::writeImage(program, 0x08000000, TestFixture::pattern(256, 2)));

    // The board is running and its port is passed to the programmer, so an early open or write
    // would reach something that records it.
    BoardProcess board(QStringLiteral(VELKORA_BOARD_EXE));
    QVERIFY(board.start());
    QStringList arguments {loader, program, QStringLiteral("--port"), board.ptyPath(), QStringLiteral("--erase"),
                           QStringLiteral("--load"), QStringLiteral("--verify_program"), QStringLiteral("--speed"),
                           QStringLiteral("8")};
    if (english)
        arguments << QStringLiteral("--english");
    ProgrammerProcess programmer(QStringLiteral(VELKORA_PROGRAMMER_EXE));
    // Takes over this process's variables, among them the XDG folders. LC_ALL is then fixed to a
    // UTF-8 locale so that the Russian rows do not depend on the machine's own locale.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    programmer.setEnvironment(environment); // XDG_CONFIG_HOME and XDG_CONFIG_DIRS set by init()
    const ProgrammerProcess::Result result = programmer.run(arguments);

    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    const QString file = userFolder() + QStringLiteral("/velkora/velkora-programmer.conf");
    const bool readAhead = name == "read_ahead";
    const QString rule = english ? (readAhead ? QStringLiteral("(allowed: an integer from 1 to 16).")
                                              : QStringLiteral("(allowed: true or false)."))
                                 : (readAhead ? QStringLiteral("(допустимо: целое число от 1 до 16).")
                                              : QStringLiteral("(допустимо: true или false)."));
    // For the value 17 in English the line ends in: [link] read_ahead = "17" (allowed: an integer
    // from 1 to 16). One arg() call with all five strings fills the places in a single pass, so a
    // percent sign in a path or value is not taken for another place.
    const QString expected = (english ? QStringLiteral("Wrong value in the configuration file \"%1\" : [%2] %3 = \"%4\" %5")
                                      : QStringLiteral("Некорректное значение в файле настроек \"%1\" : [%2] %3 = \"%4\" %5"))
                                 .arg(file, QString::fromLatin1(section), QString::fromLatin1(name),
                                      QString::fromLatin1(value), rule);
    // Comparing with a list of one entry also rules out further error lines after the expected
    // one.
    QCOMPARE(result.errorLines(), QStringList {expected});
    QCOMPARE(result.standardOutput, QByteArray());

    // The port was never opened: the board saw not one byte.
    QVERIFY(board.stop());
    // An empty command log alone would miss bytes that form no command, so the loop also checks
    // the count reported for each rate.
    QCOMPARE(board.commandLog(), QStringList());
    for (const QJsonValue &rate : board.report().value(QStringLiteral("rates")).toArray())
        QCOMPARE(rate.toObject().value(QStringLiteral("hostToBoard")).toInt(), 0);
}

QTEST_GUILESS_MAIN(tst_ConfigurationFile)
#include "tst_configurationfile.moc"
