/*
 * Holds the test's service URLs and time limit as process-wide state that can be replaced while
 * other threads read it: the two URLs share one mutex, the time limit is a separate atomic.
 */
#include "connectionTestSettings.hpp"

#include <atomic>
#include <mutex>

#include "buildConfig.hpp"

namespace conntest {
namespace {

const long kDefaultTimeoutSeconds = 60;
std::atomic<long> g_timeoutSeconds(kDefaultTimeoutSeconds);

struct Urls {
    std::mutex mutex;
    std::string quillon;
    std::string harth;
};

Urls& urls()
{
    // Built on first use, so a call made during another source file's static initialisation still
    // finds the mutex constructed.
    static Urls instance;
    return instance;
}

std::string chosen(const std::string& replacement, const char* builtIn)
{
    return replacement.empty() ? std::string(builtIn) : replacement;
}

}  // namespace

std::string quillonEndpoint()
{
    std::lock_guard<std::mutex> lock(urls().mutex);
    // The returned string is built while the lock is held.
    return chosen(urls().quillon, ZEVAVORURI_QUILLON_URL);
}

std::string harthProviderUrl()
{
    std::lock_guard<std::mutex> lock(urls().mutex);
    return chosen(urls().harth, ZEVAVORURI_HARTH_PROVIDER_URL);
}

void setServiceUrlsForTests(const std::string& quillon, const std::string& harth)
{
    std::lock_guard<std::mutex> lock(urls().mutex);
    urls().quillon = quillon;
    urls().harth = harth;
}

long requestTimeout() { return g_timeoutSeconds.load(); }

void setRequestTimeoutForTests(long seconds) { g_timeoutSeconds.store(seconds); }

}  // namespace conntest
