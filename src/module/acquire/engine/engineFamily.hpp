#pragma once

// A family of acquisition workers: the package and order-context types it
// works on, and the one process-wide lock that guards its tables. Each
// family (tag) gets its own lock and its own tables; none is shared.
// A family whose answer may list one file name twice in a fix ID counts the
// packages of the name and holds the file open until all of them finished.

#include <mutex>

namespace Korvex {
namespace engine {

template <class Package, class Context, class Tag, bool WaitsForEveryPackageOfAName = false>
struct EngineFamily {
    typedef Package PackageType;
    typedef Context ContextType;
    static constexpr bool kWaitsForEveryPackageOfAName = WaitsForEveryPackageOfAName;

    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
};

typedef std::unique_lock<std::mutex> EngineLock;

}  // namespace engine
}  // namespace Korvex
