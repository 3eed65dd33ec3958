// The Windows executables (scripts/windows.sh) under Wine, held to this Linux build: the same text
// and exit code for the command line, the files and the port choice, and runs against the virtual
// board through COM5, a link in Wine's prefix to the board's pseudo-terminal. The configuration file
// is looked for where Windows programs keep theirs: %APPDATA%, then %PROGRAMDATA%. Windows and Linux
// stations share one PostgreSQL database of the test's own, reached over TLS.

#include <QtTest>

#include <QCryptographicHash>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <signal.h>

#include <memory>

#include "hex/HexFlashParser.h"
#include "hex/IntelHexWriter.h"
#include "support/BoardProcess.h"
#include "support/PostgresServer.h"
#include "support/ProgrammerProcess.h"
#include "support/StationProcess.h"
#include "support/TestFixture.h"
#include "support/XServer.h"
#include "target/RomBootloaderProtocol.h"

namespace {

// Set by the build. Both the .exe files and the Wine prefix are looked for below this folder, so
// it has to be writable as well as readable.
const QString WindowsDir = QStringLiteral(VELKORA_WINDOWS_DIR);
// A path with its folder, not a bare program name: startWineServer and cleanupTestCase take
// wineserver from the folder this program is in, so that loader and server belong to the same
// Wine.
const QString Wine = QStringLiteral(VELKORA_WINE64);

// The differences allowed are Qt's and the system's own: line ends, the program's path in the
// help's usage line (the path it was started by), and the alias -? that Qt's standard help option
// has on Windows, with the help's column widths that follow from it.
QByteArray comparable(QByteArray text)
{
    // Only the pair CR LF is turned into LF. A CR doubled on the way out is still seen: CR CR LF
    // becomes CR LF here and no longer equals the Linux text, which is what the CSV export row
    // relies on.
    text.replace("\r\n", "\n");
    // The path ends at the first blank, so "Usage: /opt/x/tool [options]" becomes "Usage:
    // <program> [options]" and the rest of the line is still compared. MultilineOption lets ^
    // match at the start of each line, not just of the whole text. Static, so the pattern is
    // compiled once for the many calls.
    static const QRegularExpression usage(QStringLiteral("^Usage: \\S+"),
                                          QRegularExpression::MultilineOption);
    // Help from the Linux build has no such line, so the replacement leaves it as it is, and the
    // two texts meet at "  -h, --help".
    static const QRegularExpression helpOption(QStringLiteral("^  -\\?, -h, --help"),
                                               QRegularExpression::MultilineOption);
    // Column padding: runs of blanks between words count as two.
    static const QRegularExpression padding(QStringLiteral("(\\S) {2,}"));
    // The patterns run on decoded text, so that \S takes a Cyrillic letter as one character and
    // not as two bytes. Indentation at the start of a line follows a line feed, not a \S, and is
    // therefore compared exactly; "--help      Shows" and "--help  Shows" both end with two blanks
    // between the words.
    return QString::fromUtf8(text)
        .replace(usage, QStringLiteral("Usage: <program>"))
        .replace(helpOption, QStringLiteral("  -h, --help"))
        .replace(padding, QStringLiteral("\\1  "))
        .toUtf8();
}

// The line's program for serial numbers: 8 KiB, the number's place just past it.
constexpr quint32 FlashBase = 0x08000000;
// 128 KiB, the whole flash as a board dumps it. lineImage() fills up to this size, so a different
// value would make its comparison fail by length alone.
constexpr int FlashSize = 0x20000;
// Used three times over: for the file written in initTestCase, for the image lineImage() expects,
// and for the place of the number, which moves with it.
constexpr int LineProgramSize = 8 * 1024;
// 0x08000000 + 0x2000 = 0x08002000, a multiple of four as a serial number's address has to be; the
// row "station: misaligned serial" shows the refusal of 0x08000002.
constexpr quint32 SerialAddress = FlashBase + LineProgramSize;
// Given to the role on both servers. It also goes unescaped into a password file, whose fields are
// parted by colons, so it must hold no colon and no backslash.
const QString LinePassword = QStringLiteral("line-over-tls");
// A board that holds its erase once its log says "the erase takes", until SIGUSR1 or 20 s, within
// the programmer's allowance for an erase: the window stays in a known state while its picture is
// taken.
const QStringList HeldEraseBoard {QStringLiteral("--once"), QStringLiteral("--pace"), QStringLiteral("--erase-ms"),
                                  QStringLiteral("20000")};

// A Linux path as the Windows programs see it: Wine's drive Z: is the root.
QString windowsPath(const QString &path)
{
    // The path has to be absolute: "/tmp/a.hex" gives "Z:\tmp\a.hex", while a relative one would
    // come out as "Z:a.hex", which Windows resolves against the drive's current folder.
    return QStringLiteral("Z:") + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// The result is a Linux path. That serves both uses: QFile::exists in this process, and the first
// argument of the Wine loader, which accepts it as the program to start.
QString windowsExe(const QString &tool)
{
    return QDir(WindowsDir).filePath(tool + QStringLiteral(".exe"));
}

} // namespace

// Qt Test runs initTestCase once, then each test slot for each row its _data slot makes, with
// cleanup after each row. A typical test starts a BoardProcess, links its terminal as COM5, runs a
// Windows tool, waits for the board to end, and compares text, exit code, flash dump and command
// log with a Linux run or fixed values. The work folder, the prefix, the COM links and the
// PostgreSQL servers are shared between tests. One test process at a time may use the prefix,
// because startWineServer and cleanupTestCase end whatever server runs for it.
class tst_WindowsBuild : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void sameAsLinux_data();
    void sameAsLinux();
    void silentBoardEndsWithSyncError();
    void fullRun_data();
    void fullRun();
    void readThroughCom5();
    void recordsInSqlite();
    void stationSameAsLinux_data();
    void stationSameAsLinux();
    void stationListsCom5();
    void stationOnceThroughCom5_data();
    void stationOnceThroughCom5();
    void stationWindowThroughCom5_data();
    void stationWindowThroughCom5();
    void stationsShareSeriesOverTls();
    void stationRefusedOverTls_data();
    void stationRefusedOverTls();
    void stationWindowJobThroughCom5();
    void configurationFileFolders_data();
    void configurationFileFolders();
    void cleanup();

private:
    ProgrammerProcess::Result runWindows(const QString &tool, const QStringList &arguments,
                                         int timeoutMs = 60000,
                                         const QProcessEnvironment &environment = QProcessEnvironment()) const;
    ProgrammerProcess::Result runLinux(const QString &tool, const QStringList &arguments,
                                       int timeoutMs = 60000) const;
    // The board's terminal as COM5 (or COMn) in Wine's prefix.
    bool linkCom5(const QString &ptyPath, int number = 5) const;
    // The PostgreSQL servers, made on first use: one over TLS only (the role's password LinePassword),
    // one without TLS.
    bool startServers();
    // A new database on the TLS server: its name.
    QString newLineDatabase();
    // postgresql://...?sslmode=verify-full&sslrootcert=<ca> for the TLS server's database; the CA as
    // Windows names it (backslashes) or as Linux does.
    QString tlsUrl(const QString &database, bool windows, const QString &ca = QString()) const;
    // The wine environment with PGPASSWORD.
    QProcessEnvironment withPassword(const QString &password) const;
    // The flash of a board programmed with the line's program and number.
    QByteArray lineImage(quint32 number) const;
    // Rows of a query on the TLS server's database (through its socket), each value as text.
    QList<QStringList> lineRows(const QString &database, const QString &sql) const;

    // The prefix's folders as Wine names them (C:/users/...) and as Linux sees them, by the names
    // of their environment variables: APPDATA, PROGRAMDATA, USERPROFILE.
    bool findWindowsFolders();
    // One server for every run. It opens the board's terminal for the programmer and gets a hang-up
    // when a board ends, on which it prints its objects: its output goes nowhere. A server already
    // running for the prefix is ended first, and with it the desktop process (explorer) the console
    // programs started without a display, which would otherwise take the window's windows.
    bool startWineServer() const;
    // The board (started with HeldEraseBoard) holds the run, and the window in its erasing state,
    // once its log says so: the picture is taken then, of the window drawn and settled, however fast
    // Wine and the machine are; then the erase is let go at once (SIGUSR1).
    bool pictureWhileErasing(const XServer &server, QProcess *window, BoardProcess *board, const QString &picture) const;

    // The working folder of the tools on both systems and the place of the input files. It lives
    // as long as the test object, so output files stay from one test to the next; tests that judge
    // a file remove the old one first.
    QTemporaryDir work;
    // Kept between runs of the test, unlike the work folder. WINEPREFIX in wineEnvironment has to
    // name this same folder, otherwise the COM links would be made in one prefix and looked up in
    // another.
    QString prefix;
    // The base for every Wine process here. It is filled once in initTestCase and has no DISPLAY;
    // tests that need a display or a password add it to a copy.
    QProcessEnvironment wineEnvironment;
    // Folder by variable name with forward slashes, as it appears in the program's messages. The
    // expected text of a refused configuration file is built from it.
    QMap<QString, QString> windowsFolder;
    // The same folders as this process can open them. Empty until findWindowsFolders has
    // succeeded, and then cleanup has nothing to remove, since the tests write into these folders
    // only after that call.
    QMap<QString, QString> unixFolder;
    // Null until startServers is first called, so that the tests without a database start no
    // server. Both pointers are set together, which is why startServers needs to test only this
    // one.
    std::unique_ptr<PostgresServer> tlsServer;
    std::unique_ptr<PostgresServer> plainServer;
    // Counts the databases asked for, also those whose creation failed, so that no name is tried
    // twice.
    int lineDatabases = 0;
};

