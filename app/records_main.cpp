#include <QCoreApplication>
#ifdef VELKORA_REPORT
#include <QGuiApplication>
#endif

#include <memory>

#include "console/ConsoleOutput.h"
#include "app/RecordsArgumentParser.h"
#include "app/RecordsCommand.h"
#include "app/ListCommand.h"
#include "Version.h"

// velkora-records: answers a production line's questions from the station's records.
int main(int argc, char *argv[])
{
    std::unique_ptr<QCoreApplication> application;
#ifdef VELKORA_REPORT
    // The report draws text, which needs Qt Gui's fonts; it opens no window, so no display.
    bool report = false;
    for (int i = 1; i < argc; ++i)
        report = report || qstrcmp(argv[i], "report") == 0;
#ifndef Q_OS_WIN
    if (report && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    if (report)
        application.reset(new QGuiApplication(argc, argv));
#endif
    if (!application)
        application.reset(new QCoreApplication(argc, argv));
    QCoreApplication &app = *application;
    ConsoleOutput::install();
    QCoreApplication::setApplicationName(QStringLiteral("velkora-records"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELKORA_VERSION_TEXT));

    // The provisioning lists have a command line of their own.
    if (ListCommand::isListCommand(app.arguments()))
        return ListCommand::run(app.arguments());

    RecordsSettings settings;
    {
        // Help, version and command-line syntax errors end the process inside parse.
        RecordsArgumentParser parser;
        QString error;
        if (!parser.parse(app.arguments(), &settings, &error)) {
            ConsoleOutput::writeError(QStringLiteral("velkora-records: ") + error + QLatin1Char('\n'));
            return 1;
        }
    }
    RecordsCommand command(settings);
    return command.run();
}
