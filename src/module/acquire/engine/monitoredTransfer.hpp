#pragma once

// The size monitor of one transfer of a slot: the run's kept monitor thread
// for the slot, or, outside a run, a thread of its own. finish() (or the
// destructor) stops the monitor and returns once it has sent its last
// message, as joining a thread of its own did.

#include <string>
#include <thread>

#include "sizeMonitorThreads.hpp"

namespace Korvex {
namespace engine {

template <class Slots>
class MonitoredTransfer {
public:
    // body(slot, fileName) is the monitor; monitors null: a thread of its own.
    template <class Body>
    MonitoredTransfer(SizeMonitorThreads* monitors_, int slot_, const std::string& fileName, Body body)
        : monitors(monitors_), slot(slot_)
    {
        Slots::getThreadSlotDatas()[slot].setIsCheckDownloadedSize(true);
        if (monitors != nullptr) {
            monitors->start(slot, fileName);
        } else {
            own = std::thread(body, slot, fileName);
        }
        running = true;
    }
    MonitoredTransfer(const MonitoredTransfer&) = delete;
    MonitoredTransfer& operator=(const MonitoredTransfer&) = delete;
    ~MonitoredTransfer() { finish(); }

    void finish()
    {
        if (!running) {
            return;
        }
        running = false;
        Slots::stopSizeMonitor(slot);
        if (own.joinable()) {
            own.join();
        } else {
            monitors->wait(slot);
        }
    }

private:
    SizeMonitorThreads* monitors;
    int slot;
    std::thread own;
    bool running = false;
};

}  // namespace engine
}  // namespace Korvex
