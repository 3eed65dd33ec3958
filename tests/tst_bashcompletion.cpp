/*
 * Runs the completion script in a real bash and compares what it offers with fixed lists.
 * initTestCase() fills a temporary folder that serves as bash's working directory, so the file
 * names offered are known in advance. complete() turns a list of words into the sorted replies;
 * the table in completes_data() and the pseudo-terminal test both go through it, while
 * loadsWithoutError() only sources the script and looks at what it registers.
 */
#include <QtTest>

#include "support/BoardProcess.h"
#include "support/TestFixture.h"

namespace {

const QString Script = QStringLiteral(VELKORA_SOURCE_DIR "/packaging/velkora-completion.bash");
// What is offered where a hex file is expected: the suffix in either case, and folders, since the
// file may lie inside one. c.txt from the test folder must not appear. The names stand in sorted
// order, as complete() returns them.
const QStringList HexFiles{QStringLiteral("a.hex"), QStringLiteral("b.HEX"), QStringLiteral("sub"),
                           QStringLiteral("with space.hex")};

} // namespace

// The bash completion of the three executables, run by a real bash on the installed script.
class tst_BashCompletion : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void loadsWithoutError();
    void completes_data();
    void completes();
    void portOffersPseudoTerminals();

private:
    // COMPREPLY, sorted, for the command line `words` with the cursor at the end of the last word.
    QStringList complete(const QStringList &words) const;

    // Removed with its contents when the test object is destroyed.
    QTemporaryDir dir;
};

void tst_BashCompletion::initTestCase()
{
    QVERIFY(dir.isValid());
    // The names carry the test, not the contents: an upper-case suffix, a suffix that is no hex
    // file, and a space that would break a name in two if the script split its replies on blanks.
    for (const QString &name : {QStringLiteral("a.hex"), QStringLiteral("b.HEX"), QStringLiteral("c.txt"),
                                QStringLiteral("with space.hex")})
        QVERIFY(TestFixture::writeFile(dir.filePath(name), QByteArrayLiteral(":00000001FF\n")));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
}

