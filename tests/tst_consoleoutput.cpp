/*
 * Runs the real programmer with different logging settings and bad file paths and compares its
 * exit code and both output streams with what is expected. The tests share one temporary
 * directory, filled once before the first test with logging rule files, an empty configuration
 * folder and a working folder. Child runs start from a cleaned environment, to which a table row
 * may add its own settings. One test works inside the test process instead and checks the logging
 * filter directly against Qt's categories.
 */
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include "console/ConsoleOutput.h"
#include "support/ProgrammerProcess.h"

namespace {

// Both languages stand on one line and are printed together, with or without --english. The line
// break at the end belongs to the bytes compared.
const QByteArray MissingPaths =
    "Need at least 2 arguments: bootloader and user-program paths! "
    "Необходимо указать пути до загрузчика и программы пользователя!\n";

// The output expected for --print_arguments with two paths and no other option, so the port is
// empty, the multiplier is 0 and each flag is false. It is compared byte for byte, including the
// two spaces after each colon.
const QByteArray Printout =
    "Bootloader path:  \"boot.hex\"\n"
    "User-program path:  \"Программа.hex\"\n"
    "Serial port name:  \"\"\n"
    "Baud rate speed multiplier:  0\n"
    "ProgrammerOptionsEnum::VerifyBootloader:  false\n"
    "ProgrammerOptionsEnum::Erase:  false\n"
    "ProgrammerOptionsEnum::Load:  false\n"
    "ProgrammerOptionsEnum::VerifyProgram:  false\n"
    "ProgrammerOptionsEnum::Run:  false\n";

} // namespace

// Console lines must come out exactly as streamed whatever the user's Qt logging configuration says.
// The real executable runs under each configuration and its output is compared with the expected lines
// and with its output under a clean configuration.
class tst_ConsoleOutput : public QObject
{
    Q_OBJECT
private slots:
    // Creates the files and folders that the rows name through %DIR%. Qt looks for
    // QtProject/qtlogging.ini below the configuration folder, so user-config acts as a user's own
    // logging setup while empty-config has none.
    void initTestCase();
    void loggingConfiguration_data();
    void loggingConfiguration();
    void filterKeepsOtherRules();
    void badInputPrintsOnlyProgramLines_data();
    void badInputPrintsOnlyProgramLines();

private:
    QProcessEnvironment cleanEnvironment() const;
    ProgrammerProcess::Result run(const QProcessEnvironment &environment, const QStringList &arguments) const;

    QTemporaryDir dir;
};

void tst_ConsoleOutput::initTestCase()
{
    QVERIFY(dir.isValid());
    const QByteArray debugOff = "[Rules]\n*.debug=false\n";
    const QByteArray allOff = "[Rules]\n*=false\n";
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("empty-config")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("user-config/QtProject")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("work")));
    const QVector<QPair<QString, QByteArray>> files{
        {QStringLiteral("user-config/QtProject/qtlogging.ini"), debugOff},
        {QStringLiteral("debug-off.ini"), debugOff},
        {QStringLiteral("all-off.ini"), allOff},
    };
    for (const auto &file : files) {
        QFile out(dir.filePath(file.first));
        QVERIFY(out.open(QIODevice::WriteOnly));
        // A short write would leave a broken rule file, and a logging row could then pass without
        // its rule ever being applied. The file is closed when out goes out of scope, before any
        // child reads it.
        QCOMPARE(out.write(file.second), qint64(file.second.size()));
    }
}

// Starts from the system environment but drops the variables that steer Qt logging, so a setting
// on the developer's machine cannot change the result. Pointing XDG_CONFIG_HOME at an empty folder
// also keeps out the user's qtlogging.ini and the user's own programmer configuration.
QProcessEnvironment tst_ConsoleOutput::cleanEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_LOGGING_RULES", "QT_LOGGING_CONF", "QT_MESSAGE_PATTERN", "QT_LOGGING_TO_CONSOLE",
                             "QT_FORCE_STDERR_LOGGING", "QT_FATAL_WARNINGS"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("empty-config")));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return environment;
}

// Each call starts a new process, because Qt reads its logging setup from the environment at
// start-up. The working folder is empty, so relative names such as boot.hex find no file.
ProgrammerProcess::Result tst_ConsoleOutput::run(const QProcessEnvironment &environment,
                                                 const QStringList &arguments) const
{
    ProgrammerProcess programmer(QStringLiteral(VELKORA_PROGRAMMER_EXE));
    programmer.setEnvironment(environment);
    programmer.setWorkingDirectory(dir.filePath(QStringLiteral("work")));
    return programmer.run(arguments);
}

