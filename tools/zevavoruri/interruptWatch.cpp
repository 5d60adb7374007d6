/*
 * Hands SIGINT, SIGTERM and SIGHUP to one detached thread that loops in sigwait and deals with one
 * signal at a time. A signal goes first to the registered stop, if there is one that has not been
 * asked yet; otherwise the thread runs the registered actions and ends the process. The scoped
 * objects only change shared state under g_mutex, which the thread takes too before it acts.
 */
#include "interruptWatch.hpp"

#include "terminal.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zvcli {
namespace {

std::mutex g_mutex;
// In order of registration, which endOnSignal walks backwards; the id finds an entry again when
// objects die in another order.
std::vector<std::pair<unsigned long, std::function<std::string(int)>>> g_actions;
unsigned long g_nextId = 0;
bool g_started = false;
std::function<void(int)> g_stop;
std::atomic<int> g_stopSignal{0};

sigset_t watchedSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

[[noreturn]] void endOnSignal(int signo)
{
    // The lock is never given back: nothing else may run an action or
    // finish a rename once the way out has begun.
    g_mutex.lock();
    std::string report;
    for (auto it = g_actions.rbegin(); it != g_actions.rend(); ++it) {
        // g_mutex is held here, so an action must not register, unregister or call holdInterrupts.
        // An exception leaving this thread would terminate the process before the terminal is
        // restored.
        try {
            report += it->second(signo);
        } catch (...) {
            report += "zevavoruri: cleaning up after the signal failed\n";
        }
    }
    restoreTerminal();
    writeAll(2, std::string("zevavoruri: interrupted by ") + signalName(signo) + "\n" + report);
    ::_exit(128 + signo);
}

// The first signal while a stop is registered asks it; true then.
bool askToStop(int signo)
{
    std::function<void(int)> stop;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_stop || g_stopSignal.load() != 0) return false;
        g_stopSignal = signo;
        // Copied so that stop runs outside the lock.
        stop = g_stop;
    }
    stop(signo);
    return true;
}

void watch()
{
    const sigset_t set = watchedSignals();
    while (true) {
        int signo = 0;
        if (::sigwait(&set, &signo) != 0) continue;
        if (!askToStop(signo)) endOnSignal(signo);
    }
}

}  // namespace

void startInterruptWatch()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_started) return;
    g_started = true;
    // sigwait needs the signals blocked, and the new thread inherits this mask, so it is set
    // first.
    const sigset_t set = watchedSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(watch).detach();
}

std::unique_lock<std::mutex> holdInterrupts()
{
    return std::unique_lock<std::mutex>(g_mutex);
}

ScopedInterruptAction::ScopedInterruptAction(std::function<std::string(int signo)> action)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    id_ = g_nextId++;
    g_actions.emplace_back(id_, std::move(action));
}

ScopedInterruptAction::~ScopedInterruptAction()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto it = g_actions.begin(); it != g_actions.end(); ++it) {
        if (it->first == id_) {
            g_actions.erase(it);
            break;
        }
    }
}

ScopedInterruptStop::ScopedInterruptStop(std::function<void(int signo)> stop)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stop = std::move(stop);
    // A signal left from an earlier stop would make askToStop pass this one over.
    g_stopSignal = 0;
}

ScopedInterruptStop::~ScopedInterruptStop()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stop = nullptr;
}

int ScopedInterruptStop::stopSignal() const { return requestedStopSignal(); }

int requestedStopSignal() { return g_stopSignal.load(); }

const char* signalName(int signo)
{
    switch (signo) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

}  // namespace zvcli
