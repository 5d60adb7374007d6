/*
 * Reads shared settings through GlobalConfig and turns each raw string into a value its callers
 * can use directly. Nothing is kept between calls. An item that cannot be read gives the fallback
 * or an empty or zero value silently, while a numeric item that is present but malformed also
 * leaves a log line. The rate setting goes through parseTransferRate, which shares the digit check
 * with the seconds setting and leaves its output untouched on failure.
 */
#include "configItems.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "GlobalConfig.hpp"
#include "Uri.hpp"
#include "Log.hpp"
#include "transferSettings.hpp"

namespace Korvex {
namespace config_items {
namespace {

// Stricter than strtol, which would skip leading blanks, accept a sign and stop quietly at a
// trailing letter; "30s", "-5" and "" all fail here.
bool allDigits(const std::string& text)
{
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
        errno = 0;
        const long seconds = std::strtol(value.c_str(), nullptr, 10);
        // An overlong number saturates in strtol and shows only in errno, which is why errno is
        // cleared first. "0" passes the digit check but is refused here.
        if (errno == 0 && seconds > 0) {
            return seconds;
        }
    }
    KLOG(3) << "The configuration item " << key << " is not a positive number of seconds; " << fallback
            << " s apply.";
    return fallback;
}

std::int64_t rateLimit()
{
    std::string value;
    std::int64_t rate = 0;
    if (GlobalConfig::GetConfigItem("ACQUIRE_LIMIT_RATE", value) != 0 || value.empty()) {
        return 0;
    }
    if (!parseTransferRate(value, rate)) {
        KLOG(3) << "The configuration item ACQUIRE_LIMIT_RATE is no rate (bytes per second, K, M or G); no limit "
                   "applies.";
        return 0;
    }
    return rate;
}

std::string unlessPlaceholder(const std::string& builtIn)
{
    std::string host;
    try {
        host = Uri(builtIn).hostname();
    } catch (const uri_error&) {
        return builtIn;
    }
    for (char& c : host) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::string reserved = ".invalid";
    // The suffix includes its dot, so "host.invalid" matches and "notinvalid" does not.
    const bool placeholder = host == "invalid" ||
                             (host.size() > reserved.size() &&
                              host.compare(host.size() - reserved.size(), reserved.size(), reserved) == 0);
    return placeholder ? std::string() : builtIn;
}

}  // namespace config_items

bool parseTransferRate(const std::string& text, std::int64_t& bytesPerSecond)
{
    std::string digits = text;
    std::int64_t unit = 1;
    if (!digits.empty()) {
        switch (digits.back()) {
        case 'k': case 'K': unit = 1024; break;
        case 'm': case 'M': unit = 1024 * 1024; break;
        case 'g': case 'G': unit = 1024 * 1024 * 1024; break;
        default: break;
        }
        if (unit != 1) {
            digits.pop_back();
        }
    }
    // Sixteen digits stay well below the 64-bit maximum, so strtoll cannot overflow. A lone "K"
    // leaves no digits and fails here.
    if (!config_items::allDigits(digits) || digits.size() > 16) {
        return false;
    }
    const std::int64_t value = std::strtoll(digits.c_str(), nullptr, 10);
    constexpr std::int64_t kLargest = std::int64_t(1) << 53;
    // Dividing the bound avoids overflow in the product. With G the largest value accepted is 2^53
    // / 2^30 = 8388608; "8G" gives 8589934592.
    if (value > kLargest / unit) {
        return false;
    }
    bytesPerSecond = value * unit;
    return true;
}

}  // namespace Korvex
