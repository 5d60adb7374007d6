/*
 * Reads single configuration items and replaces absent or unusable values by an empty string or
 * the caller's fallback, so callers need no error path.
 */
#include "configItems.hpp"

#include <cerrno>
#include <cstdlib>

#include "GlobalConfig.hpp"
#include "Log.hpp"

namespace Korvex {
namespace config_items {
namespace {

bool allDigits(const std::string& text)
{
    // Checked up front because strtol itself accepts leading blanks, a sign and trailing text;
    // "30s" would otherwise pass as 30.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string serverUrl()
{
    std::string value;
    if (GlobalConfig::GetConfigItem("ACQUIRE_SERVER_URL", value) != 0 || value == "NONE") {
        return std::string();
    }
    return value;
}

long positiveSeconds(const std::string& key, long fallback)
{
    std::string value;
    if (GlobalConfig::GetConfigItem(key, value) != 0) {
        return fallback;
    }
    if (allDigits(value)) {
        // strtol sets errno on overflow but does not clear it on success, so an old value would
        // look like a failure.
        errno = 0;
        const long seconds = std::strtol(value.c_str(), nullptr, 10);
        if (errno == 0 && seconds > 0) {
            return seconds;
        }
    }
    KLOG(3) << "The configuration item " << key << " is not a positive number of seconds; " << fallback
            << " s apply.";
    return fallback;
}

}  // namespace config_items
}  // namespace Korvex
