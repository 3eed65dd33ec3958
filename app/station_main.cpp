#include <QCoreApplication>

#include "console/ConsoleOutput.h"
#include "app/StationCommand.h"
#include "Version.h"

// velkora-station: programs every board plugged in, at once, and keeps a record of each run.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ConsoleOutput::install();
    QCoreApplication::setApplicationName(QStringLiteral("Velkora station"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELKORA_VERSION_TEXT));
    return StationCommand().run(app.arguments());
}
