/*
 * Keeps no state of its own: each call asks for its setting again and falls back to a built-in
 * value.
 */
#include "connectionTestSettings.hpp"

#include <cstdlib>

#include "buildConfig.hpp"
#include "configItems.hpp"

namespace conntest {
namespace {

const long kDefaultTimeoutSeconds = 60;

}  // namespace

std::string quillonEndpoint()
{
    const std::string configured = Korvex::config_items::serverUrl();
    return configured.empty() ? std::string(ZEVAVORURI_QUILLON_URL) : configured;
}

std::string harthProviderUrl()
{
    const char* location = std::getenv("TEST_FSP");
    // The null test has to come first, because getenv returns null for an unset variable and
    // *location would read through it.
    return location == nullptr || *location == '\0' ? std::string(ZEVAVORURI_HARTH_PROVIDER_URL)
                                                    : std::string(location);
}

long requestTimeout()
{
    return Korvex::config_items::positiveSeconds("ACQUIRE_TEST_TIMEOUT_SECONDS", kDefaultTimeoutSeconds);
}

}  // namespace conntest
