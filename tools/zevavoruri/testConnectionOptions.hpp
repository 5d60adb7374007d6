// The flags of `zevavoruri test-connection`: what to test, and the proxy
// and TLS flags as for an acquisition.
#pragma once

#include "runLog.hpp"
#include "cliOptions.hpp"
#include "proxyUrl.hpp"
#include "secretInput.hpp"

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
    bool insecure = false;
    std::string jsonFile;  // "-": standard output
    std::string pingOutput;  // where the ping's output is kept; empty: shown, not kept
    long timeout = 0;        // seconds each probe may take; 0: the configured limit (default 60)
    bool serviceGiven = false;
    LogOptions log;  // --log-file
    bool help = false;
};

// args: everything after "test-connection". Throws UsageError.
TestConnectionOptions parseTestConnectionOptions(const std::vector<std::string>& args);

std::string testConnectionHelpText();

// "--name" and "-c" of every flag the help lists.
std::vector<std::string> testConnectionFlagNames();

}  // namespace zvcli
