#include <QCoreApplication>
#include <QDebug>

#include "app/ArgumentParser.h"
#include "app/ConfigurationFile.h"
#include "app/ConsoleListener.h"
#include "app/ConsoleOutput.h"
#include "app/ProgrammerSettings.h"
#include "programmer/Programmer.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ConsoleOutput::install();
    QCoreApplication::setApplicationName(QStringLiteral("Velkora programmer"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.1.1"));

    int exitCode = 0;
    {
        ArgumentParser argumentParser;
        // Help, version and command-line syntax errors end the process inside parse.
        ProgrammerSettings settings = argumentParser.parse(app);

        // A refused setting ends the run before any file is read or any port is looked for.
        ConfigurationFile configuration;
        if (!configuration.read()) {
            qDebug() << (settings.english ? "Wrong value in the configuration file"
                                          : "Некорректное значение в файле настроек")
                     << configuration.refusedFile() << ":" << qPrintable(configuration.refusedKey()) << "="
                     << configuration.refusedValue()
                     << qPrintable(QString::fromUtf8(settings.english ? "(allowed: an integer from %1 to %2)."
                                                                      : "(допустимо: целое число от %1 до %2).")
                                       .arg(ConfigurationFile::MinimumReadAhead)
                                       .arg(ConfigurationFile::MaximumReadAhead));
            return 1;
        }
        settings.readAhead = configuration.readAhead();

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