void tst_WindowsBuild::initTestCase()
{
    // A missing program fails initTestCase, and Qt Test then runs none of the tests, which gives
    // one clear failure in place of many. The window program is not in this list; the two window
    // tests check for it themselves.
    QVERIFY(QFile::exists(windowsExe(QStringLiteral("velkora-programmer"))));
    QVERIFY(QFile::exists(windowsExe(QStringLiteral("velkora-hexinfo"))));
    QVERIFY(QFile::exists(windowsExe(QStringLiteral("velkora-read"))));
    QVERIFY(QFile::exists(windowsExe(QStringLiteral("velkora-station"))));
    QVERIFY(QFile::exists(windowsExe(QStringLiteral("velkora-records"))));
    QVERIFY(work.isValid());

    // The prefix lives in the build folder; made once (wineboot takes seconds).
    prefix = QDir(WindowsDir).filePath(QStringLiteral("wine-prefix"));
    // A copy taken now: a variable this process sets later, such as PGPASSWORD in
    // stationsShareSeriesOverTls, does not reach the Windows programs through it.
    wineEnvironment = QProcessEnvironment::systemEnvironment();
    wineEnvironment.insert(QStringLiteral("WINEPREFIX"), prefix);
    // Wine's own debug messages go to standard error, the very stream that is compared with the
    // Linux build's.
    wineEnvironment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // The console programs must not depend on, or draw on, the display of whoever starts the test.
    // The window tests insert the display of their own XServer.
    wineEnvironment.remove(QStringLiteral("DISPLAY"));
    // Wine keeps the machine part of its registry in this file, so its absence means that the
    // prefix has still to be made.
    if (!QFile::exists(QDir(prefix).filePath(QStringLiteral("system.reg")))) {
        QProcess boot;
        boot.setProcessEnvironment(wineEnvironment);
        boot.setStandardOutputFile(QProcess::nullDevice());
        boot.setStandardErrorFile(QProcess::nullDevice());
        boot.start(Wine, {QStringLiteral("wineboot"), QStringLiteral("-i")});
        // Only an end within three minutes is asked for; the exit code of wineboot is not looked
        // at.
        QVERIFY(boot.waitForFinished(180000));
    }
    // Comes after the prefix has been made, because the server started here belongs to that prefix
    // and keeps running for the tests that follow.
    QVERIFY(startWineServer());

    // The files every run names, relative to its working folder, so that both builds print the same.
    const QDir examples(QStringLiteral(VELKORA_SOURCE_DIR "/examples"));
    // QFile::copy does not overwrite. It succeeds because the work folder is new and empty at this
    // point.
    QVERIFY(QFile::copy(examples.filePath(QStringLiteral("loader.hex")), work.filePath(QStringLiteral("loader.hex"))));
    QVERIFY(QFile::copy(examples.filePath(QStringLiteral("program.hex")), work.filePath(QStringLiteral("program.hex"))));
    QVERIFY(QFile::copy(QStringLiteral(VELKORA_SOURCE_DIR "/tests/records/runs.jsonl"), work.filePath(QStringLiteral("runs.jsonl"))));
    // The length and the seed 41 have to stay the same as in lineImage(), which builds the
    // expected flash from the same call and not from this file.
    QVERIFY(IntelHexWriter::writeImage(work.filePath(QStringLiteral("line-program.hex")), FlashBase,
                                       TestFixture::pattern(LineProgramSize, 41)));
    // The line begins like an Intel HEX data record, with length 0x10 and address 0, and goes on
    // with text that is not hexadecimal. The file can therefore be opened, and it is its content
    // that gets refused.
    QFile refused(work.filePath(QStringLiteral("refused.hex")));
    QVERIFY(refused.open(QIODevice::WriteOnly));
    refused.write(":10000000 not a record\n");
    refused.close();
}

void tst_WindowsBuild::cleanupTestCase()
{
    // The server was started with -p and would outlive the test, so it is ended by -k. No result
    // is checked, since there is nothing left to run.
    QProcess stop;
    stop.setProcessEnvironment(wineEnvironment);
    stop.start(QFileInfo(Wine).dir().filePath(QStringLiteral("wineserver")), {QStringLiteral("-k")});
    stop.waitForFinished(30000);
    // The terminals these links point to are gone with their boards, while the prefix stays for
    // the next run of the test. COM6 is linked only by stationsShareSeriesOverTls; removing a link
    // that is not there does no more than return false.
    QFile::remove(QDir(prefix).filePath(QStringLiteral("dosdevices/com5")));
    QFile::remove(QDir(prefix).filePath(QStringLiteral("dosdevices/com6")));
}

// Qt Test calls this after each data row, also after one that failed or was skipped, so a test may
// leave by a failed QVERIFY without removing its files first.
void tst_WindowsBuild::cleanup()
{
    // A configuration file left in the prefix would change every later run.
    for (const QString &folder : unixFolder) {
        // The three removals are tried in all three folders, though each file is written in only
        // one or two of them. A folder that does not exist counts as removed. The last one takes
        // away the pgpass.conf that would otherwise give later runs a password.
        QDir(folder + QStringLiteral("/velkora")).removeRecursively();
        QDir(folder + QStringLiteral("/.config/velkora")).removeRecursively();
        QDir(folder + QStringLiteral("/postgresql")).removeRecursively();
    }
}

bool tst_WindowsBuild::startWineServer() const
{
    const QString server = QFileInfo(Wine).dir().filePath(QStringLiteral("wineserver"));
    QProcess stop;
    stop.setProcessEnvironment(wineEnvironment);
    stop.setStandardOutputFile(QProcess::nullDevice());
    stop.setStandardErrorFile(QProcess::nullDevice());
    // The exit code is not looked at: with no server running there is nothing to end, and that is
    // as good. Only a program that does not start or does not finish in 30 s makes the function
    // fail.
    stop.start(server, {QStringLiteral("-k")});
    if (!stop.waitForFinished(30000))
        return false;
    QProcess wait; // -w: returns once the server that was running has ended
    wait.setProcessEnvironment(wineEnvironment);
    wait.start(server, {QStringLiteral("-w")});
    // Without this wait the new server could be started while the old one still holds the prefix.
    if (!wait.waitForFinished(30000))
        return false;
    // Started detached, so that it is not ended with this QProcess object when the function
    // returns. -p without a time keeps it until the next -k, even when no Windows program is
    // running. The return value says only that the program was launched.
    QProcess start;
    start.setProcessEnvironment(wineEnvironment);
    start.setStandardOutputFile(QProcess::nullDevice());
    start.setStandardErrorFile(QProcess::nullDevice());
    start.setProgram(server);
    start.setArguments({QStringLiteral("-p")});
    return start.startDetached();
}

bool tst_WindowsBuild::pictureWhileErasing(const XServer &server, QProcess *window, BoardProcess *board,
                                           const QString &picture) const
{
    QElapsedTimer clock;
    clock.start();
    // Waiting on the window serves as the pause of 100 ms and also lets QProcess notice its end.
    // The loop stops on whichever comes first: the board's line, a window that has ended, or three
    // minutes.
    while (!board->standardError().contains("the erase takes") && window->state() != QProcess::NotRunning
           && clock.elapsed() < 180000)
        window->waitForFinished(100);
    // The loop has three ways out, so the line is looked for again. The window may have ended just
    // after the board wrote it.
    if (!board->standardError().contains("the erase takes")) {
        qWarning("the board never held the erase: %s", board->standardError().constData());
        return false;
    }
    // Within the hold, which the programmer's allowance for an erase bounds.
    const QString taking = picture + QStringLiteral(".new.png");
    // 18 s lies below the 20 s for which HeldEraseBoard holds the erase. QFile::rename does not
    // replace an existing file, so the caller has to remove an old picture before it calls this
    // function.
    const bool taken = server.screenshotShowing(taking, 18000) && QFile::rename(taking, picture);
    // The signal below is sent whether or not the picture was taken: a failed picture then does
    // not keep the board waiting for the rest of its hold.
    if (!taken)
        qWarning("the window did not show while the board held the erase");
    ::kill(pid_t(board->processId()), SIGUSR1);
    return taken;
}

