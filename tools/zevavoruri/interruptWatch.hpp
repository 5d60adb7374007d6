// SIGINT, SIGTERM and SIGHUP end the tool through one thread that waits for
// them, so that the way out (asking the library to stop, putting the
// terminal back, saying what was left) is ordinary code and not a signal
// handler racing the library's threads.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace zvcli {

// Blocks the three signals in the calling thread, and so in every thread
// started after it, and starts the thread that waits for them. Call it
// before any other thread exists; later calls do nothing.
void startInterruptWatch();

// While the caller holds the lock no signal is acted on: for steps that
// must not be cut in two, such as renaming the report into place.
std::unique_lock<std::mutex> holdInterrupts();

// An action that runs on the watching thread when a signal arrives during
// the life of the object; the newest runs first. What the actions return
// is printed on standard error below a line naming the signal, after the
// terminal's echo and cursor are put back; then the process exits with
// 128 + the signal's number.
class ScopedInterruptAction {
public:
    explicit ScopedInterruptAction(std::function<std::string(int signo)> action);
    ~ScopedInterruptAction();
    ScopedInterruptAction(const ScopedInterruptAction&) = delete;
    ScopedInterruptAction& operator=(const ScopedInterruptAction&) = delete;

private:
    unsigned long id_;
};

// While it lives, the first signal does not end the process: the watching
// thread calls stop (which must return at once, e.g. ask the library to
// cancel) and the caller winds down by its own rules, then asks
// stopSignal() which signal came. A second signal ends the process as
// above.
class ScopedInterruptStop {
public:
    explicit ScopedInterruptStop(std::function<void(int signo)> stop);
    ~ScopedInterruptStop();
    ScopedInterruptStop(const ScopedInterruptStop&) = delete;
    ScopedInterruptStop& operator=(const ScopedInterruptStop&) = delete;

    // The signal that asked to stop; 0: none.
    int stopSignal() const;
};

// The signal that asked the stop registered now, as stopSignal() says it,
// for a step of the run that waits and must end early; 0: none.
int requestedStopSignal();

// "SIGINT", "SIGTERM", "SIGHUP", else "signal N".
const char* signalName(int signo);

}  // namespace zvcli
