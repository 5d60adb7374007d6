// The --proxy value: [scheme://][user@]host[:port][/]. A password in the
// URL is refused, since command lines are visible to every user of the
// machine.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace zvcli {

struct ProxyUrl {
    std::string protocol;  // empty when the URL has no scheme
    std::string host;      // an IPv6 address without its brackets
    int port = 0;          // 0 when the URL names none
    std::string user;      // percent-decoded; empty for no authentication
};

// Throws std::invalid_argument with the reason.
ProxyUrl parseProxyUrl(const std::string& text);

// The URL again, never with a password: for messages and the report.
std::string proxyUrlText(const ProxyUrl& proxy);

// Without --proxy libcurl takes a proxy from the environment; this is the
// one it would take for HTTPS, with any password in it masked.
struct EnvironmentProxy {
    std::string variable;  // "https_proxy", "HTTPS_PROXY", "all_proxy" or "ALL_PROXY"
    std::string url;       // as set, the password shown as "******"
    std::string noProxy;   // no_proxy / NO_PROXY, empty when unset
};
std::optional<EnvironmentProxy> environmentProxy();

// The URL with the password of its user information replaced by "******".
std::string maskUrlPassword(const std::string& url);

}  // namespace zvcli