bool tst_WindowsBuild::findWindowsFolders()
{
    // The maps are filled in one go at the end, so they hold either nothing or all three names. A
    // failed attempt is made again at the next call.
    if (unixFolder.size() == 3)
        return true;
    // The order counts: the answers of cmd and of winepath carry no names and are matched to this
    // list by position.
    const QStringList names {QStringLiteral("APPDATA"), QStringLiteral("PROGRAMDATA"), QStringLiteral("USERPROFILE")};
    // arg() replaces the %1 inside "%%1%", which leaves "echo %APPDATA%" for cmd to expand. The
    // commands are joined by a bare "&", because echo would print a blank before it as part of the
    // path.
    QStringList echoes;
    for (const QString &name : names)
        echoes << QStringLiteral("echo %%1%").arg(name);
    ProgrammerProcess shell(Wine);
    shell.setEnvironment(wineEnvironment);
    const ProgrammerProcess::Result echoed =
        shell.run({QStringLiteral("cmd"), QStringLiteral("/c"), echoes.join(QLatin1Char('&'))});
    // Three commands give three lines. Any other count would shift the paths against their names,
    // so it is taken as a failure.
    const QStringList windowsPaths = QString::fromLocal8Bit(echoed.standardOutput).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    if (!echoed.finished || windowsPaths.size() != names.size())
        return false;
    ProgrammerProcess winepath(Wine);
    winepath.setEnvironment(wineEnvironment);
    // One call converts all the paths and prints a line for each, in the order given, which saves
    // two starts of Wine.
    const ProgrammerProcess::Result converted = winepath.run(QStringList {QStringLiteral("winepath"), QStringLiteral("-u")} + windowsPaths);
    const QStringList unixPaths = QString::fromLocal8Bit(converted.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!converted.finished || unixPaths.size() != names.size())
        return false;
    for (int i = 0; i < names.size(); ++i) {
        // As Qt writes a Windows path (QDir::fromNativeSeparators does so only when built for Windows).
        windowsFolder.insert(names.at(i), QString(windowsPaths.at(i)).replace(QLatin1Char('\\'), QLatin1Char('/')));
        unixFolder.insert(names.at(i), unixPaths.at(i));
    }
    return true;
}

ProgrammerProcess::Result tst_WindowsBuild::runWindows(const QString &tool, const QStringList &arguments,
                                                       int timeoutMs, const QProcessEnvironment &environment) const
{
    // Wine gets the .exe as its first argument and hands the rest on to it. The caller has to look
    // at Result::finished as well as the exit code, since the run is bounded by timeoutMs.
    ProgrammerProcess process(Wine);
    // An empty environment stands for the usual one. A caller that passes its own has to start
    // from a copy of wineEnvironment, as withPassword does, or Wine would miss WINEPREFIX and use
    // another prefix.
    process.setEnvironment(environment.isEmpty() ? wineEnvironment : environment);
    process.setWorkingDirectory(work.path());
    return process.run(QStringList {windowsExe(tool)} + arguments, timeoutMs);
}

ProgrammerProcess::Result tst_WindowsBuild::runLinux(const QString &tool, const QStringList &arguments,
                                                     int timeoutMs) const
{
    // Any name other than these three gives the programmer, including "velkora-station". The
    // station's tests therefore start the Linux station through a process of their own.
    ProgrammerProcess process(tool == QLatin1String("velkora-hexinfo") ? QStringLiteral(VELKORA_HEXINFO_EXE)
                              : tool == QLatin1String("velkora-read") ? QStringLiteral(VELKORA_READ_EXE)
                              : tool == QLatin1String("velkora-records") ? QStringLiteral(VELKORA_RECORDS_EXE)
                                                                         : QStringLiteral(VELKORA_PROGRAMMER_EXE));
    // The same folder as in runWindows: with relative file names, the messages that quote them
    // come out the same on both systems.
    process.setWorkingDirectory(work.path());
    return process.run(arguments, timeoutMs);
}

bool tst_WindowsBuild::linkCom5(const QString &ptyPath, int number) const
{
    // Wine looks up DOS device names as links in this folder, under lower-case names: number 6
    // gives dosdevices/com6.
    const QString link = QDir(prefix).filePath(QStringLiteral("dosdevices/com%1").arg(number));
    // Each board has a terminal of its own, and QFile::link fails where a name already exists, so
    // the link of the previous board has to go. This removes the link, not what it points to. The
    // result is ignored, because the first time there is no link.
    QFile::remove(link);
    return QFile::link(ptyPath, link);
}

bool tst_WindowsBuild::startServers()
{
    // Later calls only ask whether both servers still run. The pointers also stay set after a
    // failed start, so such a start is reported again and not repeated.
    if (tlsServer)
        return tlsServer->isRunning() && plainServer->isRunning();
    tlsServer.reset(new PostgresServer);
    plainServer.reset(new PostgresServer);
    tlsServer->setTls(true);
    QString error;
    // The steps stop at the first that fails, so error holds the message of that step.
    if (!tlsServer->create(&error) || !tlsServer->setPassword(LinePassword, &error) || !plainServer->create(&error)
        || !plainServer->setPassword(LinePassword, &error)) {
        qWarning() << error;
        return false;
    }
    return true;
}

QString tst_WindowsBuild::newLineDatabase()
{
    // The counter goes up before it is used, so the first name is "line1". A name of plain letters
    // and digits can stand in the SQL statement without quotes. Each test gets a database without
    // rows of earlier tests, and can therefore compare whole tables.
    const QString name = QStringLiteral("line%1").arg(++lineDatabases);
    QString error;
    if (!tlsServer->execute(QStringLiteral("CREATE DATABASE ") + name, &error, QStringLiteral("postgres"))) {
        qWarning() << error;
        return QString();
    }
    return name;
}

QString tst_WindowsBuild::tlsUrl(const QString &database, bool windows, const QString &ca) const
{
    // Without a CA of the caller's, the one the server's certificate can be verified with is used.
    const QString file = ca.isEmpty() ? tlsServer->caFile() : ca;
    // verify-full also compares the host in the URL with the names in the certificate, so the
    // address here has to be one the certificate was made for. The password is left out: each
    // program gets it from PGPASSWORD or a password file. The CA's path is appended after the
    // arg() calls, so that a percent sign in it is not taken for a placeholder.
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3?sslmode=verify-full&sslrootcert=")
               .arg(tlsServer->user())
               .arg(tlsServer->port())
               .arg(database)
        + (windows ? windowsPath(file) : file);
}

QProcessEnvironment tst_WindowsBuild::withPassword(const QString &password) const
{
    // Changing a copy keeps the password out of wineEnvironment. Runs that are meant to find it in
    // a password file would otherwise get it from here without reading the file.
    QProcessEnvironment environment = wineEnvironment;
    environment.insert(QStringLiteral("PGPASSWORD"), password);
    return environment;
}

QByteArray tst_WindowsBuild::lineImage(quint32 number) const
{
    // 8192 bytes of program, then 131072 - 8192 = 122880 bytes of 0xFF, the value of erased flash.
    // The whole chip is compared, so a stray write beyond the program and the number would show.
    QByteArray flash = TestFixture::pattern(LineProgramSize, 41) + QByteArray(FlashSize - LineProgramSize, char(0xFF));
    // Least significant byte first: 7000 is 0x1B58, so offsets 8192 to 8195 hold 58 1B 00 00.
    for (int b = 0; b < 4; ++b)
        flash[int(SerialAddress - FlashBase) + b] = char((number >> (8 * b)) & 0xFF);
    return flash;
}