void tst_ConsoleOutput::loggingConfiguration_data()
{
    // Environment settings as NAME=VALUE; %DIR% stands for the test's temporary directory.
    QTest::addColumn<QStringList>("settings");

    QTest::newRow("clean") << QStringList{};
    // This would turn off debug lines in every category, including the default one.
    QTest::newRow("rules *.debug=false") << QStringList{"QT_LOGGING_RULES=*.debug=false"};
    QTest::newRow("rules default.debug=false") << QStringList{"QT_LOGGING_RULES=default.debug=false"};
    QTest::newRow("rules *=false") << QStringList{"QT_LOGGING_RULES=*=false"};
    QTest::newRow("QT_LOGGING_CONF debug off") << QStringList{"QT_LOGGING_CONF=%DIR%/debug-off.ini"};
    QTest::newRow("QT_LOGGING_CONF all off") << QStringList{"QT_LOGGING_CONF=%DIR%/all-off.ini"};
    QTest::newRow("user qtlogging.ini debug off") << QStringList{"XDG_CONFIG_HOME=%DIR%/user-config"};
    // The pattern would wrap each line in type, category and source position. A message handler
    // that formats through Qt's pattern would therefore fail this row.
    QTest::newRow("message pattern")
        << QStringList{"QT_MESSAGE_PATTERN=[%{type}] %{category} %{file}:%{line} %{function}: %{message} <end>"};
    QTest::newRow("logging not to console") << QStringList{"QT_LOGGING_TO_CONSOLE=0"};
    // The Cyrillic text must come out as the same UTF-8 bytes even when the locale names no such
    // encoding.
    QTest::newRow("C locale") << QStringList{"LC_ALL=C", "LANG=C"};
    // Overlapping settings, so that getting past one of them is not enough when another still
    // applies.
    QTest::newRow("everything at once")
        << QStringList{"QT_LOGGING_RULES=*.debug=false;default.debug=false", "QT_LOGGING_CONF=%DIR%/all-off.ini",
                       "XDG_CONFIG_HOME=%DIR%/user-config", "QT_MESSAGE_PATTERN=%{time} %{pid} %{message}"};
}

void tst_ConsoleOutput::loggingConfiguration()
{
    QFETCH(QStringList, settings);

    const QProcessEnvironment clean = cleanEnvironment();
    QProcessEnvironment environment = clean;
    for (QString setting : settings) {
        setting.replace(QLatin1String("%DIR%"), dir.path());
        // Only the first equals sign separates name and value: "QT_LOGGING_RULES=*.debug=false"
        // gives the name QT_LOGGING_RULES and the value "*.debug=false".
        const int equals = setting.indexOf(QLatin1Char('='));
        environment.insert(setting.left(equals), setting.mid(equals + 1));
    }

    const QVector<QPair<QStringList, QByteArray>> invocations{
        {{QStringLiteral("--print_arguments"), QStringLiteral("boot.hex"), QStringLiteral("Программа.hex")},
         Printout},
        {{}, MissingPaths},
    };
    for (const auto &invocation : invocations) {
        // The same arguments run twice, once in the clean environment. The fixed text checks only
        // the start of the output, while the clean run supplies the rest to compare with, along
        // with the exit code.
        const ProgrammerProcess::Result expected = run(clean, invocation.first);
        const ProgrammerProcess::Result actual = run(environment, invocation.first);
        QVERIFY(expected.finished);
        QVERIFY(actual.finished);
        // Later steps of a run may add lines after these; the lines themselves must be untouched.
        QVERIFY2(actual.standardError.startsWith(invocation.second), actual.standardError.constData());
        QCOMPARE(actual.standardError, expected.standardError);
        QCOMPARE(actual.standardOutput, expected.standardOutput);
        QCOMPARE(actual.exitCode, expected.exitCode);
    }
}

