/*
 * Builds the Debian package once, unpacks it into a temporary directory and checks the result from
 * outside, through child processes. initTestCase runs cpack and dpkg-deb and fills the package
 * path, the listing and the extraction root that the later tests read. Qt Test calls it first and
 * skips the other tests when it fails, so they can rely on those members. Each data function
 * supplies the rows its test fetches by column name. All child processes go through runTool, so a
 * hung or crashed tool shows up as a failed exit code check.
 */
#include <QtTest>

#include <QSettings>

namespace {

struct Output
{
    // Stays -1 when the program did not start, ran out of time or crashed, so a comparison with 0
    // covers these cases too.
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs a program to its end and collects both streams separately. It blocks the caller and reports
// failure only through the returned value.
Output runTool(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Output output;
    // The wait also returns false when the program could not be started. Both cases return the
    // defaults: exit code -1 and empty streams. The limit is 240000 ms, four minutes, for each
    // call.
    if (!process.waitForFinished(240000)) {
        process.kill();
        // The killed process is waited for, so that the QProcess is not destroyed while its child
        // still runs.
        process.waitForFinished(10000);
        return output;
    }
    // After a crash exitCode() has no meaning, so -1 is kept; what the program wrote before it is
    // still collected below.
    if (process.exitStatus() == QProcess::NormalExit)
        output.exitCode = process.exitCode();
    output.standardOutput = process.readAllStandardOutput();
    output.standardError = process.readAllStandardError();
    return output;
}

// The order matters: the data functions take entries by index, at(0) to at(2), and pair them with
// texts of that very tool. A new tool goes at the end.
const QStringList Tools{QStringLiteral("velkora-programmer"), QStringLiteral("velkora-board"),
                        QStringLiteral("velkora-hexinfo")};
// Its rows are added apart from the others': the tools' list grows with each tool.
const QString Reader = QStringLiteral("velkora-read");

} // namespace

// The Debian package made by cpack from this build: what it holds, its control fields, and
// that its executables and man pages work once extracted (not installed on the machine).
class tst_Packaging : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void holds_data();
    void holds();
    void controlFields();
    void desktopEntry();
    void extractedToolsRun_data();
    void extractedToolsRun();
    void manPagesRender_data();
    void manPagesRender();

private:
    // Holds the package and the extracted tree; it is removed with the test object, so the paths
    // below are good only during the run.
    QTemporaryDir dir;
    QString package;
    // Paths as dpkg-deb lists them, with the leading dot, such as ./usr/bin/velkora-read.
    QStringList contents;
    // The extracted tree stands in for the file system root: installed paths are appended to it,
    // starting with their slash.
    QString root;
};

void tst_Packaging::initTestCase()
{
    QVERIFY(dir.isValid());
    const Output cpack = runTool(QStringLiteral(VELKORA_CPACK_EXE),
                                 {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                                  QStringLiteral(VELKORA_BUILD_DIR "/CPackConfig.cmake"), QStringLiteral("-B"),
                                  dir.path()});
    QVERIFY2(cpack.exitCode == 0, cpack.standardOutput + cpack.standardError);
    // cpack was told with -B to write into the temporary directory, so a package left by an
    // earlier build is not picked up here.
    const QStringList packages = QDir(dir.path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
    // Exactly one package; this also guards the first() calls below against an empty list.
    QCOMPARE(packages.size(), 1);
    // The closing underscore ends the version field: a file for 1.1.10 would not pass as 1.1.1.
    QVERIFY(packages.first().startsWith(QLatin1String("velkora-programmer_1.1.1_")));
    package = dir.filePath(packages.first());

    const Output listing = runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), package});
    QCOMPARE(listing.exitCode, 0);
    // Each line is laid out as by tar: mode, owner, size, date, time, path. The last field between
    // spaces is the path, which holds as long as no packaged path contains a space.
    for (const QString &line : QString::fromUtf8(listing.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        contents << line.section(QLatin1Char(' '), -1);

    root = dir.filePath(QStringLiteral("root"));
    // Option -x only unpacks the files: no maintainer script runs and the package database is not
    // touched.
    QCOMPARE(runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), package, root}).exitCode, 0);
}