QList<QStringList> tst_WindowsBuild::lineRows(const QString &database, const QString &sql) const
{
    // Qt keeps connections in one table by name, so each call takes a new name and cannot replace
    // a connection of another call.
    static int count = 0;
    const QString name = QStringLiteral("line-check-%1").arg(++count);
    QList<QStringList> result;
    {
        // The block ends the life of the query and of the connection object.
        // QSqlDatabase::removeDatabase below needs that, as it warns about a connection still in
        // use.
        QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        // PostgreSQL's client library takes a host name that starts with a slash as the folder of
        // the server's socket. The port is still needed, because it is part of the socket's file
        // name.
        connection.setHostName(tlsServer->socketFolder());
        connection.setPort(tlsServer->port());
        connection.setUserName(tlsServer->user());
        connection.setDatabaseName(database);
        // A connection or a query that fails gives an empty list, the same as a query without
        // rows. The callers compare with rows they expect, so either case fails there.
        if (connection.open()) {
            QSqlQuery query(connection);
            if (query.exec(sql)) {
                while (query.next()) {
                    QStringList row;
                    // An SQL NULL comes out as an empty string, so the two cannot be told apart in
                    // the result.
                    for (int i = 0; i < query.record().count(); ++i)
                        row << query.value(i).toString();
                    result << row;
                }
            }
        }
        connection.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

void tst_WindowsBuild::sameAsLinux_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");

    const QString programmer = QStringLiteral("velkora-programmer");
    const QString hexinfo = QStringLiteral("velkora-hexinfo");
    const QStringList files {QStringLiteral("loader.hex"), QStringLiteral("program.hex")};
    const QStringList english {QStringLiteral("--english")};

    QTest::newRow("help") << programmer << QStringList {QStringLiteral("--help")};
    QTest::newRow("version") << programmer << QStringList {QStringLiteral("--version")};
    QTest::newRow("unknown option") << programmer << QStringList {QStringLiteral("--bogus")};
    QTest::newRow("port without a value") << programmer << QStringList {QStringLiteral("--port")};
    // An empty list is a row of its own: the programmer needs file names, and both builds have to
    // answer their absence alike.
    QTest::newRow("no paths") << programmer << QStringList();
    // Messages are Russian unless --english is given, so each of these cases is run once per
    // language. The Russian rows also show that text other than ASCII comes through a pipe
    // unchanged.
    for (const bool inEnglish : {true, false}) {
        const QStringList language = inEnglish ? english : QStringList();
        const char *tag = inEnglish ? "english" : "russian";
        QTest::addRow("bad speed, %s", tag)
            << programmer << language + QStringList {QStringLiteral("--speed"), QStringLiteral("3")} + files;
        QTest::addRow("missing files, %s", tag)
            << programmer << language + QStringList {QStringLiteral("missing.hex"), QStringLiteral("gone.hex")};
        // Only the loader is bad and the program file is good, so the text compared is the one
        // about the loader.
        QTest::addRow("refused loader, %s", tag)
            << programmer << language + QStringList {QStringLiteral("refused.hex"), QStringLiteral("program.hex")};
        QTest::addRow("port that does not exist, %s", tag)
            << programmer << language + QStringList {QStringLiteral("--port"), QStringLiteral("NOPORT")} + files;
        // A COM name opens the device even when no list shows it; when there is none, the lines are
        // those of a port that is not there, with no port-error lines.
        QTest::addRow("COM port that does not exist, %s", tag)
            << programmer << language + QStringList {QStringLiteral("--port"), QStringLiteral("COM9")} + files;
        // In the source each backslash is doubled; the program receives \\.\COM9, the device form
        // of the name COM9.
        QTest::addRow("COM device path that does not exist, %s", tag)
            << programmer << language + QStringList {QStringLiteral("--port"), QStringLiteral("\\\\.\\COM9")} + files;
    }
    QTest::newRow("printed arguments")
        << programmer << QStringList {QStringLiteral("--print_arguments"), QStringLiteral("--speed"), QStringLiteral("8"),
                                      QStringLiteral("--erase"), QStringLiteral("--port"), QStringLiteral("NOPORT")} + files;

    // hexinfo touches no port, so both of its runs depend on the files alone.
    QTest::newRow("hexinfo: examples") << hexinfo << files;
    QTest::newRow("hexinfo: refused file") << hexinfo << QStringList {QStringLiteral("refused.hex")};
    QTest::newRow("hexinfo: no file") << hexinfo << QStringList();
    QTest::newRow("hexinfo: help") << hexinfo << QStringList {QStringLiteral("--help")};
    QTest::newRow("hexinfo: version") << hexinfo << QStringList {QStringLiteral("--version")};

    const QString reader = QStringLiteral("velkora-read");
    QTest::newRow("read: help") << reader << QStringList {QStringLiteral("--help")};
    QTest::newRow("read: version") << reader << QStringList {QStringLiteral("--version")};
    QTest::newRow("read: bad start") << reader << QStringList {QStringLiteral("--english"), QStringLiteral("--start"),
                                                               QStringLiteral("0x08000004"), QStringLiteral("loader.hex"),
                                                               QStringLiteral("out.hex")};
    QTest::newRow("read: missing loader") << reader << QStringList {QStringLiteral("missing.hex"), QStringLiteral("out.hex")};
    QTest::newRow("read: COM port that does not exist")
        << reader << QStringList {QStringLiteral("--english"), QStringLiteral("--port"), QStringLiteral("COM9"),
                                  QStringLiteral("loader.hex"), QStringLiteral("out.hex")};

    // The record's times are UTC on both, whatever the zone Wine gives the process.
    const QString records = QStringLiteral("velkora-records");
    QTest::newRow("records: help") << records << QStringList {QStringLiteral("--help")};
    QTest::newRow("records: version") << records << QStringList {QStringLiteral("--version")};
    // The time asked for carries an offset: 10:00 at +01:00 is 09:00 UTC. A build that dropped the
    // offset would choose runs from an hour later on.
    QTest::newRow("records: find") << records << QStringList {QStringLiteral("find"), QStringLiteral("runs.jsonl"),
                                                              QStringLiteral("--since"), QStringLiteral("2026-12-15T10:00:00+01:00")};
    // Grouping by day is sensitive to the zone: a run shortly before midnight UTC would move to
    // the next day if a zone east of it were applied.
    QTest::newRow("records: summary by day") << records << QStringList {QStringLiteral("summary"), QStringLiteral("runs.jsonl"),
                                                                        QStringLiteral("--by"), QStringLiteral("day")};
    // The bytes of the file: CRLF line ends that a text-mode standard output would turn into CR CR LF.
    QTest::newRow("records: export csv") << records << QStringList {QStringLiteral("export"), QStringLiteral("runs.jsonl"),
                                                                    QStringLiteral("--format"), QStringLiteral("csv")};
    QTest::newRow("records: bad time") << records << QStringList {QStringLiteral("find"), QStringLiteral("runs.jsonl"),
                                                                  QStringLiteral("--until"), QStringLiteral("soon")};
}

void tst_WindowsBuild::recordsInSqlite()
{
    // The static Qt's SQLite driver: the record imported, then asked, as Linux answers from the file.
    QFile::remove(work.filePath(QStringLiteral("wine.db")));
    const ProgrammerProcess::Result imported = runWindows(
        QStringLiteral("velkora-records"),
        {QStringLiteral("import"), QStringLiteral("runs.jsonl"), QStringLiteral("--into"), QStringLiteral("sqlite:wine.db")});
    QVERIFY(imported.finished);
    // Checked before the exit code, so that a failed import shows its message in the test's output
    // and not just a number.
    QCOMPARE(imported.standardError, QByteArray());
    QCOMPARE(imported.exitCode, 0);
    QCOMPARE(comparable(imported.standardOutput), QByteArray("runs.jsonl: 8 runs, 8 added, 0 already there\n"));
    const QStringList question {QStringLiteral("--board-serial"), QStringLiteral("1234")};
    const ProgrammerProcess::Result windows = runWindows(
        QStringLiteral("velkora-records"), QStringList {QStringLiteral("find"), QStringLiteral("sqlite:wine.db")} + question);
    // The Linux build answers from the JSON Lines file and not from wine.db, so a fault of the
    // import would also show as a difference.
    const ProgrammerProcess::Result linux = runLinux(
        QStringLiteral("velkora-records"), QStringList {QStringLiteral("find"), QStringLiteral("runs.jsonl")} + question);
    QVERIFY(windows.finished);
    QCOMPARE(windows.exitCode, 0);
    QCOMPARE(comparable(windows.standardOutput), comparable(linux.standardOutput));
    // Two empty answers would be equal too. The fixed number of lines makes sure that the question
    // finds something.
    QCOMPARE(linux.standardOutput.count('\n'), 3);
}

void tst_WindowsBuild::sameAsLinux()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);

    const ProgrammerProcess::Result linux = runLinux(tool, arguments);
    const ProgrammerProcess::Result windows = runWindows(tool, arguments);
    QVERIFY(linux.finished);
    QVERIFY(windows.finished);
    // Nothing here says what the right code or text is: the Linux build is the measure, and its
    // own correctness has to be tested elsewhere.
    QCOMPARE(windows.exitCode, linux.exitCode);
    // Byte for byte but for the line ends: Russian text redirected to a pipe is UTF-8 on both.
    QCOMPARE(comparable(windows.standardError), comparable(linux.standardError));
    QCOMPARE(comparable(windows.standardOutput), comparable(linux.standardOutput));
    // Keeps the comparison from passing on two programs that both printed nothing.
    QVERIFY(!linux.standardError.isEmpty() || !linux.standardOutput.isEmpty());
}

void tst_WindowsBuild::silentBoardEndsWithSyncError()
{
    // A board that never answers the zero bursts: every burst goes out at 9600 baud, then the
    // step fails, as on Linux.
    BoardProcess board(QStringLiteral(VELKORA_BOARD_EXE), {QStringLiteral("--once"), QStringLiteral("--fault"),
                                                           QStringLiteral("no-prompt")});
    QVERIFY(board.start());
    // Possible only after start(), when the board's terminal exists and has a path.
    QVERIFY(linkCom5(board.ptyPath()));
    // This run names the port by its device path, while fullRun uses the plain COM5, so both
    // spellings get to a real board.
    const ProgrammerProcess::Result windows = runWindows(
        QStringLiteral("velkora-programmer"),
        {QStringLiteral("--english"), QStringLiteral("--port"), QStringLiteral("\\\\.\\COM5"),
         QStringLiteral("loader.hex"), QStringLiteral("program.hex")});
    // With --once the board ends by itself after this session. The report is read only after that,
    // when the counts no longer change.
    QVERIFY(board.waitForExit(30000));
    QVERIFY2(windows.finished, "the synchronisation did not end within its bound");
    QCOMPARE(windows.exitCode, 1);
    QCOMPARE(comparable(windows.standardError),
             QByteArray("Started synchronization.\nSynchronization error! Restart the controller.\n"));

    // One entry means that the port was used at a single speed: the programmer did not go on to
    // another after the failure.
    const QJsonArray rates = board.report().value(QStringLiteral("rates")).toArray();
    QCOMPARE(rates.size(), 1);
    const QJsonObject initial = rates.first().toObject();
    QCOMPARE(initial.value(QStringLiteral("baud")).toInt(), RomBootloaderProtocol::InitialBaudRate);
    // The exact product shows that each burst went out whole and that none was left out or
    // repeated, although the step ends in an error.
    QCOMPARE(initial.value(QStringLiteral("hostToBoard")).toInt(),
             RomBootloaderProtocol::SyncAttempts * RomBootloaderProtocol::SyncBurstLength);
    QCOMPARE(initial.value(QStringLiteral("boardToHost")).toInt(), 0);
}

void tst_WindowsBuild::fullRun_data()
{
    QTest::addColumn<bool>("english");
    QTest::newRow("english") << true;
    QTest::newRow("russian") << false;
}

