#ifndef CONSOLEOUTPUT_H
#define CONSOLEOUTPUT_H

#include <QStringList>

// Makes every console message print on stderr exactly as streamed (the message text plus a line feed,
// UTF-8), whatever the user's Qt logging configuration says: QT_LOGGING_RULES, a qtlogging.ini
// (QT_LOGGING_CONF or the user's config directory) and QT_MESSAGE_PATTERN neither silence nor reshape
// a line. Call once, right after the QCoreApplication exists.
// On Windows a console shows the text as UTF-16 (WriteConsoleW), so Cyrillic reads right whatever
// the console's code page; a stream redirected to a file or a pipe gets UTF-8.
class QByteArray;
class QCommandLineParser;
class QString;

class ConsoleOutput
{
public:
    static void install();
    // Text as it stands to standard output or standard error, encoded as above.
    static void writeOut(const QString &text);
    static void writeError(const QString &text);
    // Bytes to standard output as they are (a file's contents): on Windows a file or a pipe gets
    // them without the C library's text-mode line ends; a console shows them as UTF-8 text.
    static void writeOutBytes(const QByteArray &bytes);
    // The parser's standard processing: help, version and syntax errors print and end the process.
    // On Windows its texts go through writeOut and writeError: Qt's own would use the ANSI code page,
    // or a message box when the process has no console window.
    static void processCommandLine(QCommandLineParser &parser, const QStringList &arguments);
};

#endif // CONSOLEOUTPUT_H
