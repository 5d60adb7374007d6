#pragma once

// One size-monitor thread per worker slot, started when the slot first
// monitors a transfer and kept for the run: a thread started and ended for
// every file cost more than a small file's whole transfer (each ended
// thread's stack is given back with a flush of every core's TLB). The
// destructor lets each monitor finish, then joins them all.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "workerCount.hpp"

namespace Korvex {
namespace engine {

class SizeMonitorThreads {
public:
    // body(slot, fileName, path) watches the slot's transfer into path
    // until it is over.
    typedef std::function<void(int, const std::string&, const std::string&)> Body;
    explicit SizeMonitorThreads(Body body_) : body(std::move(body_)) {}
    SizeMonitorThreads(const SizeMonitorThreads&) = delete;
    SizeMonitorThreads& operator=(const SizeMonitorThreads&) = delete;
    ~SizeMonitorThreads()
    {
        for (Monitor& monitor : monitors) {
            {
                std::lock_guard<std::mutex> lock(monitor.mutex);
                monitor.stopping = true;
            }
            monitor.change.notify_all();
            if (monitor.thread.joinable()) {
                monitor.thread.join();
            }
        }
    }

    // Runs body(slot, fileName, path) on the slot's monitor thread; the
    // slot must not be monitoring. Throws std::system_error when the thread
    // cannot be started.
    void start(int slot, const std::string& fileName, const std::string& path)
    {
        Monitor& monitor = monitors[slot];
        {
            std::lock_guard<std::mutex> lock(monitor.mutex);
            monitor.fileName = fileName;
            monitor.path = path;
            monitor.pending = true;
        }
        if (!monitor.thread.joinable()) {
            try {
                monitor.thread = std::thread(&SizeMonitorThreads::serve, this, slot);
            } catch (...) {
                std::lock_guard<std::mutex> lock(monitor.mutex);
                monitor.pending = false;
                throw;
            }
        }
        monitor.change.notify_all();
    }

    // Returns once the body last started for the slot has returned.
    void wait(int slot)
    {
        Monitor& monitor = monitors[slot];
        std::unique_lock<std::mutex> lock(monitor.mutex);
        monitor.change.wait(lock, [&monitor] { return !monitor.pending && !monitor.running; });
    }

private:
    struct Monitor {
        std::thread thread;
        std::mutex mutex;
        std::condition_variable change;
        std::string fileName;
        std::string path;
        bool pending = false;
        bool running = false;
        bool stopping = false;
    };

    void serve(int slot)
    {
        Monitor& monitor = monitors[slot];
        for (;;) {
            std::string fileName;
            std::string path;
            {
                std::unique_lock<std::mutex> lock(monitor.mutex);
                monitor.change.wait(lock, [&monitor] { return monitor.pending || monitor.stopping; });
                if (!monitor.pending) {
                    return;
                }
                monitor.pending = false;
                monitor.running = true;
                fileName = monitor.fileName;
                path = monitor.path;
            }
            body(slot, fileName, path);
            {
                std::lock_guard<std::mutex> lock(monitor.mutex);
                monitor.running = false;
            }
            monitor.change.notify_all();
        }
    }

    Body body;
    Monitor monitors[kSlotCount];
};

}  // namespace engine
}  // namespace Korvex
