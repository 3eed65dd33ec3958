#ifndef CONSOLEOUTPUT_H
#define CONSOLEOUTPUT_H

// Makes every console message print on stderr exactly as streamed (the message text plus a line feed,
// UTF-8), whatever the user's Qt logging configuration says: QT_LOGGING_RULES, a qtlogging.ini
// (QT_LOGGING_CONF or the user's config directory) and QT_MESSAGE_PATTERN neither silence nor reshape
// a line. Call once, right after the QCoreApplication exists.
class ConsoleOutput
{
public:
    static void install();
};

#endif // CONSOLEOUTPUT_H
