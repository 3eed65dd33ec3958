#ifndef STATIONHELP_H
#define STATIONHELP_H

#include <QString>

// Where the window's guide is (the installed docs, the docs beside the executable, or the source
// tree's of a build) and what Help > About says: the version and that place. No widget; any thread.
class StationHelp
{
public:
    // The guide's file (docs/station-gui.md); empty when none is found.
    static QString guidePath();
    // The folders looked in, in their order.
    static QStringList guideFolders();
    static QString aboutText(bool english);
};

#endif // STATIONHELP_H