void tst_WindowsBuild::fullRun()
{
    QFETCH(bool, english);
    // Every optional step is switched on, so the comparison of the command logs below covers the
    // whole course of a run.
    QStringList switches {QStringLiteral("--verify_bootloader"), QStringLiteral("--erase"), QStringLiteral("--load"),
                          QStringLiteral("--verify_program"), QStringLiteral("--run"), QStringLiteral("--speed"),
                          QStringLiteral("8")};
    if (english)
        switches.prepend(QStringLiteral("--english"));
    const QStringList files {QStringLiteral("loader.hex"), QStringLiteral("program.hex")};

    // The Windows build is not the judge of its own work: the expected flash comes from the same
    // file, read here by the parser.
    HexFlashParser image;
    image.setFileName(work.filePath(QStringLiteral("program.hex")));
    QVERIFY(image.readFile());

    // Each build gets a new board, so that the second run does not find the flash the first one
    // wrote.
    BoardProcess linuxBoard(QStringLiteral(VELKORA_BOARD_EXE), {QStringLiteral("--once")});
    QVERIFY(linuxBoard.start());
    const ProgrammerProcess::Result linux = runLinux(
        QStringLiteral("velkora-programmer"),
        switches + QStringList {QStringLiteral("--port"), linuxBoard.ptyPath()} + files);
    QVERIFY(linuxBoard.waitForExit(30000));
    QCOMPARE(linux.exitCode, 0);

    BoardProcess board(QStringLiteral(VELKORA_BOARD_EXE), {QStringLiteral("--once")});
    QVERIFY(board.start());
    QVERIFY(linkCom5(board.ptyPath()));
    // Twice the default limit, since this run loads and verifies a whole program under Wine.
    const ProgrammerProcess::Result windows = runWindows(
        QStringLiteral("velkora-programmer"), switches + QStringList {QStringLiteral("--port"), QStringLiteral("COM5")} + files,
        120000);
    QVERIFY(board.waitForExit(30000));
    QVERIFY(windows.finished);
    QCOMPARE(comparable(windows.standardError), comparable(linux.standardError));
    QCOMPARE(windows.exitCode, 0);
    // Equal byte arrays have equal length as well, so the board must have written neither less nor
    // more than the image.
    QCOMPARE(board.dump(), image.imageBuffer());
    // The same commands in the same order. Two builds could reach the same flash by different
    // ways, and this would tell them apart.
    QCOMPARE(board.commandLog(), linuxBoard.commandLog());
}

void tst_WindowsBuild::readThroughCom5()
{
    // 8 KiB of the flash through COM5, as the Linux build reads it from its own board.
    const QByteArray flash = QByteArray(1024, char(0x5A)) + QByteArray(7168, char(0x00)) + QByteArray(1024, char(0xFF));
    const QString flashPath = work.filePath(QStringLiteral("flash.bin"));
    QFile flashFile(flashPath);
    QVERIFY(flashFile.open(QIODevice::WriteOnly));
    flashFile.write(flash);
    flashFile.close();
    const QStringList arguments {QStringLiteral("--english"), QStringLiteral("--speed"), QStringLiteral("8"),
                                 QStringLiteral("--length"), QStringLiteral("8192"), QStringLiteral("--format"),
                                 QStringLiteral("bin"), QStringLiteral("loader.hex"), QStringLiteral("read.bin")};

    BoardProcess linuxBoard(QStringLiteral(VELKORA_BOARD_EXE), {QStringLiteral("--once"), QStringLiteral("--flash"), flashPath});
    QVERIFY(linuxBoard.start());
    const ProgrammerProcess::Result linux = runLinux(
        QStringLiteral("velkora-read"), QStringList {QStringLiteral("--port"), linuxBoard.ptyPath()} + arguments);
    QVERIFY(linuxBoard.waitForExit(30000));
    QCOMPARE(linux.exitCode, 0);
    // Both runs write the same file name. Without the removal, a Windows run that wrote nothing
    // could pass on the file the Linux run left.
    QFile::remove(work.filePath(QStringLiteral("read.bin")));

    BoardProcess board(QStringLiteral(VELKORA_BOARD_EXE), {QStringLiteral("--once"), QStringLiteral("--flash"), flashPath});
    QVERIFY(board.start());
    QVERIFY(linkCom5(board.ptyPath()));
    const ProgrammerProcess::Result windows = runWindows(
        QStringLiteral("velkora-read"), QStringList {QStringLiteral("--port"), QStringLiteral("COM5")} + arguments, 120000);
    QVERIFY(board.waitForExit(30000));
    QVERIFY(windows.finished);
    QCOMPARE(comparable(windows.standardError), comparable(linux.standardError));
    QCOMPARE(windows.exitCode, 0);
    QFile read(work.filePath(QStringLiteral("read.bin")));
    QVERIFY(read.open(QIODevice::ReadOnly));
    QCOMPARE(read.readAll(), flash.left(8192));
    QCOMPARE(board.commandLog(), linuxBoard.commandLog());
}

void tst_WindowsBuild::configurationFileFolders_data()
{
    QTest::addColumn<QByteArray>("appData");     // the file under %APPDATA%\velkora; null: none
    QTest::addColumn<QByteArray>("programData"); // under %PROGRAMDATA%\velkora
    QTest::addColumn<QByteArray>("dotConfig");   // under %USERPROFILE%\.config\velkora, where XDG would look
    QTest::addColumn<QString>("refusedIn");      // the folder whose file is refused; empty: none is
    QTest::addColumn<QByteArray>("refusedValue");
    QTest::addColumn<bool>("english");
    // Null and not just empty: the test writes no file for a null value, while an empty array
    // would still make a file.
    const QByteArray none;
    // The files have Windows line ends: file("17") gives the section line and "read_ahead=17",
    // each ended by CR LF.
    const auto file = [](const char *value) { return QByteArray("[link]\r\nread_ahead=") + value + "\r\n"; };
    // The values are chosen to be refused, because a refusal names the file it comes from and so
    // proves which one was read. The allowed range is 1 to 16, so 0 and 17 lie just outside it,
    // and "abc" is no number at all.
    QTest::newRow("%APPDATA%") << file("0") << none << none << "APPDATA" << QByteArray("0") << true;
    QTest::newRow("%APPDATA%, russian") << file("abc") << none << none << "APPDATA" << QByteArray("abc") << false;
    QTest::newRow("%PROGRAMDATA%") << none << file("17") << none << "PROGRAMDATA" << QByteArray("17") << true;
    // The 8 is allowed and the 17 is not, so a run without a complaint shows that the first file's
    // value was taken and the second's was not.
    QTest::newRow("%APPDATA% before %PROGRAMDATA%") << file("8") << file("17") << none << QString() << none << true;
    // The search goes on key by key, not file by file: a file that exists but lacks the key does
    // not hide the value in the next folder.
    QTest::newRow("a key %APPDATA% does not set")
        << QByteArray("[link]\r\n") << file("17") << none << "PROGRAMDATA" << QByteArray("17") << true;
    QTest::newRow("not under %USERPROFILE%\\.config") << none << none << file("0") << QString() << none << true;
}

void tst_WindowsBuild::configurationFileFolders()
{
    QFETCH(QByteArray, appData);
    QFETCH(QByteArray, programData);
    QFETCH(QByteArray, dotConfig);
    QFETCH(QString, refusedIn);
    QFETCH(QByteArray, refusedValue);
    QFETCH(bool, english);
    // Has to come before the files are written: an empty folder name would turn the paths into
    // ones below the root of this machine, and cleanup finds the files by the same maps.
    QVERIFY(findWindowsFolders());
    const QString fileName = QStringLiteral("/velkora/velkora-programmer.conf");
    const QList<QPair<QString, QByteArray>> files {{unixFolder.value(QStringLiteral("APPDATA")), appData},
                                                   {unixFolder.value(QStringLiteral("PROGRAMDATA")), programData},
                                                   {unixFolder.value(QStringLiteral("USERPROFILE")) + QStringLiteral("/.config"), dotConfig}};
    for (const auto &entry : files) {
        if (entry.second.isNull())
            continue;
        QVERIFY(QDir().mkpath(entry.first + QStringLiteral("/velkora")));
        // The object ends with each turn of the loop, which closes the file, so its content is on
        // disk before the Windows program starts.
        QFile file(entry.first + fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(entry.second), qint64(entry.second.size()));
    }

    // A port that does not exist needs no board and ends the run with exit code 1 in either case.
    // Whether the file was refused can therefore be told only from the text.
    QStringList arguments {QStringLiteral("--port"), QStringLiteral("NOPORT"), QStringLiteral("loader.hex"),
                           QStringLiteral("program.hex")};
    if (english)
        arguments.prepend(QStringLiteral("--english"));
    const ProgrammerProcess::Result windows = runWindows(QStringLiteral("velkora-programmer"), arguments);
    QVERIFY(windows.finished);
    QCOMPARE(windows.exitCode, 1);
    if (refusedIn.isEmpty()) {
        // Read and accepted, or not looked at: the run goes on to the port, as on Linux without a file.
        const ProgrammerProcess::Result linux = runLinux(QStringLiteral("velkora-programmer"), arguments);
        QCOMPARE(comparable(windows.standardError), comparable(linux.standardError));
        return;
    }
    // Written by its Linux name above, expected by its Windows name here, with the forward slashes
    // Qt uses.
    const QString path = windowsFolder.value(refusedIn) + fileName;
    const QString expected = english
        ? QStringLiteral("Wrong value in the configuration file \"%1\" : [link] read_ahead = \"%2\" "
                         "(allowed: an integer from 1 to 16).\n")
        : QStringLiteral("Некорректное значение в файле настроек \"%1\" : [link] read_ahead = \"%2\" "
                         "(допустимо: целое число от 1 до 16).\n");
    // The two values are put in by one arg() call, which does not search the inserted path for
    // further placeholders.
    QCOMPARE(QString::fromUtf8(comparable(windows.standardError)), expected.arg(path, QString::fromLatin1(refusedValue)));
}

