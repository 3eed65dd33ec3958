#include <QCoreApplication>

#include "console/ConsoleOutput.h"
#include "app/StationCommand.h"

// velkora-station: programs every board plugged in, at once, and keeps a record of each run.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ConsoleOutput::install();
    QCoreApplication::setApplicationName(QStringLiteral("Velkora station"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.1.1"));
    return StationCommand().run(app.arguments());
}
