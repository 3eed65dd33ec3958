#include "serial/LineRestorer.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
// termios2 holds a custom rate (BOTHER), which the classic termios calls lose.
#include <asm/termbits.h>
#include <sys/ioctl.h>
#else
#include <termios.h>
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

namespace {

// The handler touches nothing but these atomics and the slots they guard.
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the signal handler needs lock-free atomics");

const int handledSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int SignalCount = int(sizeof(handledSignals) / sizeof(handledSignals[0]));

#ifdef Q_OS_LINUX
using Settings = struct termios2;

bool readSettings(int fd, Settings &settings)
{
    return ::ioctl(fd, TCGETS2, &settings) == 0;
}

// One ioctl: async-signal-safe.
bool writeSettings(int fd, const Settings &settings)
{
    return ::ioctl(fd, TCSETS2, &settings) == 0;
}
#else
using Settings = struct termios;

bool readSettings(int fd, Settings &settings)
{
    return ::tcgetattr(fd, &settings) == 0;
}

// tcsetattr is async-signal-safe.
bool writeSettings(int fd, const Settings &settings)
{
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}
#endif

// A slot is claimed (fd and settings being written or about to be dropped), armed (both complete:
// the handler may use them) or free. A reader counts itself in before it looks at the state and
// out when done; a slot leaves the armed state only once no reader is left in it, so the handler
// never sees settings half written, whichever thread it interrupts.
enum SlotState { Free, Claimed, Armed };

struct Slot
{
    std::atomic<int> state {Free};
    std::atomic<int> readers {0};
    int fd = -1;
    Settings saved {};
};

Slot slots[LineRestorer::Capacity];

// Arming, disarming and the dispositions; never taken by the handler.
std::mutex armMutex;
std::atomic<int> armedLines {0};
bool handlerEnabled = true;
bool installed[SignalCount] = {};
struct sigaction previousActions[SignalCount];

// Async-signal-safe: atomics and one settings call.
bool restoreSlot(Slot &slot, bool *wasArmed = nullptr)
{
    slot.readers.fetch_add(1);
    const bool armed = slot.state.load() == Armed;
    const bool restored = !armed || writeSettings(slot.fd, slot.saved);
    slot.readers.fetch_sub(1);
    if (wasArmed)
        *wasArmed = armed;
    return restored;
}

bool restoreEverySlot()
{
    bool all = true;
    for (Slot &slot : slots) {
        if (!restoreSlot(slot))
            all = false;
    }
    return all;
}

void restoreAndReraise(int signalNumber)
{
    const int savedErrno = errno;
    restoreEverySlot();
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signalNumber, &defaultAction, nullptr);
    // Pending until the handler returns and unblocks it; then the default action ends the process.
    ::raise(signalNumber);
    errno = savedErrno;
}

// With armMutex held.
void installHandlers()
{
    for (int i = 0; i < SignalCount; ++i) {
        if (installed[i])
            continue;
        struct sigaction current {};
        if (::sigaction(handledSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = restoreAndReraise;
        sigemptyset(&action.sa_mask);
        // The other two wait while one of them restores the lines.
        for (int other : handledSignals)
            sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        installed[i] = ::sigaction(handledSignals[i], &action, &previousActions[i]) == 0;
    }
}

// With armMutex held. A disposition someone else set meanwhile is theirs, and stays.
void removeHandlers()
{
    for (int i = 0; i < SignalCount; ++i) {
        if (!installed[i])
            continue;
        installed[i] = false;
        struct sigaction current {};
        if (::sigaction(handledSignals[i], nullptr, &current) == 0 && current.sa_handler == restoreAndReraise)
            ::sigaction(handledSignals[i], &previousActions[i], nullptr);
    }
}

bool validSlot(int slot)
{
    return slot >= 0 && slot < LineRestorer::Capacity;
}

} // namespace

int LineRestorer::arm(int fd)
{
    Settings found {};
    if (fd < 0 || !readSettings(fd, found))
        return -1;
    std::lock_guard<std::mutex> guard(armMutex);
    for (int i = 0; i < Capacity; ++i) {
        Slot &slot = slots[i];
        int expected = Free;
        if (!slot.state.compare_exchange_strong(expected, Claimed))
            continue;
        slot.fd = fd;
        slot.saved = found;
        // Published whole: from here the handler may use it.
        slot.state.store(Armed);
        if (armedLines.fetch_add(1) == 0 && handlerEnabled)
            installHandlers();
        return i;
    }
    return -1;
}

bool LineRestorer::restore(int slot)
{
    if (!validSlot(slot))
        return false;
    bool wasArmed = false;
    return restoreSlot(slots[slot], &wasArmed) && wasArmed;
}

void LineRestorer::disarm(int slot)
{
    if (!validSlot(slot))
        return;
    std::lock_guard<std::mutex> guard(armMutex);
    Slot &s = slots[slot];
    if (s.state.load() != Armed)
        return;
    s.state.store(Claimed);
    // A handler that saw it armed is still writing its settings back: a few microseconds. It never
    // waits for this thread, even when it interrupted it.
    while (s.readers.load() != 0)
        std::this_thread::yield();
    s.fd = -1;
    s.state.store(Free);
    if (armedLines.fetch_sub(1) == 1)
        removeHandlers();
}

bool LineRestorer::restoreAll()
{
    return restoreEverySlot();
}

int LineRestorer::armedCount()
{
    return armedLines.load();
}

void LineRestorer::setSignalHandlerEnabled(bool enabled)
{
    std::lock_guard<std::mutex> guard(armMutex);
    handlerEnabled = enabled;
    if (!enabled)
        removeHandlers();
    else if (armedLines.load() > 0)
        installHandlers();
}

bool LineRestorer::signalHandlerEnabled()
{
    std::lock_guard<std::mutex> guard(armMutex);
    return handlerEnabled;
}
