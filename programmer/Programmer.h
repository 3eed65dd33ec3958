#ifndef PROGRAMMER_H
#define PROGRAMMER_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>

#include "hex/HEXRAMParser.h"
#include "hex/HexFlashParser.h"
#include "programmer/ProgrammerSettings.h"
#include "programmer/RunInputs.h"
#include "programmer/RunListener.h"
#include "serial/UART.h"

// One programming run: the two HEX images, then the talk with the chip's ROM boot
// loader (sync, rate, loader upload, check, start) and with the started RAM loader
// (identify, erase, load, verify, run), each step selected by the settings. Every
// step reports its start and its end or its error to the run's listener, and a
// failing step closes the port itself. Nothing here prints: the listener does.
class Programmer : public QObject
{
    Q_OBJECT

public:
    // Reads both files now and reports what is wrong with them to the listener, which the front end
    // hands in (the console's, a station's relay...). Without one the run reports to nobody.
    Programmer(const ProgrammerSettings &settings, RunListener *listener, QObject *parent = nullptr);
    // With images already read and checked (a copy of them is taken).
    Programmer(const ProgrammerSettings &settings, const RunInputs &inputs, RunListener *listener,
               QObject *parent = nullptr);
    ~Programmer() override;

    // Performs the run once; true when every selected step succeeded.
    bool run();

    // For a tool with steps of its own on the running loader (a read-back of the flash): the run's
    // steps up to the loader's identification, the loader's check among them when selected. True
    // with the port open, for the tool's own steps on link(); it closes the port with closePort().
    // False when a step failed, which closed the port.
    bool runUntilIdentified();
    UART &link();
    void closePort();

private:
    bool connectPort();
    bool synchronize();
    bool setExchangeRate();
    bool loadBootloader();
    bool verifyBootloader();
    bool runBootloader();
    bool identifyBootloader();
    bool eraseMemory();
    bool loadProgram();
    bool verifyProgram();
    bool runProgram();

    // Consecutive 256-byte blocks of the flash image, from block `first`.
    struct BlockRun
    {
        int first = 0;
        int count = 0;
    };
    // What the load writes and the verification reads back, each run after an address command: the
    // whole used length as one run; after a full erase in this run with skipErasedBlocks, only the
    // blocks that hold a byte other than 0xFF (erased flash holds those already).
    QVector<BlockRun> blockRuns() const;

    int exchangeRate() const;
    bool promptReceived() const;
    void started(RunStep step, const RunMessage &line);
    void finished(RunStep step, const RunMessage &line);
    // Reports the step's error, closes the port and gives false for the step to return.
    bool fail(RunStep step, const RunMessage &line);
    bool fail(RunStep step, const RunError &error);
    // Reports the verification's error and the first difference of read number `read` (its reply as
    // it came, shorter where bytes are missing) with the image, closes the port and gives false.
    bool reportDifference(int read, const QByteArray &reply);
    // The link's own port-error lines go to the listener with the rest of the run.
    void connectLink();

    QString bootloaderIdentity;
    bool valid;
    ProgrammerSettings settings;
    // Takes the events when no listener was given.
    RunListener quiet;
    RunListener *listener;
    UART uart;
    QByteArray commandBuffer;
    HEXRAMParser ramImage;
    HexFlashParser flashImage;
};

#endif // PROGRAMMER_H
