#ifndef BOARDOPTIONS_H
#define BOARDOPTIONS_H

#include "board/FaultSet.h"

#include <QString>

// The virtual board's command line.
struct BoardOptions
{
    QString linkPath;   // --link: a symbolic link to the host's terminal
    bool once = false;  // --once: end when the host closes the port
    bool pace = false;  // --pace: take a real wire's time per byte
    qint64 latencyUs = 0; // --latency: longest a USB adapter holds a reply after its last byte
    int rxFifo = 0;       // --rx-fifo: received bytes that may wait while the board answers; 0 unlimited
    qint64 eraseMs = 0;   // --erase-ms: how long the flash erase takes before its answer
    qint64 holdOutputMs = -1; // --hold-output: the host's output stopped until it opens the port and this long after
    QString flashFile;  // --flash: initial flash, raw binary
    QString dumpFile;   // --dump: flash written here at the end
    QString reportFile; // --report: JSON report written here at the end
    FaultSet faults;    // --fault
};

#endif // BOARDOPTIONS_H