void tst_Packaging::holds_data()
{
    // Paths are written exactly as in the listing, leading dot included, since holds() looks for
    // the whole string.
    QTest::addColumn<QString>("path");
    for (const QString &tool : Tools) {
        QTest::newRow(qPrintable(tool)) << QStringLiteral("./usr/bin/") + tool;
        QTest::newRow(qPrintable(tool + QStringLiteral("(1)"))) << QStringLiteral("./usr/share/man/man1/%1.1.gz").arg(tool);
        QTest::newRow(qPrintable(tool + QStringLiteral(" completion")))
            << QStringLiteral("./usr/share/bash-completion/completions/") + tool;
    }
    QTest::newRow("velkora-read") << QStringLiteral("./usr/bin/") + Reader;
    QTest::newRow("velkora-read(1)") << QStringLiteral("./usr/share/man/man1/%1.1.gz").arg(Reader);
    QTest::newRow("velkora-read completion") << QStringLiteral("./usr/share/bash-completion/completions/") + Reader;
    QTest::newRow("udev rule") << QStringLiteral("./usr/lib/udev/rules.d/70-velkora-board.rules");
    QTest::newRow("velkora-station") << QStringLiteral("./usr/bin/velkora-station");
    QTest::newRow("velkora-station(1)") << QStringLiteral("./usr/share/man/man1/velkora-station.1.gz");
    QTest::newRow("velkora-station completion") << QStringLiteral("./usr/share/bash-completion/completions/velkora-station");
    QTest::newRow("velkora-station-gui") << QStringLiteral("./usr/bin/velkora-station-gui");
    QTest::newRow("velkora-station-gui(1)") << QStringLiteral("./usr/share/man/man1/velkora-station-gui.1.gz");
    QTest::newRow("velkora-station-gui completion")
        << QStringLiteral("./usr/share/bash-completion/completions/velkora-station-gui");
    QTest::newRow("velkora-station-gui desktop entry") << QStringLiteral("./usr/share/applications/velkora-station-gui.desktop");
    QTest::newRow("velkora-station-gui icon")
        << QStringLiteral("./usr/share/icons/hicolor/256x256/apps/velkora-station-gui.png");
    QTest::newRow("velkora-records") << QStringLiteral("./usr/bin/velkora-records");
    QTest::newRow("velkora-records(1)") << QStringLiteral("./usr/share/man/man1/velkora-records.1.gz");
    QTest::newRow("velkora-records completion") << QStringLiteral("./usr/share/bash-completion/completions/velkora-records");
    // The guide and the pages it links to, where the man pages send their readers.
    const QString docs = QStringLiteral("./usr/share/doc/velkora-programmer/");
    QTest::newRow("README.md") << docs + QStringLiteral("README.md");
    // The expected pages are read from the source tree when the test runs, so a page added to docs
    // must also be packaged or its row fails. Subdirectories are not searched.
    for (const QString &page : QDir(QStringLiteral(VELKORA_SOURCE_DIR "/docs")).entryList({QStringLiteral("*.md")}, QDir::Files))
        QTest::newRow(qPrintable(QStringLiteral("docs/") + page)) << docs + QStringLiteral("docs/") + page;
}

void tst_Packaging::holds()
{
    QFETCH(QString, path);
    QVERIFY2(contents.contains(path), qPrintable(contents.join(QLatin1Char('\n'))));
    // Dropping the dot turns ./usr/bin/velkora-read into /usr/bin/velkora-read, which joins onto
    // the root. The checks after it catch an entry that is listed but was extracted empty.
    const QFileInfo extracted(root + path.mid(1));
    QVERIFY(extracted.isFile());
    QVERIFY(extracted.size() > 0);
}

