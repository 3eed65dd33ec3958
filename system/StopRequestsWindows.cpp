// The Windows implementation of StopRequests: a console control handler, which Windows runs on a
// thread of its own, counts the requests and hands them to the main thread.
#include "system/StopRequests.h"

#include <QMetaObject>

#include <atomic>

#include <windows.h>

#include "serial/PortBackend.h"

namespace {

constexpr DWORD ClosingWaitMs = 4500; // Windows ends a closing console's process after about 5 s
constexpr UINT InterruptedStatus = 0xC000013A; // STATUS_CONTROL_C_EXIT

std::atomic<int> requestCount {0};
std::atomic<bool> closing {false};
StopRequests *instance = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    const bool windowGoes = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    ++requestCount;
    if (windowGoes)
        closing = true;
    // The runs are about to end: their lines go back now.
    if (requestCount >= 2 || windowGoes)
        PortBackend::restoreAllLines();
    if (instance)
        QMetaObject::invokeMethod(instance, "deliver", Qt::QueuedConnection);
    // The process ends when this returns for a closing window: the main thread gets the time it
    // may have to write its records, and ends the process itself.
    if (windowGoes)
        ::Sleep(ClosingWaitMs);
    return TRUE;
}

} // namespace

struct StopRequests::Private
{
    bool stopSent = false;
    bool interruptSent = false;
};

StopRequests::StopRequests(QObject *parent)
    : QObject(parent), d(new Private)
{
}

StopRequests::~StopRequests()
{
    instance = nullptr;
}

bool StopRequests::install()
{
    // From here the station ends its runs itself, and puts their lines back.
    PortBackend::setInterruptHandlerEnabled(false);
    instance = this;
    return ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void StopRequests::deliver()
{
    if ((requestCount >= 2 || closing) && !d->interruptSent) {
        d->interruptSent = true;
        d->stopSent = true;
        emit interruptRequested();
    } else if (requestCount >= 1 && !d->stopSent) {
        d->stopSent = true;
        emit stopRequested();
    }
}

void StopRequests::endAsInterrupted()
{
    PortBackend::restoreAllLines();
    ::ExitProcess(InterruptedStatus);
}
