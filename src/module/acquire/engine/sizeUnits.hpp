#pragma once

#include <algorithm>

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

}  // namespace engine
}  // namespace Korvex
