#include "transferControl.hpp"

#include <algorithm>
#include <thread>

namespace Korvex {
namespace engine {
namespace {

// A cancel is seen within this long by a transfer waiting on the budget or
// between attempts.
constexpr std::chrono::milliseconds kCancelPoll(50);

long clampPause(long seconds)
{
    return std::min(std::max(seconds, 1L), TransferSettings::kMaxPauseSeconds);
}

}  // namespace

RateBudget::RateBudget(std::int64_t bytesPerSecond) : rate(bytesPerSecond), freeAt(Clock::now()) {}

std::chrono::nanoseconds RateBudget::draw(std::size_t bytes)
{
    if (rate <= 0) {
        return std::chrono::nanoseconds(0);
    }
    const auto cost = std::chrono::nanoseconds(static_cast<std::int64_t>(bytes) * 1000000000LL / rate);
    std::lock_guard<std::mutex> lock(mutex);
    const Clock::time_point now = Clock::now();
    // An idle budget saves up at most a tenth of a second: a burst after a
    // pause does not exceed the rate by more than that.
    const Clock::time_point earliest = now - std::chrono::milliseconds(100);
    freeAt = std::max(freeAt, earliest) + cost;
    return freeAt > now ? std::chrono::duration_cast<std::chrono::nanoseconds>(freeAt - now)
                        : std::chrono::nanoseconds(0);
}

TransferSettings boundedTransferSettings(TransferSettings settings)
{
    settings.attempts = std::min(std::max(settings.attempts, 0), TransferSettings::kMaxAttempts);
    settings.backoffCapSeconds = clampPause(settings.backoffCapSeconds);
    settings.retryAfterCapSeconds = clampPause(settings.retryAfterCapSeconds);
    if (settings.rateLimitBytesPerSecond < 0) {
        settings.rateLimitBytesPerSecond = 0;
    } else if (settings.rateLimitBytesPerSecond > 0) {
        settings.rateLimitBytesPerSecond =
            std::max(settings.rateLimitBytesPerSecond, TransferSettings::kMinRateBytesPerSecond);
    }
    settings.freeSpaceMarginBytes = std::max<std::int64_t>(settings.freeSpaceMarginBytes, 0);
    return settings;
}

TransferControl::TransferControl(const TransferSettings& settings, const std::atomic<bool>* cancelled)
    : values(boundedTransferSettings(settings)), cancel(cancelled), budget(values.rateLimitBytesPerSecond)
{
}

bool TransferControl::sleepFor(std::chrono::nanoseconds duration) const
{
    const auto until = std::chrono::steady_clock::now() + duration;
    for (;;) {
        if (cancelled()) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            return true;
        }
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(until - now, kCancelPoll));
    }
}

bool TransferControl::pause(std::chrono::milliseconds duration) const { return sleepFor(duration); }

bool TransferControl::draw(std::size_t bytes)
{
    if (!budget.limited()) {
        return !cancelled();
    }
    return sleepFor(budget.draw(bytes));
}

}  // namespace engine
}  // namespace Korvex
