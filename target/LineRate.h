#ifndef LINERATE_H
#define LINERATE_H

#include <QtGlobal>

// The rates the line runs at: 9600 baud from reset, then the exchange rate the --speed multiplier
// chooses (multiplier x 14400 baud; 0 keeps 9600). Both peers and the file reports use these.
class LineRate
{
public:
    static constexpr int InitialBaudRate = 9600;
    static constexpr int BaudRateStep = 14400;
    static constexpr int MaxSpeedMultiplier = 16;

    // 0, 1 and every even value up to 16; negative values are refused.
    static bool isValidSpeedMultiplier(qint32 multiplier);
    // The rate the rate-change command asks for: multiplier x 14400 baud.
    static int exchangeRate(int speedMultiplier);
    // The line's rate after synchronisation: 9600 baud for 0, else the exchange rate.
    static int baudRate(int speedMultiplier);
};

#endif // LINERATE_H
