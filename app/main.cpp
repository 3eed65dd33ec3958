#include <QCoreApplication>

#include "app/ArgumentParser.h"
#include "app/ConsoleOutput.h"
#include "app/ProgrammerSettings.h"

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
        const ProgrammerSettings settings = argumentParser.parse(app);
        Q_UNUSED(settings)
    }
    return exitCode;
}