void tst_WindowsBuild::stationSameAsLinux_data()
{
    QTest::addColumn<QStringList>("arguments");
    const QStringList files {QStringLiteral("loader.hex"), QStringLiteral("program.hex")};
    QTest::newRow("station: help") << QStringList {QStringLiteral("--help")};
    QTest::newRow("station: version") << QStringList {QStringLiteral("--version")};
    QTest::newRow("station: bad speed") << QStringList {QStringLiteral("--speed"), QStringLiteral("3")} + files;
    QTest::newRow("station: missing files, english")
        << QStringList {QStringLiteral("--english"), QStringLiteral("missing.hex"), QStringLiteral("gone.hex")};
    // 0x08000002 is not a multiple of four. The option has to be refused from the command line
    // alone, as no port is named here.
    QTest::newRow("station: misaligned serial")
        << QStringList {QStringLiteral("--english"), QStringLiteral("--serial"), QStringLiteral("0x08000002:1")} + files;
}

void tst_WindowsBuild::stationSameAsLinux()
{
    QFETCH(QStringList, arguments);
    // runLinux does not know the station, so the same steps are done here, with the same working
    // folder.
    ProgrammerProcess linuxStation(QStringLiteral(VELKORA_STATION_EXE));
    linuxStation.setWorkingDirectory(work.path());
    const ProgrammerProcess::Result linux = linuxStation.run(arguments);
    const ProgrammerProcess::Result windows = runWindows(QStringLiteral("velkora-station"), arguments);
    QVERIFY(linux.finished);
    QVERIFY(windows.finished);
    QCOMPARE(windows.exitCode, linux.exitCode);
    QCOMPARE(comparable(windows.standardError), comparable(linux.standardError));
    QCOMPARE(comparable(windows.standardOutput), comparable(linux.standardOutput));
    QVERIFY(!linux.standardError.isEmpty() || !linux.standardOutput.isEmpty());
}

void tst_WindowsBuild::stationListsCom5()
{
    // A port the system's list of ports does not show (Wine's registry), found by its name.
    BoardProcess board(QStringLiteral(VELKORA_BOARD_EXE));
    QVERIFY(board.start());
    QVERIFY(linkCom5(board.ptyPath()));
    const ProgrammerProcess::Result listed =
        runWindows(QStringLiteral("velkora-station"), {QStringLiteral("--list"), QStringLiteral("--ports"), QStringLiteral("COM5")});
    QVERIFY(listed.finished);
    QCOMPARE(listed.exitCode, 0);
    // The name, the device path, then four fields shown as a dash, all parted by tabs. A port that
    // is found by its name alone has nothing to put in them.
    QCOMPARE(comparable(listed.standardOutput), QByteArray("COM5\t\\\\.\\COM5\t-\t-\t-\t-\n"));
    QVERIFY(board.stop());
    // An empty log shows that listing the port sent the board no command.
    QCOMPARE(board.commandLog(), QStringList());
}

void tst_WindowsBuild::stationOnceThroughCom5_data()
{
    QTest::addColumn<QString>("record");
    QTest::newRow("JSON Lines") << QStringLiteral("station.jsonl");
    QTest::newRow("SQLite") << QStringLiteral("station.sqlite");
}

void tst_WindowsBuild::stationOnceThroughCom5()
{
    QFETCH(QString, record);
    HexFlashParser image;
    image.setFileName(work.filePath(QStringLiteral("program.hex")));
    QVERIFY(image.readFile());
    BoardProcess board(QStringLiteral(VELKORA_BOARD_EXE), {QStringLiteral("--once")});
    QVERIFY(board.start());
    QVERIFY(linkCom5(board.ptyPath()));
    // The program gets the bare name and resolves it in its working folder; this process has
    // another working folder and needs the full path.
    const QString path = work.filePath(record);
    // Later checks count one run in the record, and the station adds to a record that is already
    // there.
    QFile::remove(path);
    const ProgrammerProcess::Result windows = runWindows(
        QStringLiteral("velkora-station"),
        {QStringLiteral("--once"), QStringLiteral("--ports"), QStringLiteral("COM5"), QStringLiteral("--english"),
         QStringLiteral("--erase"), QStringLiteral("--load"), QStringLiteral("--verify_program"), QStringLiteral("--run"),
         QStringLiteral("--speed"), QStringLiteral("8"), QStringLiteral("--record"), record,
         QStringLiteral("loader.hex"), QStringLiteral("program.hex")},
        180000);
    QVERIFY(board.waitForExit(30000));
    QVERIFY(windows.finished);
    QVERIFY2(windows.exitCode == 0, windows.standardOutput.constData());
    QVERIFY2(windows.standardOutput.contains("COM5 passed in "), windows.standardOutput.constData());
    QCOMPARE(board.dump(), image.imageBuffer());
    if (record.endsWith(QLatin1String(".sqlite"))) {
        // The Windows build's own SQLite, read here by Linux's.
        {
            // The inner block lets the query and the connection go before removeDatabase is called
            // with their name.
            QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("windows-record"));
            database.setDatabaseName(path);
            QVERIFY(database.open());
            QSqlQuery query(database);
            // The inner SELECT counts the steps of the whole table. That equals the steps of this
            // run, since the record holds only one.
            QVERIFY(query.exec(QStringLiteral("SELECT result, port_name, (SELECT COUNT(*) FROM run_steps) FROM runs")));
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toString(), QStringLiteral("passed"));
            QCOMPARE(query.value(1).toString(), QStringLiteral("COM5"));
            // At least four, one for each of the switches --erase, --load, --verify_program and
            // --run; the steps that come with every run may add to them.
            QVERIFY(query.value(2).toInt() >= 4);
            QVERIFY(!query.next());
            // Releases the statement, which would otherwise still be active when the connection is
            // closed.
            query.finish();
            database.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("windows-record"));
        return;
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 2); // one line and its line feed
    const QJsonObject entry = QJsonDocument::fromJson(lines.first()).object();
    QCOMPARE(entry.value(QStringLiteral("result")).toString(), QStringLiteral("passed"));
    QCOMPARE(entry.value(QStringLiteral("port")).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("COM5"));
}

void tst_WindowsBuild::stationWindowThroughCom5_data()
{
    QTest::addColumn<bool>("postgresql"); // the record: a PostgreSQL database over TLS, or a JSON Lines file
    QTest::addColumn<QString>("picture");
    QTest::newRow("JSON Lines") << false << QStringLiteral("station-gui-wine.png");
    QTest::newRow("PostgreSQL over TLS") << true << QStringLiteral("station-gui-wine-postgresql.png");
}

void tst_WindowsBuild::stationWindowThroughCom5()
{
    // velkora-station-gui.exe on an X server of the test's own: it takes COM5, programs the board
    // there, records it and closes (--once); pictures of the screen are taken while it runs.
    QFETCH(bool, postgresql);
    QFETCH(QString, picture);
    QVERIFY(QFile::exists(windowsExe(QStringLiteral("velkora-station-gui"))));

    // Both programs are looked for before anything is started, so a machine without them skips the
    // test and does not fail it.
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty())
        QSKIP("Xvfb or ImageMagick's import missing (scripts/install-deps.sh installs them)");
    XServer server;
    QVERIFY(server.start());
    // Has to come before the window is started: windows join the desktop process that is already
    // running, and that one may have been started without a display.
    QVERIFY(startWineServer());
    HexFlashParser image;
    image.setFileName(work.filePath(QStringLiteral("program.hex")));
    QVERIFY(image.readFile());
    BoardProcess board(QStringLiteral(VELKORA_BOARD_EXE), HeldEraseBoard);
    QVERIFY(board.start());
    QVERIFY(linkCom5(board.ptyPath()));
    const QString record = work.filePath(QStringLiteral("station-gui.jsonl"));
    QFile::remove(record);
    QString database;
    if (postgresql) {
        // Only the row with the database depends on the server's programs; the JSON Lines row runs
        // without them.
        if (PostgresServer::binaryFolder().isEmpty())
            QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
        QVERIFY(startServers());
        database = newLineDatabase();
        QVERIFY(!database.isEmpty());
    }

    // Set for both rows. The URL on the command line holds no password, so without this the
    // PostgreSQL row could not log in.
    QProcessEnvironment environment = withPassword(LinePassword);
    environment.insert(QStringLiteral("DISPLAY"), server.display());
    // A plain QProcess and not runWindows, which returns only when the program has ended: here the
    // test has to act while the window is open.
    QProcess window;
    window.setProcessEnvironment(environment);
    window.setWorkingDirectory(work.path());
    window.setStandardOutputFile(QProcess::nullDevice());
    window.setStandardErrorFile(QProcess::nullDevice());
    window.start(Wine, {windowsExe(QStringLiteral("velkora-station-gui")), QStringLiteral("--once"), QStringLiteral("--ports"),
                        QStringLiteral("COM5"), QStringLiteral("--english"), QStringLiteral("--erase"), QStringLiteral("--load"),
                        QStringLiteral("--verify_program"), QStringLiteral("--speed"), QStringLiteral("8"),
                        QStringLiteral("--record"), postgresql ? tlsUrl(database, true) : QStringLiteral("station-gui.jsonl"),
                        QStringLiteral("loader.hex"), QStringLiteral("program.hex")});
    QVERIFY(window.waitForStarted(30000));
    // The picture goes to the build folder and not to the work folder, so it can be looked at
    // after the test has ended.
    picture = QStringLiteral(VELKORA_BUILD_DIR "/tests/") + picture;
    // An old picture would make the rename in pictureWhileErasing fail, and would otherwise pass
    // for one of this run.
    QFile::remove(picture);
    QVERIFY(pictureWhileErasing(server, &window, &board, picture));
    QVERIFY(window.waitForFinished(180000));
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 0);
    QVERIFY(QFileInfo(picture).size() > 0);
    QVERIFY(board.waitForExit(30000));
    QCOMPARE(board.dump(), image.imageBuffer());
    if (postgresql) {
        // The database was made for this row, so the comparison with the whole table also shows
        // that the run was recorded just once.
        QCOMPARE(lineRows(database, QStringLiteral("SELECT result, port_name FROM runs")),
                 QList<QStringList>({{QStringLiteral("passed"), QStringLiteral("COM5")}}));
        return;
    }
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // One line and the empty rest after its line feed.
    QCOMPARE(lines.size(), 2);
    const QJsonObject entry = QJsonDocument::fromJson(lines.first()).object();
    QCOMPARE(entry.value(QStringLiteral("result")).toString(), QStringLiteral("passed"));
    QCOMPARE(entry.value(QStringLiteral("port")).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("COM5"));
}