void tst_Packaging::controlFields()
{
    // Asked for several fields, dpkg-deb prints each with its name in front, which is why the
    // patterns below begin with the field name.
    const Output fields = runTool(QStringLiteral("dpkg-deb"),
                                  {QStringLiteral("-f"), package, QStringLiteral("Package"), QStringLiteral("Version"),
                                   QStringLiteral("Maintainer"), QStringLiteral("Depends"), QStringLiteral("Description")});
    QCOMPARE(fields.exitCode, 0);
    const QString text = QString::fromUtf8(fields.standardOutput);
    QVERIFY2(text.contains(QLatin1String("Package: velkora-programmer\n")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("velkora-read")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("Version: 1.1.1\n")), qPrintable(text));
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("Maintainer: .+ <.+@.+>\n"))), qPrintable(text));
    // A line break followed by a space is how a control field continues, so this asks for a long
    // description below the summary line.
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("Description: .+\n .+"))), qPrintable(text));
    // Computed from the binaries by dpkg-shlibdeps, with versions.
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("Depends: .*libqt5core5a \\(>= [0-9.]+\\)"))), qPrintable(text));
    // The dot does not match a line break by default, so the library must be named on the Depends
    // line itself and not in a later field.
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("Depends: .*libqt5serialport5 \\(>= [0-9.]+\\)"))), qPrintable(text));
    // The SQL drivers are plugins: declared, since the binaries' libraries do not name them.
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("Depends: .*libqt5sql5-sqlite.*"))), qPrintable(text));
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("Depends: .*libqt5sql5-psql.*"))), qPrintable(text));
}

void tst_Packaging::desktopEntry()
{
    // The menu's entry starts the installed window and names the installed icon.
    QSettings entry(root + QStringLiteral("/usr/share/applications/velkora-station-gui.desktop"), QSettings::IniFormat);
    // A missing file makes QSettings return empty values instead of an error; the comparison of
    // Type is what fails then.
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    QCOMPARE(entry.value(QStringLiteral("Type")).toString(), QStringLiteral("Application"));
    const QString exec = entry.value(QStringLiteral("Exec")).toString();
    // Exec has to be a bare program name: with a path or an argument added, the joined string
    // would name no file.
    QVERIFY(QFileInfo(root + QStringLiteral("/usr/bin/") + exec).isExecutable());
    const QString icon = entry.value(QStringLiteral("Icon")).toString();
    // Icon is a theme name without extension; icon.png would be looked up as icon.png.png.
    QVERIFY(QFileInfo::exists(root + QStringLiteral("/usr/share/icons/hicolor/256x256/apps/%1.png").arg(icon)));
    QCOMPARE(entry.value(QStringLiteral("Terminal")).toString(), QStringLiteral("false"));
}

void tst_Packaging::extractedToolsRun_data()
{
    QTest::addColumn<QString>("tool");
    // The whole of standard output, final line break included. Some tools print a product name
    // with a space instead of their executable's name.
    QTest::addColumn<QByteArray>("version");
    QTest::newRow("programmer") << Tools.at(0) << QByteArray("Velkora programmer 1.1.1\n");
    QTest::newRow("board") << Tools.at(1) << QByteArray("velkora-board 1.1.1\n");
    QTest::newRow("hexinfo") << Tools.at(2) << QByteArray("velkora-hexinfo 1.1.1\n");
    QTest::newRow("read") << Reader << QByteArray("velkora-read 1.1.1\n");
    QTest::newRow("station") << QStringLiteral("velkora-station") << QByteArray("Velkora station 1.1.1\n");
    // Without a display: the version needs no window.
    QTest::newRow("station window") << QStringLiteral("velkora-station-gui") << QByteArray("velkora-station-gui 1.1.1\n");
    QTest::newRow("records") << QStringLiteral("velkora-records") << QByteArray("velkora-records 1.1.1\n");
}

