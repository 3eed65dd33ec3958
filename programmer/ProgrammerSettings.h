#ifndef PROGRAMMERSETTINGS_H
#define PROGRAMMERSETTINGS_H

#include <QString>

// The parsed command line, handed by value from the front end to the Programmer.
struct ProgrammerSettings
{
    bool english = false;
    bool keepOpen = false;
    QString bootloaderPath;
    QString programPath;
    qint32 speedMultiplier = 0;  // 0 keeps the initial exchange rate; validated by the Programmer
    QString portName;            // empty: the port is found by its USB product identifier
    quint32 options = 0;         // ProgrammerOptionsEnum flags
    int readAhead = 1;           // read commands in flight in the program verification (configuration file)
    bool skipErasedBlocks = false; // with Erase: load and verify only the blocks that hold data (configuration file)
};

#endif // PROGRAMMERSETTINGS_H
