#include <QCoreApplication>
#include <QDebug>

#include "app/ArgumentParser.h"
#include "config/ConfigurationFile.h"
#include "console/ConsoleListener.h"
#include "console/ConsoleOutput.h"
#include "programmer/Programmer.h"
#include "programmer/ProgrammerSettings.h"
#include "Version.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ConsoleOutput::install();
    QCoreApplication::setApplicationName(QStringLiteral("Velkora programmer"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELKORA_VERSION_TEXT));

    int exitCode = 0;
    {
        ArgumentParser argumentParser;
        // Help, version and command-line syntax errors end the process inside parse.
        ProgrammerSettings settings = argumentParser.parse(app);

        // A refused setting ends the run before any file is read or any port is looked for.
        ConfigurationFile configuration;
        if (!configuration.read()) {
            qDebug().noquote() << configuration.refusal().text(settings.english);
            return 1;
        }
        settings.readAhead = configuration.readAhead();
        settings.skipErasedBlocks = configuration.skipErasedBlocks();

        // Owned here so that it goes before the application object; its destruction prints nothing.
        ConsoleListener console(settings.english);
        Programmer programmer(settings, &console);
        const bool succeeded = programmer.run();

        if (!settings.keepOpen) {
            exitCode = succeeded ? 0 : 1;
        } else {
            qDebug() << (settings.english ? "Press Ctrl+C to close the program..."
                                          : "Нажмите Ctrl+C, чтобы закрыть программу...");
            // Nothing quits this loop: the user ends the process from the console.
            exitCode = app.exec();
        }
    }
    return exitCode;
}
