#include "proxyUrl.hpp"

#include "urlPassword.hpp"

#include <cctype>
#include <cstdlib>

namespace zvcli {
namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string percentDecode(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

int parsePort(const std::string& text)
{
    if (text.empty() || text.size() > 5) throw std::invalid_argument("bad port '" + text + "'");
    for (unsigned char c : text)
        if (!std::isdigit(c)) throw std::invalid_argument("bad port '" + text + "'");
    int port = std::stoi(text);
    if (port < 1 || port > 65535) throw std::invalid_argument("port out of range: " + text);
    return port;
}

// host[:port] or [v6]:port
void parseHostPort(const std::string& text, ProxyUrl& proxy)
{
    std::string portText;
    if (!text.empty() && text[0] == '[') {
        auto close = text.find(']');
        if (close == std::string::npos) throw std::invalid_argument("unclosed '[' in host");
        proxy.host = text.substr(1, close - 1);
        std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') throw std::invalid_argument("junk after ']'");
            portText = rest.substr(1);
        }
    } else {
        auto colon = text.find(':');
        proxy.host = text.substr(0, colon);
        if (colon != std::string::npos) portText = text.substr(colon + 1);
    }
    if (proxy.host.empty()) throw std::invalid_argument("no host");
    if (!portText.empty() || text.back() == ':') proxy.port = parsePort(portText);
}

}  // namespace

ProxyUrl parseProxyUrl(const std::string& text)
{
    ProxyUrl proxy;
    std::string rest = text;
    auto scheme = rest.find("://");
    if (scheme != std::string::npos) {
        proxy.protocol = rest.substr(0, scheme);
        if (proxy.protocol.empty()) throw std::invalid_argument("empty scheme");
        rest = rest.substr(scheme + 3);
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.find('/') != std::string::npos) throw std::invalid_argument("a proxy URL has no path");
    auto at = rest.rfind('@');
    if (at != std::string::npos) {
        refusePasswordInUrl(text, "--proxy-password-env or --proxy-password-file");
        std::string userInfo = rest.substr(0, at);
        proxy.user = percentDecode(userInfo);
        if (proxy.user.empty()) throw std::invalid_argument("empty user name before '@'");
        rest = rest.substr(at + 1);
    }
    parseHostPort(rest, proxy);
    return proxy;
}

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
    auto scheme = url.find("://");
    std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    std::size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    auto at = authority.rfind('@');
    if (at == std::string::npos) return url;
    auto colon = authority.find(':');
    if (colon == std::string::npos || colon > at) return url;
    return url.substr(0, start + colon + 1) + "******" + url.substr(start + at);
}

std::optional<EnvironmentProxy> environmentProxy()
{
    // The order in which libcurl looks for the proxy of an https:// URL.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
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
