#ifndef RUNERROR_H
#define RUNERROR_H

#include <QVector>

#include "base/RunMessage.h"

// Why a step failed: its console lines (one, or two where a difference is shown after the error)
// and what a listener may want to tell apart without reading them.
struct RunError
{
    QVector<RunMessage> lines;
    // The port's device is held by another process (another programmer, a station).
    bool portHeld = false;
};

#endif // RUNERROR_H