// The filter only keeps the program's own category on; the rules still decide for every other one.
void tst_ConsoleOutput::filterKeepsOtherRules()
{
    // install() replaces the message handler too; keep QtTest's own handler in place.
    const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
    ConsoleOutput::install();
    ConsoleOutput::install();  // a second call must not chain the filter to itself
    qInstallMessageHandler(testHandler);

    QLoggingCategory other("velkora.test.other");
    // Setting rules makes Qt evaluate its categories again through the installed filter. The first
    // rule hits both categories, but only the other one may lose its debug lines.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nvelkora.test.other.warning=false"));
    QVERIFY(QLoggingCategory::defaultCategory()->isDebugEnabled());
    QVERIFY(QLoggingCategory::defaultCategory()->isWarningEnabled());
    QVERIFY(!other.isDebugEnabled());
    QVERIFY(!other.isWarningEnabled());
    // No rule names critical messages, so they stay on: the filter must pass on exactly what the
    // rules decide, level by level.
    QVERIFY(other.isCriticalEnabled());

    // With the rules gone the other category must come back on, which shows that the earlier state
    // was not kept.
    QLoggingCategory::setFilterRules(QString());
    QVERIFY(QLoggingCategory::defaultCategory()->isDebugEnabled());
    QVERIFY(other.isDebugEnabled());
    QVERIFY(other.isWarningEnabled());
}

// A missing, empty, unopenable or non-file path is reported by the program's own lines alone: nothing
// of Qt's (such as QFile's warning about an empty name) may appear between them.
void tst_ConsoleOutput::badInputPrintsOnlyProgramLines_data()
{
    // %DIR% stands for the test's temporary directory.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("lines");

    // The lines are compared without their line breaks, so the one at the end of the constant is
    // cut off.
    const QString missingPaths = QString::fromUtf8(MissingPaths).trimmed();
    const QString loaderRu = QStringLiteral("Ошибка чтения файла загрузчика:  \"%1\"");
    const QString programRu = QStringLiteral("Ошибка чтения файла программы:  \"%1\"");
    const QString invalidRu = QStringLiteral("Программа запущена с некорректными аргументами! Завершение работы.");
    const QString loaderEn = QStringLiteral("An error occured while reading the bootloader:  \"%1\"");
    const QString programEn = QStringLiteral("An error occured while reading the user-program:  \"%1\"");
    const QString invalidEn = QStringLiteral("Program started with invalid arguments! Exit.");

    QTest::newRow("no argument") << QStringList{}
                                 << QStringList{missingPaths, loaderRu.arg(QString()), programRu.arg(QString()),
                                                invalidRu};
    // With fewer than two arguments neither path is taken: the one given is an existing file, yet
    // both error lines show an empty path. The first line stays in two languages while the rest
    // follow --english.
    QTest::newRow("one argument, english")
        << QStringList{"%DIR%/debug-off.ini", "--english"}
        << QStringList{missingPaths, loaderEn.arg(QString()), programEn.arg(QString()), invalidEn};
    // Two arguments are present, though empty, so the line about missing arguments must not
    // appear.
    QTest::newRow("two empty paths") << QStringList{"", ""}
                                     << QStringList{loaderRu.arg(QString()), programRu.arg(QString()), invalidRu};
    QTest::newRow("directories, english")
        << QStringList{"%DIR%", "%DIR%/work", "--english"}
        << QStringList{loaderEn.arg("%DIR%"), programEn.arg("%DIR%/work"), invalidEn};
    // The second path treats a plain file as a folder, so opening it fails for another reason than
    // a missing name, yet the line has the same form.
    QTest::newRow("missing file and a path through a file")
        << QStringList{"%DIR%/none.hex", "%DIR%/debug-off.ini/x.hex"}
        << QStringList{loaderRu.arg("%DIR%/none.hex"), programRu.arg("%DIR%/debug-off.ini/x.hex"), invalidRu};
}

void tst_ConsoleOutput::badInputPrintsOnlyProgramLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, lines);
    // The marker is replaced in the arguments and in the expected lines alike, so each line names
    // the very path the program was given.
    for (QString &argument : arguments)
        argument.replace(QLatin1String("%DIR%"), dir.path());
    for (QString &line : lines)
        line.replace(QLatin1String("%DIR%"), dir.path());

    const ProgrammerProcess::Result result = run(cleanEnvironment(), arguments);
    QVERIFY(result.finished);
    // The full list is compared, so an extra line, a missing one or a changed order fails the
    // test.
    QCOMPARE(result.errorLines(), lines);
    QCOMPARE(result.standardOutput, QByteArray());
    QCOMPARE(result.exitCode, 1);
}

QTEST_GUILESS_MAIN(tst_ConsoleOutput)
#include "tst_consoleoutput.moc"