void tst_Packaging::extractedToolsRun()
{
    QFETCH(QString, tool);
    QFETCH(QByteArray, version);
    // Only the executable comes from the package: the shared libraries it loads have to be present
    // on the machine.
    const Output output = runTool(root + QStringLiteral("/usr/bin/") + tool, {QStringLiteral("--version")});
    QCOMPARE(output.exitCode, 0);
    QCOMPARE(output.standardOutput, version);
}

void tst_Packaging::manPagesRender_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("texts"); // each must show in the page
    // Section headings wanted in each page listed here; the rows add texts of their own.
    const QStringList common{QStringLiteral("NAME"), QStringLiteral("SYNOPSIS"), QStringLiteral("OPTIONS"),
                             QStringLiteral("EXAMPLES"), QStringLiteral("EXIT STATUS"), QStringLiteral("SEE ALSO")};
    QTest::newRow("programmer") << Tools.at(0)
        << common + QStringList{QStringLiteral("FILES"), QStringLiteral("NOTES"), QStringLiteral("--verify_program"),
                                QStringLiteral("70-velkora-board.rules"), QStringLiteral("standard error"),
                                QStringLiteral("Утилита программирования"),
                                QStringLiteral("/usr/share/doc/velkora-programmer/README.md"),
                                QStringLiteral("docs/programmer.md")};
    QTest::newRow("board") << Tools.at(1) << common + QStringList{QStringLiteral("--pace"), QStringLiteral("--version"),
                                                                  QStringLiteral("/usr/share/doc/velkora-programmer/docs/development.md")};
    QTest::newRow("hexinfo") << Tools.at(2) << common + QStringList{QStringLiteral("FILE..."),
                                                                    QStringLiteral("/usr/share/doc/velkora-programmer/README.md")};
    QTest::newRow("read") << Reader
        << common + QStringList{QStringLiteral("FILES"), QStringLiteral("--start"), QStringLiteral("output_path"),
                                QStringLiteral("cmp a.bin b.bin"), QStringLiteral("платы в файл через COM порт"),
                                QStringLiteral("/usr/share/doc/velkora-programmer/docs/read.md")};
    QTest::newRow("station window") << QStringLiteral("velkora-station-gui")
        << common + QStringList{QStringLiteral("FILES"), QStringLiteral("--ports"), QStringLiteral("velkora-station-gui.conf"),
                                QStringLiteral("/usr/share/doc/velkora-programmer/docs/station-gui.md")};
}

void tst_Packaging::manPagesRender()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, texts);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A fixed width makes the line breaks independent of the terminal. A phrase that wrapped onto
    // a second line would not be found by contains().
    environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("100"));
    environment.insert(QStringLiteral("MANPAGER"), QStringLiteral("cat"));
    // Keeps the headings in English while the UTF-8 character set lets the Cyrillic texts through.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("MAN_DISABLE_SECCOMP"), QStringLiteral("1"));
    // With -l man formats the given file instead of searching its manual path, so a page installed
    // on the machine cannot be tested by mistake.
    const Output page = runTool(QStringLiteral("man"),
                                {QStringLiteral("-l"), root + QStringLiteral("/usr/share/man/man1/%1.1.gz").arg(tool)},
                                environment);
    QCOMPARE(page.exitCode, 0);
    QCOMPARE(page.standardError, QByteArray()); // no groff warnings
    const QString text = QString::fromUtf8(page.standardOutput);
    // The page header comes first, with the name in capitals: velkora-read gives VELKORA-READ(1).
    QVERIFY2(text.startsWith(tool.toUpper() + QStringLiteral("(1)")), qPrintable(text.left(200)));
    for (const QString &expected : texts)
        QVERIFY2(text.contains(expected), qPrintable(expected));
}

// Creates a QCoreApplication without a GUI, so the tests need no display.
QTEST_GUILESS_MAIN(tst_Packaging)
#include "tst_packaging.moc"
