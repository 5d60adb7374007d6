#pragma once

// What every transfer of one acquisition shares: its transfer settings, the
// caller's cancel flag and the rate budget all its transfers draw from. Made
// by the acquisition, handed to its workers; the families' transfers consult
// it on their write and progress paths.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "transferSettings.hpp"

namespace Korvex {
namespace engine {

// A token bucket over all the run's transfers: each piece received draws its
// bytes and the drawing transfer waits until the budget has them, so that
// the sum over every worker stays at the rate however many run. Stalling a
// transfer's write stalls its receive, and TCP slows the sender.
class RateBudget {
public:
    explicit RateBudget(std::int64_t bytesPerSecond);
    bool limited() const { return rate > 0; }
    // How long the caller must wait before its bytes are within the rate;
    // the bytes are counted at once.
    std::chrono::nanoseconds draw(std::size_t bytes);

private:
    typedef std::chrono::steady_clock Clock;
    std::int64_t rate;
    // When the budget is next free: the bytes drawn so far end then.
    Clock::time_point freeAt;
    std::mutex mutex;
};

// Kept within the settings' bounds: attempts 0..kMaxAttempts, pauses
// 1..kMaxPauseSeconds, a rate of 0 or at least kMinRateBytesPerSecond, a
// margin of 0 or more.
TransferSettings boundedTransferSettings(TransferSettings settings);

class TransferControl {
public:
    // cancelled: set by the caller to stop the acquisition; may be null.
    explicit TransferControl(const TransferSettings& settings = TransferSettings(),
                             const std::atomic<bool>* cancelled = nullptr);
    TransferControl(const TransferControl&) = delete;
    TransferControl& operator=(const TransferControl&) = delete;

    const TransferSettings& settings() const { return values; }
    bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
    // Sleeps for the duration unless cancelled first; false when cancelled.
    bool pause(std::chrono::milliseconds duration) const;
    // Takes bytes from the rate budget, waiting as long as the rate asks;
    // false when the acquisition was cancelled while it waited.
    bool draw(std::size_t bytes);

private:
    bool sleepFor(std::chrono::nanoseconds duration) const;

    TransferSettings values;
    const std::atomic<bool>* cancel;
    RateBudget budget;
};

}  // namespace engine
}  // namespace Korvex
