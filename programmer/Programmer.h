#ifndef PROGRAMMER_H
#define PROGRAMMER_H

#include <QByteArray>
#include <QObject>
#include <QString>

#include "app/ProgrammerSettings.h"
#include "hex/HEXRAMParser.h"
#include "hex/HexFlashParser.h"
#include "serial/UART.h"

// One programming run: reads both HEX images at construction, then talks to the
// chip's ROM boot loader (sync, rate, loader upload, check, start) and to the
// started RAM loader (identify, erase, load, verify, run), each step selected
// by the settings. Every step prints its start and its end or its error, and a
// failing step closes the port itself.
class Programmer : public QObject
{
    Q_OBJECT

public:
    explicit Programmer(const ProgrammerSettings &settings, QObject *parent = nullptr);

    // Performs the run once; true when every selected step succeeded.
    bool run();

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

    int exchangeRate() const;
    bool promptReceived() const;
    // The text of the language chosen with --english.
    const char *text(const char *english, const char *russian) const;
    // Prints the step's error, closes the port and gives false for the step to return.
    bool fail(const char *english, const char *russian);
    // Prints the verification's error and the first difference of read number `read` (its reply as it
    // came, shorter where bytes are missing) with the image, closes the port and gives false.
    bool reportDifference(int read, const QByteArray &reply);
    // Prints a progress line when the done fraction reaches a new multiple of ten per cent.
    void reportProgress(int done, int total, int &lastPrinted, const char *english, const char *russian) const;

    QString bootloaderIdentity;
    bool valid;
    ProgrammerSettings settings;
    UART uart;
    QByteArray commandBuffer;
    HEXRAMParser ramImage;
    HexFlashParser flashImage;
};

#endif // PROGRAMMER_H
