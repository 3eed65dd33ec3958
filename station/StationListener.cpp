/*
 * Gives each event of the listener interface an empty body, so a subclass overrides just what it
 * shows and the station can report any event without asking who handles it.
 */
#include "station/StationListener.h"

// Virtual, so deleting a listener through this base also runs the subclass's destructor.
StationListener::~StationListener() = default;

void StationListener::portAppeared(const PortEntry &) {}
void StationListener::portGone(const QString &) {}
void StationListener::numberWaiting(const QString &) {}
void StationListener::runStarted(const QString &, qint64) {}
void StationListener::runEvent(const QString &, const RunEvent &) {}
void StationListener::runEnded(const QString &, RunResult, RunStep, const QVector<RunMessage> &, qint64) {}
void StationListener::recordsWaiting(int) {}
void StationListener::stopping(bool) {}
void StationListener::message(const RunMessage &) {}
void StationListener::flush() {}

void StationListener::nextSerialNumber(qint64)
{
}

void StationListener::labelWaiting(const QString &) {}

void StationListener::labelRefused(const QString &, const RunMessage &) {}

void StationListener::labelTaken(const QString &, const QString &) {}
