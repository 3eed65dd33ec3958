#include <QCoreApplication>

#include "console/ConsoleOutput.h"
#include "app/RecordsArgumentParser.h"
#include "app/RecordsCommand.h"
#include "app/ListCommand.h"
#include "Version.h"

// velkora-records: answers a production line's questions from the station's records.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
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
