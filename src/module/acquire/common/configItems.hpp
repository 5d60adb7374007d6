#pragma once

// Items of the library's configuration file (Korvex::GlobalConfig) that more
// than one unit reads. Each call reads the file anew: a changed file takes
// effect at the next call.

#include <string>

namespace Korvex {
namespace config_items {

// ACQUIRE_SERVER_URL when it was read and is neither empty nor "NONE";
// otherwise empty (the built-in Quillon endpoint applies).
std::string serverUrl();

// The item as a whole number of seconds, 1 or more; fallback when it is
// absent or anything else (a sign, a unit, a fraction, too many digits).
long positiveSeconds(const std::string& key, long fallback);

}  // namespace config_items
}  // namespace Korvex
