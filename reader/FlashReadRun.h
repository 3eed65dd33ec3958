#ifndef FLASHREADRUN_H
#define FLASHREADRUN_H

#include <QByteArray>

#include "reader/ReadSettings.h"

class FlashImageFile;
class Programmer;
class RunListener;
class RunMessage;

// One run of velkora-read: the loader file and the output file are checked before any port is
// opened; then the programmer's own steps up to the loader's identification, with its lines and
// exit rules; then the flash is read (FlashReader, at the configured read-ahead) and the file is
// written whole, or not at all when anything failed. Everything is reported to the listener.
class FlashReadRun
{
public:
    FlashReadRun(const ReadSettings &settings, RunListener *listener);

    // True when the file was written.
    bool run();

    // What the whole window's image keeps: up to its last byte that is not erased (0xFF).
    static QByteArray withoutTrailingErased(const QByteArray &bytes);

private:
    bool readFlash(Programmer &programmer, FlashImageFile &output);
    // Reports the read step's error, closes the port and gives false.
    bool fail(Programmer &programmer, const RunMessage &line);

    ReadSettings settings;
    RunListener *listener;
};

#endif // FLASHREADRUN_H
