#pragma once

// Items of the library's configuration file (Korvex::GlobalConfig) that more
// than one unit reads. Each call reads the file anew: a changed file takes
// effect at the next call.

#include <cstdint>
#include <string>

namespace Korvex {
namespace config_items {

// ACQUIRE_SERVER_URL when it was read and is neither empty nor "NONE";
// otherwise empty (the built-in Quillon endpoint applies).
std::string serverUrl();

// The item as a whole number of seconds, 1 or more; fallback when it is
// absent or anything else (a sign, a unit, a fraction, too many digits).
long positiveSeconds(const std::string& key, long fallback);

// ACQUIRE_LIMIT_RATE in bytes per second (parseTransferRate); 0 when it is
// absent or of another form.
std::int64_t rateLimit();

// A built-in location of the build, or empty when its host lies in the
// reserved .invalid domain: the build's stand-in for "none set", which can
// never resolve.
std::string unlessPlaceholder(const std::string& builtIn);

}  // namespace config_items
}  // namespace Korvex
