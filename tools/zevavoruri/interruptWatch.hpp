// SIGINT, SIGTERM and SIGHUP end the tool through one thread that waits for
// them, so that the way out (removing unfinished files, putting the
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

// "SIGINT", "SIGTERM", "SIGHUP", else "signal N".
const char* signalName(int signo);

}  // namespace zvcli
