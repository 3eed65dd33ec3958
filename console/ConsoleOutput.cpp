#include "console/ConsoleOutput.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

void writeText(std::FILE *stream, const QString &text)
{
#ifdef Q_OS_WIN
    const HANDLE handle = ::GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode)) {
        // A console: UTF-16 needs no code page. What the stream holds goes out first.
        std::fflush(stream);
        const wchar_t *chars = reinterpret_cast<const wchar_t *>(text.utf16());
        DWORD left = DWORD(text.size());
        while (left > 0) {
            DWORD written = 0;
            if (!::WriteConsoleW(handle, chars, left, &written, nullptr) || written == 0)
                break;
            chars += written;
            left -= written;
        }
        return;
    }
#endif
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

QLoggingCategory::CategoryFilter previousFilter = nullptr;
bool installed = false;

// The message alone: no pattern, no type prefix, no source location.
void writeMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    writeText(stderr, message + QLatin1Char('\n'));
}

// Rules from the environment and from qtlogging.ini are applied after rules set through the API, so
// the only way to keep the program's own messages on is to override the result for "default".
void keepDefaultCategoryEnabled(QLoggingCategory *category)
{
    // Null only during the update pass inside installFilter itself; the other categories keep the
    // state the rules already gave them then.
    if (previousFilter)
        previousFilter(category);
    if (qstrcmp(category->categoryName(), "default") == 0) {
        category->setEnabled(QtDebugMsg, true);
        category->setEnabled(QtInfoMsg, true);
        category->setEnabled(QtWarningMsg, true);
        category->setEnabled(QtCriticalMsg, true);
    }
}

} // namespace

void ConsoleOutput::install()
{
    // Installing twice would make the filter call itself.
    if (installed)
        return;
    installed = true;
    qInstallMessageHandler(writeMessage);
    previousFilter = QLoggingCategory::installFilter(keepDefaultCategoryEnabled);
}

void ConsoleOutput::writeOut(const QString &text)
{
    writeText(stdout, text);
}

void ConsoleOutput::writeError(const QString &text)
{
    writeText(stderr, text);
}

void ConsoleOutput::writeOutBytes(const QByteArray &bytes)
{
#ifdef Q_OS_WIN
    const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode)) {
        writeText(stdout, QString::fromUtf8(bytes));
        return;
    }
    std::fflush(stdout);
    const int previous = ::_setmode(::_fileno(stdout), _O_BINARY);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    if (previous != -1)
        ::_setmode(::_fileno(stdout), previous);
#else
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
#endif
}

void ConsoleOutput::processCommandLine(QCommandLineParser &parser, const QStringList &arguments)
{
#ifdef Q_OS_WIN
    // Qt's own processing, step for step, with the same texts and exit codes. The help with Qt's
    // own options has no public text: Qt prints it.
    if (!parser.parse(arguments)) {
        writeError(QCoreApplication::applicationName() + QLatin1String(": ") + parser.errorText()
                   + QLatin1Char('\n'));
        std::exit(EXIT_FAILURE);
    }
    if (parser.isSet(QStringLiteral("version"))) {
        writeOut(QCoreApplication::applicationName() + QLatin1Char(' ')
                 + QCoreApplication::applicationVersion() + QLatin1Char('\n'));
        std::exit(EXIT_SUCCESS);
    }
    if (parser.isSet(QStringLiteral("help"))) {
        writeOut(parser.helpText());
        std::exit(EXIT_SUCCESS);
    }
#endif
    parser.process(arguments);
}
