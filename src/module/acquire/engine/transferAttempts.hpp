#pragma once

// When a file's transfer is tried again, from where, and after how long:
// the rule the file step applies to both families' transfers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "transferSettings.hpp"

namespace Korvex {
namespace engine {

class TransferControl;

// One attempt of a transfer as the file step asks it.
struct AttemptRequest {
    // The file holds this many bytes of an earlier attempt: go on from them
    // if the server still has the answer of that validator (If-Range), else
    // start the file over.
    std::int64_t offset = 0;
    std::string validator;
    TransferControl* control = nullptr;  // the acquisition's; null outside a run
    // Told the validator of the answer whose body is about to be written
    // (empty: it names none), before its first byte is.
    std::function<void(const std::string&)> onValidator;
};

// How one attempt ended, as the family's transfer tells it.
enum class AttemptEnd {
    Done,
    TimedOut,      // the overall or the low-speed limit
    ReceiveError,  // the connection failed while the body came
    Cut,           // the body ended before its length (libcurl 18)
    ServerBusy,    // a 5xx or 429 answer
    Cancelled,     // the caller cancelled the acquisition
    Refused,       // a resumed answer whose Content-Range is not the one asked
    Other,         // anything else: final
};

class AttemptRule {
public:
    // familyAttempts: the family's own number under the default settings.
    AttemptRule(const TransferSettings& settings, int familyAttempts);

    int attempts() const { return count; }
    // Whether an attempt that ended so is followed by another (when one is
    // left).
    bool retries(AttemptEnd end) const;
    // Whether the next attempt may go on from the bytes written.
    bool resumes(AttemptEnd end) const;
    // The pause after attempt `done` (1 for the first), honouring the
    // server's Retry-After (seconds, -1: none) up to its cap.
    std::chrono::milliseconds pauseAfter(int done, long retryAfter) const;

private:
    bool extended;  // the settings' rule, not the family's own
    bool resume;
    int count;
    long backoffCap;
    long retryAfterCap;
};

// "8 MiB", "1.5 GiB", "512 bytes": a size in the words of a reason.
std::string sizeWords(std::int64_t bytes);

}  // namespace engine
}  // namespace Korvex