void tst_WindowsBuild::stationsShareSeriesOverTls()
{
    // A line of a Windows station and a Linux one, one PostgreSQL database over TLS (verify-full, the
    // CA file named with backslashes on Windows), one series of serial numbers: velkora-station.exe
    // programs two boards through COM5 and COM6 while the Linux station programs two more. The
    // Windows station's password comes from %APPDATA%\postgresql\pgpass.conf, the Linux station's
    // from PGPASSWORD, velkora-records.exe's from PGPASSFILE.
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    QVERIFY(startServers());
    QVERIFY(findWindowsFolders());
    const QString database = newLineDatabase();
    QVERIFY(!database.isEmpty());
    // The fields of PostgreSQL's password file: host, port, database, user, password. They are
    // compared as text with those of the connection, so the host has to be written here just as in
    // tlsUrl. The database's name is new for each test, so the line fits no other.
    const QByteArray passwordLine = QStringLiteral("127.0.0.1:%1:%2:%3:%4\r\n")
                                        .arg(tlsServer->port())
                                        .arg(database, tlsServer->user(), LinePassword)
                                        .toUtf8();
    // Written under the Linux name of the folder; the Windows program finds it through its own
    // %APPDATA%. The cleanup slot removes the whole postgresql folder afterwards.
    const QString appData = unixFolder.value(QStringLiteral("APPDATA"));
    QVERIFY(QDir().mkpath(appData + QStringLiteral("/postgresql")));
    QVERIFY(TestFixture::writeFile(appData + QStringLiteral("/postgresql/pgpass.conf"), passwordLine));
    QVERIFY(TestFixture::writeFile(work.filePath(QStringLiteral("line.pgpass")), passwordLine));
    // The four boards have to get 7000 to 7003, and the series then stands at 7004.
    constexpr quint32 First = 7000;
    // Both stations get the same options, here "--serial 0x8002000:7000" and the series "line".
    // Both would begin with 7000 on their own, so the numbers stay apart only because the series
    // is kept in the shared database.
    const QStringList run {QStringLiteral("--english"), QStringLiteral("--erase"), QStringLiteral("--load"),
                           QStringLiteral("--verify_program"), QStringLiteral("--speed"), QStringLiteral("8"),
                           QStringLiteral("--serial"), QStringLiteral("0x%1:%2").arg(SerialAddress, 0, 16).arg(First),
                           QStringLiteral("--serial-series"), QStringLiteral("line")};
    // Full paths, because the Linux station works in a folder of its own; the Windows station runs
    // in the work folder and gets bare names below.
    const QStringList files {work.filePath(QStringLiteral("loader.hex")), work.filePath(QStringLiteral("line-program.hex"))};

    // The Linux station, on boards plugged into a folder of its own.
    QTemporaryDir linuxSide;
    const QString ports = linuxSide.filePath(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(ports));
    // The station inherits the environment of this process, so the variable is set just around its
    // start. It is taken away before the result is checked, so that a failed start does not leave
    // it set for later tests.
    qputenv("PGPASSWORD", LinePassword.toUtf8());
    // Started without --once, so it waits for boards to appear in its folder and runs on until the
    // SIGTERM below.
    StationProcess linuxStation(run + QStringList {QStringLiteral("--ports"), ports, QStringLiteral("--record"),
                                                   tlsUrl(database, false)} + files,
                                linuxSide.path());
    const bool linuxStarted = linuxStation.start();
    qunsetenv("PGPASSWORD");
    QVERIFY(linuxStarted);
    std::vector<std::unique_ptr<BoardProcess>> boards;
    // Leads from the port name in a database row back to the board. The pointers are owned by
    // boards, which lives as long as this map.
    QMap<QString, BoardProcess *> byPort;
    // The links appear in the folder while the station is already running, as when boards are
    // plugged in.
    for (const QString &name : {QStringLiteral("L1"), QStringLiteral("L2")}) {
        boards.emplace_back(new BoardProcess(QStringLiteral(VELKORA_BOARD_EXE),
                                             {QStringLiteral("--once"), QStringLiteral("--link"), QDir(ports).filePath(name)}));
        QVERIFY(boards.back()->start());
        byPort.insert(name, boards.back().get());
    }
    // Both links have to stand before the Windows station starts, because with --once it works
    // through the ports it was given.
    for (int com = 5; com <= 6; ++com) {
        boards.emplace_back(new BoardProcess(QStringLiteral(VELKORA_BOARD_EXE), {QStringLiteral("--once")}));
        QVERIFY(boards.back()->start());
        QVERIFY(linkCom5(boards.back()->ptyPath(), com));
        byPort.insert(QStringLiteral("COM%1").arg(com), boards.back().get());
    }
    const ProgrammerProcess::Result windows = runWindows(
        QStringLiteral("velkora-station"),
        QStringList {QStringLiteral("--once"), QStringLiteral("--ports"), QStringLiteral("COM5"), QStringLiteral("--ports"),
                     QStringLiteral("COM6"), QStringLiteral("--record"), tlsUrl(database, true)}
            + run + QStringList {QStringLiteral("loader.hex"), QStringLiteral("line-program.hex")},
        300000);
    QVERIFY(windows.finished);
    QVERIFY2(windows.exitCode == 0, (windows.standardOutput + windows.standardError).constData());
    QVERIFY2(windows.standardOutput.contains("COM5 passed in ") && windows.standardOutput.contains("COM6 passed in "),
             windows.standardOutput.constData());
    // Two boards, so two such lines are waited for. Stopping the station earlier could break off
    // its second run.
    QVERIFY2(linuxStation.waitForOutput(QStringLiteral(" passed in "), 2, 300000), linuxStation.standardOutput().constData());
    QVERIFY(linuxStation.signal(SIGTERM));
    QVERIFY(linuxStation.waitForExit());
    QCOMPARE(linuxStation.exitCode(), 0);

    // Four numbers, each once, each in the flash of the board its run names.
    const QList<QStringList> runs = lineRows(database, QStringLiteral(
        "SELECT port_name, adapter_serial, board_serial, result FROM runs ORDER BY board_serial"));
    // Which station gets which number depends on timing and is left open. Sorted by number, the
    // rows have to be 7000, 7001, 7002, 7003: a gap, a number given twice or a fifth run would
    // each show.
    QCOMPARE(runs.size(), 4);
    for (int i = 0; i < runs.size(); ++i) {
        const QStringList &row = runs.at(i);
        QCOMPARE(row.at(2).toLongLong(), qint64(First) + i);
        QCOMPARE(row.at(3), QStringLiteral("passed"));
        BoardProcess *board = byPort.value(row.at(0));
        // value() gives null for a port name that is not in the map, so this has to come before
        // the board is used.
        QVERIFY2(board, qPrintable(row.join(QLatin1Char(' '))));
        QVERIFY(board->waitForExit(60000));
        // Joins the two sides: the number recorded for a port is the one found in the flash of the
        // board on that port.
        QVERIFY2(board->dump() == lineImage(row.at(2).toUInt()), qPrintable(row.join(QLatin1Char(' '))));
    }
    QCOMPARE(lineRows(database, QStringLiteral("SELECT name, next FROM serial_series")),
             QList<QStringList>({{QStringLiteral("line"), QString::number(First + 4)}}));

    // The same runs, asked from Windows and from Linux.
    QProcessEnvironment fromFile = wineEnvironment;
    // Starts from the environment without PGPASSWORD, which would win over the file. The program
    // opens the file itself and so needs the Windows form of its path.
    fromFile.insert(QStringLiteral("PGPASSFILE"), windowsPath(work.filePath(QStringLiteral("line.pgpass"))));
    const ProgrammerProcess::Result windowsFind =
        runWindows(QStringLiteral("velkora-records"), {QStringLiteral("find"), tlsUrl(database, true), QStringLiteral("--json")},
                   60000, fromFile);
    // runLinux takes no environment, and this run needs PGPASSWORD.
    ProgrammerProcess linuxRecords(QStringLiteral(VELKORA_RECORDS_EXE));
    QProcessEnvironment linuxEnvironment = QProcessEnvironment::systemEnvironment();
    linuxEnvironment.insert(QStringLiteral("PGPASSWORD"), LinePassword);
    linuxRecords.setEnvironment(linuxEnvironment);
    const ProgrammerProcess::Result linuxFind =
        linuxRecords.run({QStringLiteral("find"), tlsUrl(database, false), QStringLiteral("--json")});
    QVERIFY(windowsFind.finished && linuxFind.finished);
    QCOMPARE(windowsFind.standardError, QByteArray());
    QCOMPARE(windowsFind.exitCode, 0);
    QCOMPARE(linuxFind.exitCode, 0);
    // One line for each run, so the comparison below cannot pass on two empty answers.
    QCOMPARE(linuxFind.standardOutput.count('\n'), 4);
    QCOMPARE(comparable(windowsFind.standardOutput), comparable(linuxFind.standardOutput));
}

