#pragma once

// One kept thread per worker slot: started when the slot is first given
// work and kept for the run, so that handing work to a slot is a wake-up
// rather than a thread start (why: docs/benchmark.md, "Why the code is as
// it is"). The run's download workers and their size monitors are each a
// set of these. Nothing is left running: joinAll, or the destructor, lets
// each thread finish its work and joins them all.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "workerCount.hpp"

namespace Korvex {
namespace engine {

template <class... Args>
class SlotThreads {
public:
    // body(slot, args...) does the work the slot was given.
    typedef std::function<void(int, const Args&...)> Body;
    explicit SlotThreads(Body body_) : body(std::move(body_)) {}
    SlotThreads(const SlotThreads&) = delete;
    SlotThreads& operator=(const SlotThreads&) = delete;
    ~SlotThreads() { joinAll(); }

    // Runs body(slot, args...) on the slot's thread; the slot must not be
    // busy. Throws std::system_error when the thread cannot be started.
    void start(int slot, const Args&... args)
    {
        Slot& s = slots[slot];
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.args = std::make_tuple(args...);
            s.pending = true;
            s.stopping = false;
        }
        if (!s.thread.joinable()) {
            try {
                s.thread = std::thread(&SlotThreads::serve, this, slot);
            } catch (...) {
                std::lock_guard<std::mutex> lock(s.mutex);
                s.pending = false;
                throw;
            }
        }
        s.change.notify_all();
    }

    // Runs body(slot, args...) on the calling thread, for work too small to
    // be worth a hand-over; the slot must not be busy.
    void runHere(int slot, const Args&... args) { body(slot, args...); }

    // Returns once the work last given to the slot is done.
    void wait(int slot)
    {
        Slot& s = slots[slot];
        std::unique_lock<std::mutex> lock(s.mutex);
        s.change.wait(lock, [&s] { return !s.pending && !s.running; });
    }

    // Lets each thread finish its work, then joins them all.
    void joinAll()
    {
        for (Slot& s : slots) {
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                s.stopping = true;
            }
            s.change.notify_all();
            if (s.thread.joinable()) {
                s.thread.join();
            }
        }
    }

private:
    struct Slot {
        std::thread thread;
        std::mutex mutex;
        std::condition_variable change;
        std::tuple<Args...> args;
        bool pending = false;
        bool running = false;
        bool stopping = false;
    };

    void serve(int slot)
    {
        Slot& s = slots[slot];
        for (;;) {
            std::tuple<Args...> args;
            {
                std::unique_lock<std::mutex> lock(s.mutex);
                s.change.wait(lock, [&s] { return s.pending || s.stopping; });
                if (!s.pending) {
                    return;
                }
                s.pending = false;
                s.running = true;
                args = s.args;
            }
            std::apply([this, slot](const Args&... a) { body(slot, a...); }, args);
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                s.running = false;
            }
            s.change.notify_all();
        }
    }

    Body body;
    Slot slots[kSlotCount];
};

// The run's download workers: body(slot) handles the package the slot was
// given.
typedef SlotThreads<> SlotWorkers;
// The run's size monitors: body(slot, fileName, path) watches the slot's
// transfer into path until it is over.
typedef SlotThreads<std::string, std::string> SizeMonitorThreads;

}  // namespace engine
}  // namespace Korvex