// Bash gets the script as $1 and the words after it, so $# is one more than their count and $# - 2
// is the index of the last word. For "velkora-programmer --ver" $# is 3 and COMP_CWORD becomes 1.
// It must be computed before the shift, which drops the script's path so that COMP_WORDS holds
// just the words. The function's name is then cut from the output of "complete -p": the text after
// "-F ", up to the next blank.
QStringList tst_BashCompletion::complete(const QStringList &words) const
{
    // The function is the one `complete` registered for the command, as bash would call it.
    const QString program = QStringLiteral(
        "source \"$1\" || exit 3\n"
        "COMP_CWORD=$(($# - 2)); shift; COMP_WORDS=(\"$@\")\n"
        "registration=$(complete -p \"$1\") || exit 4\n"
        "function=${registration#*-F }; function=${function%% *}\n"
        "\"$function\"\n"
        "for reply in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$reply\"; done\n");
    QProcess bash;
    bash.setWorkingDirectory(dir.path());
    // --norc and --noprofile keep the user's own settings out. The argument after the program
    // becomes $0, so a second "bash" is needed there for the script's path to arrive as $1.
    bash.start(QStringLiteral("bash"), QStringList{QStringLiteral("--norc"), QStringLiteral("--noprofile"),
                                                   QStringLiteral("-c"), program, QStringLiteral("bash"), Script}
                                           + words);
    // Exit code 3 means that the script did not load, 4 that it registers nothing for the command.
    // The failure is returned as a single reply, so the caller's comparison fails and shows bash's
    // own message.
    if (!bash.waitForFinished(30000) || bash.exitCode() != 0) {
        bash.kill();
        return {QStringLiteral("bash failed: ") + QString::fromUtf8(bash.readAllStandardError())};
    }
    // One reply per line, so blanks inside a name survive. Skipping empty parts drops the piece
    // after the last line feed; no replies give an empty list.
    QStringList replies = QString::fromUtf8(bash.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Sorted as text, so the expected lists do not depend on the order in which the script finds
    // its replies.
    replies.sort();
    return replies;
}

void tst_BashCompletion::loadsWithoutError()
{
    // As an interactive shell loads it: after bash-completion's own functions, then alone.
    for (const QString &before : {QStringLiteral("source /usr/share/bash-completion/bash_completion; "), QString()}) {
        // A fresh bash for each round, so that functions loaded in the first cannot help the
        // script in the second.
        QProcess bash;
        bash.start(QStringLiteral("bash"),
                   {QStringLiteral("--norc"), QStringLiteral("--noprofile"), QStringLiteral("-c"),
                    before + QStringLiteral("source \"$1\" && complete -p velkora-programmer velkora-board velkora-hexinfo"),
                    QStringLiteral("bash"), Script});
        QVERIFY(bash.waitForFinished(30000));
        // Compared before the exit code, so that a failure shows bash's message first. It also
        // catches a script that complains but still loads, and a bash-completion file that is not
        // installed.
        QCOMPARE(bash.readAllStandardError(), QByteArray());
        QCOMPARE(bash.exitCode(), 0);
        // "complete -p" prints one line for each of the three commands named.
        QCOMPARE(bash.readAllStandardOutput().count('\n'), 3);
    }
}

void tst_BashCompletion::completes_data()
{
    // The last entry of words is the one being completed. An empty string there means that the
    // cursor stands after a blank, with nothing typed yet.
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QStringList>("expected");
    // In text order, not by value, because complete() sorts strings: "10" to "16" come before "2".
    const QStringList speeds{"0", "1", "10", "12", "14", "16", "2", "4", "6", "8"};
    const QStringList speedsFrom1{"1", "10", "12", "14", "16"};

    QTest::newRow("programmer options")
        << QStringList{"velkora-programmer", "--ver"}
        << QStringList{"--verify_bootloader", "--verify_program", "--version"};
    QTest::newRow("every speed") << QStringList{"velkora-programmer", "--speed", ""} << speeds;
    QTest::newRow("speeds from 1") << QStringList{"velkora-programmer", "--speed", "1"} << speedsFrom1;
    // Bash splits a word at "=" because that character is in its default COMP_WORDBREAKS.
    // "--speed=1" therefore reaches the function as three words, and the script has to look past
    // the "=" to find the option.
    QTest::newRow("--speed=1") << QStringList{"velkora-programmer", "--speed", "=", "1"} << speedsFrom1;
    QTest::newRow("--speed=") << QStringList{"velkora-programmer", "--speed", "=", ""} << speeds;
    QTest::newRow("loader file") << QStringList{"velkora-programmer", ""} << HexFiles;
    // The value of --port must not be counted as a path: a.hex is the first file here, so the
    // second is still due.
    QTest::newRow("program file after options")
        << QStringList{"velkora-programmer", "--erase", "--port", "/dev/null", "a.hex", ""} << HexFiles;
    QTest::newRow("program file after --port=")
        << QStringList{"velkora-programmer", "--port", "=", "/dev/null", "a.hex", ""} << HexFiles;
    QTest::newRow("hex files by prefix") << QStringList{"velkora-programmer", "w"} << QStringList{"with space.hex"};
    // Both paths are given, so nothing more is offered, although the folder has matching files.
    QTest::newRow("no third file") << QStringList{"velkora-programmer", "a.hex", "b.HEX", ""} << QStringList{};
    QTest::newRow("hexinfo files") << QStringList{"velkora-hexinfo", "a.hex", ""} << HexFiles;
    QTest::newRow("hexinfo options") << QStringList{"velkora-hexinfo", "--"} << QStringList{"--help", "--version"};
    QTest::newRow("board options") << QStringList{"velkora-board", "--f"} << QStringList{"--fault", "--flash"};
    // --dump accepts any file name, so c.txt is offered along with the hex files.
    QTest::newRow("board file") << QStringList{"velkora-board", "--dump", ""}
                                << QStringList{"a.hex", "b.HEX", "c.txt", "sub", "with space.hex"};
    const QStringList anyFile{"a.hex", "b.HEX", "c.txt", "sub", "with space.hex"};
    QTest::newRow("read options") << QStringList{"velkora-read", "--"}
                                  << QStringList{"--all", "--english", "--format", "--help", "--length", "--port",
                                                 "--speed", "--start", "--verify_bootloader", "--version"};
    QTest::newRow("read formats") << QStringList{"velkora-read", "--format", ""} << QStringList{"bin", "hex"};
    QTest::newRow("read speeds") << QStringList{"velkora-read", "--speed", "1"} << speedsFrom1;
    // An address cannot be guessed, and the reply must be empty rather than fall back to file
    // names.
    QTest::newRow("read start: no guess") << QStringList{"velkora-read", "--start", ""} << QStringList{};
    QTest::newRow("read loader file") << QStringList{"velkora-read", "--all", ""} << HexFiles;
    // The loader file is given, and the second path is the output, which may have any suffix. Here
    // "--format=bin" arrives as one word, so that form must be skipped as a whole too.
    QTest::newRow("read output file after values")
        << QStringList{"velkora-read", "--start", "0x08001000", "--format=bin", "a.hex", ""} << anyFile;
    // The split form: both "=" and 4096 belong to --length and are not paths.
    QTest::newRow("read output file after --length=")
        << QStringList{"velkora-read", "--length", "=", "4096", "a.hex", ""} << anyFile;
    QTest::newRow("read: no third file") << QStringList{"velkora-read", "a.hex", "out.bin", ""} << QStringList{};
    QTest::newRow("station options") << QStringList{"velkora-station", "--se"}
                                     << QStringList{"--serial", "--serial-overwrite", "--serial-series"};
    QTest::newRow("station: programmer's switches") << QStringList{"velkora-station", "--verify"}
                                                    << QStringList{"--verify_bootloader", "--verify_program"};
    QTest::newRow("station speeds") << QStringList{"velkora-station", "--speed", "1"} << speedsFrom1;
    QTest::newRow("station record") << QStringList{"velkora-station", "--record", "=", "w"} << QStringList{"with space.hex"};
    QTest::newRow("station ports: folders") << QStringList{"velkora-station", "--ports", "s"} << QStringList{"sub"};
    // --ports and --serial take a value and --once takes none. Counting either kind wrongly would
    // shift the place of a.hex and change what is offered.
    QTest::newRow("station files after options")
        << QStringList{"velkora-station", "--ports", "sub", "--once", "--serial", "0x08001000:1", "a.hex", ""} << HexFiles;
    QTest::newRow("station series name: no guess")
        << QStringList{"velkora-station", "--serial-series", ""} << QStringList{};
    QTest::newRow("station files after a series")
        << QStringList{"velkora-station", "--serial-series", "rev-b", "a.hex", ""} << HexFiles;
    QTest::newRow("station: no third file") << QStringList{"velkora-station", "a.hex", "b.HEX", ""} << QStringList{};
    QTest::newRow("station job option") << QStringList{"velkora-station", "--j"} << QStringList{"--job"};
    QTest::newRow("station skip option") << QStringList{"velkora-station", "--sk"} << QStringList{"--skip_erased_blocks"};
    QTest::newRow("station slot options") << QStringList{"velkora-station", "--sl"} << QStringList{"--slot"};
    QTest::newRow("station slot: no guess") << QStringList{"velkora-station", "--slot", ""} << QStringList{};
    // The value of --slot contains a "=" itself, but is one word here. --only-slots has no value,
    // so a.hex after it is the first file.
    QTest::newRow("station files after slots")
        << QStringList{"velkora-station", "--slot", "1=/dev/x", "--only-slots", "a.hex", ""} << HexFiles;
    // With --job no hex files are expected on the command line, so none are offered, even after a
    // further switch.
    QTest::newRow("station job: no files after it")
        << QStringList{"velkora-station", "--job", "a.velkora-job", "--once", ""} << QStringList{};
    QTest::newRow("station window: the station's options")
        << QStringList{"velkora-station-gui", "--se"} << QStringList{"--serial", "--serial-overwrite", "--serial-series"};
    QTest::newRow("station window files") << QStringList{"velkora-station-gui", "--english", "a.hex", ""} << HexFiles;
    QTest::newRow("records commands") << QStringList{"velkora-records", ""}
                                      << QStringList{"export", "find", "import", "list", "report", "series", "serve", "summary"};
    QTest::newRow("records: a command by prefix") << QStringList{"velkora-records", "s"}
                                                  << QStringList{"series", "serve", "summary"};
    QTest::newRow("records: the record after the command") << QStringList{"velkora-records", "find", ""} << anyFile;
    // The options offered depend on the command before them; the rows below check the other
    // commands in the same way.
    QTest::newRow("records: find's options")
        << QStringList{"velkora-records", "find", "x.jsonl", "--"}
        << QStringList{"--adapter", "--board-serial", "--help", "--job", "--json", "--label", "--operator", "--port", "--program",
                       "--result", "--series", "--since", "--until"};
    QTest::newRow("records: summary's own") << QStringList{"velkora-records", "summary", "--b"}
                                            << QStringList{"--board-serial", "--by"};
    QTest::newRow("records: export's own") << QStringList{"velkora-records", "export", "--o"}
                                           << QStringList{"--operator", "--output"};
    QTest::newRow("records: import's own") << QStringList{"velkora-records", "import", "--"}
                                           << QStringList{"--help", "--into", "--series"};
    QTest::newRow("records: series' own") << QStringList{"velkora-records", "series", "x.db", "--"}
                                          << QStringList{"--help", "--series"};
    QTest::newRow("records results") << QStringList{"velkora-records", "find", "--result", "p"}
                                     << QStringList{"passed", "port-held"};
    // The split form with nothing typed after the "=": all groupings are offered.
    QTest::newRow("records groupings") << QStringList{"velkora-records", "summary", "--by", "=", ""}
                                       << QStringList{"day", "job", "operator", "port", "program", "station"};
    QTest::newRow("records formats") << QStringList{"velkora-records", "export", "x.jsonl", "--format", ""}
                                     << QStringList{"csv", "jsonl"};
    // The command is the first word that is neither an option nor an option's value. Taking the
    // date for it would offer files instead of the commands that start with "s".
    QTest::newRow("records: a value is not the command")
        << QStringList{"velkora-records", "--since", "2026-12-16", "s"} << QStringList{"series", "serve", "summary"};
    QTest::newRow("records: times are typed") << QStringList{"velkora-records", "find", "--since", ""} << QStringList{};
    QTest::newRow("records: report's own") << QStringList{"velkora-records", "report", "shift.jsonl", "--o"}
                                           << QStringList{"--operator", "--out"};
    QTest::newRow("records: summary's formats") << QStringList{"velkora-records", "summary", "x.jsonl", "--format", ""}
                                                << QStringList{"csv", "json", "text"};
    QTest::newRow("records: the groupings") << QStringList{"velkora-records", "summary", "x.jsonl", "--by", "o"}
                                            << QStringList{"operator"};
    QTest::newRow("records: serve's own") << QStringList{"velkora-records", "serve", "sqlite:x.db", "--"}
                                          << QStringList{"--cert", "--help", "--key", "--listen", "--token-file"};
    QTest::newRow("records serve: the address is typed")
        << QStringList{"velkora-records", "serve", "--listen", ""} << QStringList{};
    QTest::newRow("records serve: the certificate file") << QStringList{"velkora-records", "serve", "--cert", "=", "w"}
                                                         << QStringList{"with space.hex"};
    // Two options with values come before the cursor. The "w" is the value of --token-file and not
    // the record, so the record is still due and any file is offered.
    QTest::newRow("records serve: the record after the address")
        << QStringList{"velkora-records", "serve", "--listen", "0.0.0.0:8443", "--token-file", "w", ""} << anyFile;
    QTest::newRow("records import: the database file") << QStringList{"velkora-records", "import", "--into", "w"}
                                                       << QStringList{"with space.hex"};
}

void tst_BashCompletion::completes()
{
    QFETCH(QStringList, words);
    QFETCH(QStringList, expected);
    // The whole lists are compared, so a reply too many fails just as a missing one does.
    QCOMPARE(complete(words), expected);
}

void tst_BashCompletion::portOffersPseudoTerminals()
{
    // The virtual board's pseudo-terminal is a real /dev/pts entry.
    BoardProcess board(QStringLiteral(VELKORA_BOARD_EXE));
    // The board has to be running before bash is asked, since its terminal is listed under
    // /dev/pts only while it is open.
    QVERIFY(board.start());
    const QStringList replies = complete({QStringLiteral("velkora-programmer"), QStringLiteral("--port"),
                                          QStringLiteral("/dev/pts/")});
    // Only looked for among the replies, because other programs on the machine may have terminals
    // open as well.
    QVERIFY2(replies.contains(board.ptyPath()), qPrintable(replies.join(QLatin1Char(' '))));
    // Whatever else is offered must at least lie under the typed prefix.
    for (const QString &reply : replies)
        QVERIFY2(reply.startsWith(QLatin1String("/dev/pts/")), qPrintable(reply));
    QVERIFY(board.stop());
}

// No display is needed: the test works with child processes and files only.
QTEST_GUILESS_MAIN(tst_BashCompletion)
#include "tst_bashcompletion.moc"
