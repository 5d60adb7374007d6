// The flags of `zevavoruri test-connection`: what to test, and the proxy
// and TLS flags as for an acquisition.
#pragma once

#include "runLog.hpp"
#include "cliOptions.hpp"
#include "proxyUrl.hpp"
#include "secretInput.hpp"
#include "toolConfig.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zvcli {

enum class ConnectionTarget { Url, Quillon, Orv, ProxyOnly };

struct TestConnectionOptions {
    ConnectionTarget target = ConnectionTarget::Url;
    std::string url;
    std::optional<ProxyUrl> proxy;
    SecretSource proxyPassword;
    std::string proxyCaFile;
    bool proxyInsecure = false;
    std::string caFile;
    // Where the CA files come from when the configuration file gave them
    // ("FILE:LINE: KEY"); empty: the flag.
    std::string caFileOrigin;
    std::string proxyCaFileOrigin;
    // --service: the configuration file's location of that service; empty:
    // the library's rule (TEST_FSP for orv, else the built-in one).
    std::string serviceLocation;
    std::string configServiceUrl;   // ACQUIRE_SERVER_URL
    std::string configOrvCatalog;   // ACQUIRE_ORV_CATALOG, as a URL
    bool insecure = false;
    std::string jsonFile;  // "-": standard output
    std::string pingOutput;  // where the ping's output is kept; empty: shown, not kept
    long timeout = 0;        // seconds each probe may take; 0: the library's default (60)
    bool serviceGiven = false;
    LogOptions log;  // --log-file
    bool help = false;
};

// The configuration file's settings as the starting point of the flags.
void applyToolConfig(TestConnectionOptions& options, const ToolConfig& config);

// args: everything after "test-connection". Throws UsageError, and
// ConfigError when config is unusable (not for --help).
TestConnectionOptions parseTestConnectionOptions(const std::vector<std::string>& args, const ToolConfig& config);
// Without a configuration file.
TestConnectionOptions parseTestConnectionOptions(const std::vector<std::string>& args);

// When --service names a service that nothing configures (no item of the
// configuration file, no TEST_FSP for orv) and the build set none either,
// the UsageError that says which flag or item to set.
void requireConfiguredService(const TestConnectionOptions& options);

std::string testConnectionHelpText();

// "--name" and "-c" of every flag the help lists.
std::vector<std::string> testConnectionFlagNames();

}  // namespace zvcli
