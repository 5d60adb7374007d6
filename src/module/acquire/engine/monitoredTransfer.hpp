#pragma once

// The size monitor of one transfer of a slot, on the run's kept monitor
// thread for the slot. finish() (or the destructor) stops the monitor and
// returns once it has sent its last message.

#include <string>

#include "slotThreads.hpp"

namespace Korvex {
namespace engine {

template <class Slots>
class MonitoredTransfer {
public:
    // Watches path, where the slot's file of that name arrives.
    MonitoredTransfer(SizeMonitorThreads& monitors_, int slot_, const std::string& fileName, const std::string& path)
        : monitors(monitors_), slot(slot_)
    {
        Slots::getThreadSlotDatas()[slot].setIsCheckDownloadedSize(true);
        monitors.start(slot, fileName, path);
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
        monitors.wait(slot);
    }

private:
    SizeMonitorThreads& monitors;
    int slot;
    bool running = false;
};

}  // namespace engine
}  // namespace Korvex
