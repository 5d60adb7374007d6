/*
 * Turns transfer settings into retry decisions and words byte counts for messages. The constructor
 * settles once whether the settings' rule or the family's own applies, and the other methods only
 * read that choice. They keep no count of attempts, so the caller passes in the attempt number and
 * how it ended.
 */
#include "transferAttempts.hpp"

#include <algorithm>
#include <cstdio>
#include <random>

namespace Korvex {
namespace engine {

// An attempts setting of 0 or less picks familyAttempts and also switches resuming off, whatever
// settings.resume says.
AttemptRule::AttemptRule(const TransferSettings& settings, int familyAttempts)
    : extended(settings.attempts > 0), resume(settings.attempts > 0 && settings.resume),
      count(settings.attempts > 0 ? settings.attempts : familyAttempts),
      backoffCap(settings.backoffCapSeconds), retryAfterCap(settings.retryAfterCapSeconds)
{
}

bool AttemptRule::retries(AttemptEnd end) const
{
    switch (end) {
    case AttemptEnd::TimedOut:
    case AttemptEnd::ReceiveError:
        return true;
    case AttemptEnd::Cut:
    case AttemptEnd::ServerBusy:
    case AttemptEnd::Refused:
        return extended;
    default:
        return false;
    }
}

bool AttemptRule::resumes(AttemptEnd end) const
{
    // ServerBusy and Refused may be retried but start from byte 0.
    return resume && (end == AttemptEnd::TimedOut || end == AttemptEnd::ReceiveError || end == AttemptEnd::Cut);
}

std::chrono::milliseconds AttemptRule::pauseAfter(int done, long retryAfter) const
{
    // The family's own rule tries again at once.
    if (!extended) {
        return std::chrono::milliseconds(0);
    }
    if (retryAfter >= 0) {
        // Capped before scaling to milliseconds; 0 means no pause, and no jitter is added.
        return std::chrono::milliseconds(std::min(retryAfter, retryAfterCap) * 1000);
    }
    // Clamped to 0..20 to keep the shift in range: done = 4 gives 1 << 3, a base of 8 seconds.
    const int doubling = std::min(std::max(done - 1, 0), 20);
    const double base = std::min(static_cast<double>(1L << doubling), static_cast<double>(backoffCap));
    // Jitter of a quarter either way, so that workers cut at once do not
    // come back at once.
    thread_local std::minstd_rand random(std::random_device{}());
    std::uniform_real_distribution<double> jitter(0.75, 1.25);
    // Capped again because jitter can exceed the cap: with base and cap both 60, the pause is 45
    // to 60 seconds.
    const double seconds = std::min(base * jitter(random), static_cast<double>(backoffCap));
    return std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

std::string sizeWords(std::int64_t bytes)
{
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) {
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    }
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    // Whole values drop the decimal: 2048 gives "2 KiB", 1536 gives "1.5 KiB".
    if (value == static_cast<double>(static_cast<std::int64_t>(value))) {
        std::snprintf(text, sizeof text, "%lld %s", static_cast<long long>(value), units[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    }
    return text;
}

}  // namespace engine
}  // namespace Korvex
