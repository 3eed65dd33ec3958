#include <QCoreApplication>
#include <QDebug>

#include "config/ConfigurationFile.h"
#include "console/ConsoleListener.h"
#include "console/ConsoleOutput.h"
#include "reader/FlashReadRun.h"
#include "app/ReadArgumentParser.h"
#include "Version.h"

// velkora-read: reads a board's flash back into a file.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ConsoleOutput::install();
    QCoreApplication::setApplicationName(QStringLiteral("velkora-read"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELKORA_VERSION_TEXT));

    ReadSettings settings;
    {
        // Help, version and command-line syntax errors end the process inside parse.
        ReadArgumentParser parser;
        RunMessage error;
        if (!parser.parse(app.arguments(), &settings, &error)) {
            qDebug().noquote() << error.text(settings.run.english);
            return 1;
        }
    }
    // The link's read-ahead, as velkora-programmer's verification takes it.
    ConfigurationFile configuration;
    if (!configuration.read()) {
        qDebug().noquote() << configuration.refusal().text(settings.run.english);
        return 1;
    }
    settings.run.readAhead = configuration.readAhead();

    ConsoleListener console(settings.run.english);
    FlashReadRun run(settings, &console);
    return run.run() ? 0 : 1;
}
