#include "proxyUrl.hpp"

#include "urlParts.hpp"
#include "urlPassword.hpp"

#include <cstdlib>

namespace zvcli {
namespace {

// The proxy kinds libcurl speaks; a text without a scheme is an HTTP proxy
// to libcurl, and so it is read here.
const zvurl::UrlRules& proxyRules()
{
    static const zvurl::UrlRules rules{{"http", "https", "socks4", "socks4a", "socks5", "socks5h"}, "http"};
    return rules;
}

}  // namespace

ProxyUrl parseProxyUrl(const std::string& text)
{
    const char* const instead = "--proxy-password-env or --proxy-password-file";
    refusePasswordInUrl(text, instead);
    zvurl::UrlParts parts;
    std::string why;
    if (!zvurl::parseUrl(text, proxyRules(), parts, why)) throw std::invalid_argument(why);
    if (parts.path != "/" || !parts.query.empty() || !parts.fragment.empty())
        throw std::invalid_argument("a proxy URL has no path");
    if (parts.hasPassword) throw std::invalid_argument(passwordRefusal(instead));
    if (parts.hasUserInfo && parts.user.empty()) throw std::invalid_argument("empty user name before '@'");
    if (parts.host.empty()) throw std::invalid_argument("no host");
    ProxyUrl proxy;
    proxy.protocol = parts.schemeWritten ? parts.scheme : std::string();
    // The zone stays on the address as libcurl wants it inside brackets.
    proxy.host = parts.zone.empty() ? parts.host : parts.host + "%25" + parts.zone;
    proxy.port = parts.port;
    proxy.user = parts.user;
    return proxy;
}

// Puts back the brackets that parsing took from an IPv6 host. The user name is written decoded, so
// the text is meant for reading and may not parse to the same parts.
std::string proxyUrlText(const ProxyUrl& proxy)
{
    std::string out;
    if (!proxy.protocol.empty()) out += proxy.protocol + "://";
    if (!proxy.user.empty()) out += proxy.user + "@";
    bool v6 = proxy.host.find(':') != std::string::npos;
    out += v6 ? "[" + proxy.host + "]" : proxy.host;
    if (proxy.port != 0) out += ":" + std::to_string(proxy.port);
    return out;
}

std::string maskUrlPassword(const std::string& url)
{
    // Any scheme: this only shows what is set, libcurl judges it.
    std::string shown = zvurl::shownWithoutPassword(url, zvurl::UrlRules{{}, "http"});
    if (shown.empty()) return "(not shown: not a URL libcurl can read)";
    // libcurl writes a missing path back as "/"; a proxy names none.
    if (shown.back() == '/' && (url.empty() || url.back() != '/')) shown.pop_back();
    return shown;
}

std::optional<EnvironmentProxy> environmentProxy()
{
    // The order in which libcurl looks for the proxy of an https:// URL.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty does not end the search; the next name is tried.
        if (value == nullptr || *value == '\0') continue;
        EnvironmentProxy proxy{name, maskUrlPassword(value), std::string()};
        for (const char* exempt : {"no_proxy", "NO_PROXY"}) {
            const char* list = std::getenv(exempt);
            if (list != nullptr && *list != '\0') {
                proxy.noProxy = list;
                break;
            }
        }
        return proxy;
    }
    return std::nullopt;
}

}  // namespace zvcli
