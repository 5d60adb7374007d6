#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace Korvex {
namespace engine {

// Bytes to KiB, at least 1 for any positive size.
inline long long bytesToKiB(long long bytes)
{
    if (bytes < 1) {
        return 0;
    }
    return std::max(1LL, bytes / 1024);
}

// A sum of sizes a service declared: a hostile answer may declare sizes
// whose sum passes what 64 bits hold, and the sum then stays at the most.
inline std::int64_t addSizes(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    return sum;
}

}  // namespace engine
}  // namespace Korvex