void tst_WindowsBuild::stationRefusedOverTls_data()
{
    QTest::addColumn<QString>("server");   // tls or plain
    QTest::addColumn<QString>("options");  // the URL's parameters; @ca, @otherca: the CAs as Windows names them
    QTest::addColumn<QString>("password"); // PGPASSWORD
    QTest::addColumn<QString>("reason");
    const QString verify = QStringLiteral("sslmode=verify-full&sslrootcert=");
    // Each row has one thing wrong and the rest right, so the reason in the message can only come
    // from that one: here the password is good and the CA is another.
    QTest::newRow("wrong CA") << "tls" << verify + "@otherca" << LinePassword
                              << "the server's certificate could not be verified with the CA file (sslrootcert)";
    QTest::newRow("wrong password") << "tls" << verify + "@ca" << "not-the-password"
                                    << "the server refused the password (PGPASSWORD or the password file)";
    // sslmode=require does not verify a certificate, so no CA is named and the lack of TLS is what
    // stops the connection.
    QTest::newRow("server without TLS, sslmode=require") << "plain" << "sslmode=require" << LinePassword
                                                         << "the server does not offer TLS, which sslmode requires";
}

void tst_WindowsBuild::stationRefusedOverTls()
{
    // Refused at the start in one line, exit code 1, before any board is touched.
    QFETCH(QString, server);
    QFETCH(QString, options);
    QFETCH(QString, password);
    QFETCH(QString, reason);
    if (PostgresServer::binaryFolder().isEmpty())
        QSKIP("The PostgreSQL server's programs (initdb, pg_ctl) are not installed");
    QVERIFY(startServers());
    const PostgresServer &to = server == QLatin1String("tls") ? *tlsServer : *plainServer;
    // The marks stand for paths that are known only once the server exists, and the data slot runs
    // before that. The row for the plain server holds neither mark and stays as it is.
    options.replace(QLatin1String("@otherca"), windowsPath(tlsServer->otherCaFile()))
        .replace(QLatin1String("@ca"), windowsPath(tlsServer->caFile()));
    const QString record = QStringLiteral("postgresql://%1@127.0.0.1:%2/%3?")
                               .arg(to.user())
                               .arg(to.port())
                               .arg(to.database())
        + options;
    // Without --once the board does not end by itself, so it is still there to be stopped and
    // asked for its log after the refusal.
    BoardProcess board(QStringLiteral(VELKORA_BOARD_EXE));
    QVERIFY(board.start());
    QVERIFY(linkCom5(board.ptyPath()));
    const ProgrammerProcess::Result windows = runWindows(
        QStringLiteral("velkora-station"),
        {QStringLiteral("--english"), QStringLiteral("--erase"), QStringLiteral("--ports"), QStringLiteral("COM5"),
         QStringLiteral("--record"), record, QStringLiteral("loader.hex"), QStringLiteral("program.hex")},
        60000, withPassword(password));
    QVERIFY(windows.finished);
    QCOMPARE(windows.exitCode, 1);
    QVERIFY(windows.standardOutput.isEmpty());
    // Empty parts are dropped so that the final line feed does not count as a second line.
    const QStringList lines = QString::fromUtf8(comparable(windows.standardError)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    // Compared only up to the opening parenthesis; what stands inside it is not fixed by this
    // test. The message repeats the URL just as it was given on the command line.
    const QString expected = QStringLiteral("Cannot open the record \"%1\": %2 (").arg(record, reason);
    QVERIFY2(lines.first().startsWith(expected), qPrintable(lines.first()));
    // The message quotes the connection, so it is checked that the password from the environment
    // does not appear with it.
    QVERIFY(!lines.first().contains(password));
    QVERIFY(board.stop());
    QCOMPARE(board.commandLog(), QStringList());
}

void tst_WindowsBuild::stationWindowJobThroughCom5()
{
    // The operator's start: velkora-station-gui.exe --job, the job beside its files (relative paths,
    // pinned by their digests); it opens in operator mode, programs the board on COM5 and records
    // the job with the run. The picture is taken while the board erases.
    QVERIFY(QFile::exists(windowsExe(QStringLiteral("velkora-station-gui"))));
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty())
        QSKIP("Xvfb or ImageMagick's import missing (scripts/install-deps.sh installs them)");
    XServer server;
    QVERIFY(server.start());
    HexFlashParser image;
    image.setFileName(work.filePath(QStringLiteral("program.hex")));
    QVERIFY(image.readFile());
    // Gives an empty text when the file cannot be read. The job would then carry no valid digest.
    const auto sha256 = [this](const QString &name) {
        QFile file(work.filePath(name));
        return file.open(QIODevice::ReadOnly)
            ? QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex())
            : QString();
    };
    const auto entry = [&sha256](const QString &name) {
        return QJsonObject {{QStringLiteral("path"), name}, {QStringLiteral("sha256"), sha256(name)}};
    };
    // The job holds what the other window test gives on the command line: files, steps, speed,
    // port and record. All the paths are bare names, so the files have to lie beside the job file.
    const QJsonObject job {{QStringLiteral("velkora_job"), 1},
                           {QStringLiteral("name"), QStringLiteral("Demo board")},
                           {QStringLiteral("product"), QStringLiteral("The demo program, COM5")},
                           {QStringLiteral("loader"), entry(QStringLiteral("loader.hex"))},
                           {QStringLiteral("program"), entry(QStringLiteral("program.hex"))},
                           {QStringLiteral("steps"), QJsonArray {QStringLiteral("erase"), QStringLiteral("load"),
                                                                 QStringLiteral("verify_program")}},
                           {QStringLiteral("speed"), 8},
                           {QStringLiteral("ports"), QJsonArray {QStringLiteral("COM5")}},
                           {QStringLiteral("record"), QStringLiteral("station-gui-job.jsonl")}};
    QFile jobFile(work.filePath(QStringLiteral("demo.velkora-job")));
    QVERIFY(jobFile.open(QIODevice::WriteOnly));
    QVERIFY(jobFile.write(QJsonDocument(job).toJson()) > 0);
    // Closed before the window starts and before its digest is taken below, so both see the
    // complete file.
    jobFile.close();
    const QString record = work.filePath(QStringLiteral("station-gui-job.jsonl"));
    QFile::remove(record);

    BoardProcess board(QStringLiteral(VELKORA_BOARD_EXE), HeldEraseBoard);
    QVERIFY(board.start());
    QVERIFY(linkCom5(board.ptyPath()));
    QVERIFY(startWineServer());
    QProcessEnvironment environment = wineEnvironment;
    environment.insert(QStringLiteral("DISPLAY"), server.display());
    QProcess window;
    window.setProcessEnvironment(environment);
    window.setWorkingDirectory(work.path());
    window.setStandardOutputFile(QProcess::nullDevice());
    window.setStandardErrorFile(QProcess::nullDevice());
    // Port, steps and record are left out on purpose of the test: a run on COM5 that ends in the
    // right file shows that they were taken from the job.
    window.start(Wine, {windowsExe(QStringLiteral("velkora-station-gui")), QStringLiteral("--once"), QStringLiteral("--english"),
                        QStringLiteral("--job"), QStringLiteral("demo.velkora-job")});
    QVERIFY(window.waitForStarted(30000));
    const QString picture = QStringLiteral(VELKORA_BUILD_DIR "/tests/station-gui-job-wine.png");
    QFile::remove(picture);
    QVERIFY(pictureWhileErasing(server, &window, &board, picture));
    QVERIFY(window.waitForFinished(180000));
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 0);
    QVERIFY(board.waitForExit(30000));
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 2);
    const QJsonObject run = QJsonDocument::fromJson(lines.first()).object();
    QCOMPARE(run.value(QStringLiteral("result")).toString(), QStringLiteral("passed"));
    QCOMPARE(run.value(QStringLiteral("port")).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("COM5"));
    QCOMPARE(run.value(QStringLiteral("job")).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Demo board"));
    // The digest of the job file itself, not of the files it names. It ties the recorded run to
    // the exact content of the job.
    QCOMPARE(run.value(QStringLiteral("job")).toObject().value(QStringLiteral("sha256")).toString(),
             sha256(QStringLiteral("demo.velkora-job")));
    QCOMPARE(board.dump(), image.imageBuffer());
}

// The test needs no display of its own: windows belong to the Windows programs and appear on the
// XServer. The class is declared in this source file, so the moc output has to be included after
// it.
QTEST_GUILESS_MAIN(tst_WindowsBuild)
#include "tst_windowsbuild.moc"
