#include "target/LineRate.h"

bool LineRate::isValidSpeedMultiplier(qint32 multiplier)
{
    if (multiplier % 2 != 0 && multiplier != 1)
        return false;
    // Taken unsigned, every negative value is out of range too.
    return quint32(multiplier) <= quint32(MaxSpeedMultiplier);
}

int LineRate::exchangeRate(int speedMultiplier)
{
    return speedMultiplier * BaudRateStep;
}

int LineRate::baudRate(int speedMultiplier)
{
    return speedMultiplier == 0 ? InitialBaudRate : exchangeRate(speedMultiplier);
}
