#ifndef STATIONCOMMAND_H
#define STATIONCOMMAND_H

#include <QStringList>

// velkora-station from its command line to its exit code: the checks made before any board is
// touched (the programmer's switches and files, the serial number, the record and its state file),
// --list, and then the station in the application's event loop until it is done or stopped.
class StationCommand
{
public:
    // The application object exists; arguments as the process got them.
    int run(const QStringList &arguments);
};

#endif // STATIONCOMMAND_H
