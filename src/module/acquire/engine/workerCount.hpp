#pragma once

#include <cstdlib>

namespace Korvex {
namespace engine {

constexpr int kSlotCount = 20;
constexpr int kDefaultWorkers = 10;

// Number of worker slots from ACQUIRE_THREAD_NUM: 1 to 20, else 10.
inline int workerCountFromEnvironment();

// The caller's number of workers (1 to 20), else the environment's.
inline int workerCount(int configured)
{
    return configured >= 1 && configured <= kSlotCount ? configured : workerCountFromEnvironment();
}

inline int workerCountFromEnvironment()
{
    const char* text = std::getenv("ACQUIRE_THREAD_NUM");
    if (text == nullptr) {
        return kDefaultWorkers;
    }
    long value = std::strtol(text, nullptr, 10);
    return value < 1 || value > kSlotCount ? kDefaultWorkers : static_cast<int>(value);
}

}  // namespace engine
}  // namespace Korvex
