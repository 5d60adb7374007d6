#include "quillonTransfer.hpp"

#include <atomic>

#include "Ipmanip.hpp"
#include "Log.hpp"
#include "ModulePath.hpp"

namespace quillon {
namespace {

// Its address locates the library file.
const char kModuleAnchor = 0;

const long kLowSpeedLimitBytes = 30;
const long kDefaultLowSpeedSeconds = 60;
std::atomic<long> g_lowSpeedSeconds(kDefaultLowSpeedSeconds);

const std::string kTokenMarker = "?__token__";

const char* optionName(CURLoption option)
{
    const curl_easyoption* info = curl_easy_option_by_id(option);
    return info != nullptr ? info->name : "unknown";
}

void checkOption(CURLcode rc, CURLoption option)
{
    if (rc != CURLE_OK) {
        KLOG(2) << "libcurl refused option CURLOPT_" << optionName(option) << ": " << curl_easy_strerror(rc);
    }
}

}  // namespace

const char* const kSecretMask = "******";

void setOption(CURL* curl, CURLoption option, long value)
{
    checkOption(curl_easy_setopt(curl, option, value), option);
}

void setOption(CURL* curl, CURLoption option, const std::string& value)
{
    checkOption(curl_easy_setopt(curl, option, value.c_str()), option);
}

void setOption(CURL* curl, CURLoption option, const void* value)
{
    checkOption(curl_easy_setopt(curl, option, value), option);
}

void setOption(CURL* curl, CURLoption option, curl_write_callback value)
{
    checkOption(curl_easy_setopt(curl, option, value), option);
}

std::string proxyAddress(const NetProxy& proxy, bool withPort)
{
    std::string address = Korvex::Ipmanip::is_ipv6(proxy.host) ? "[" + proxy.host + "]" : proxy.host;
    if (withPort) {
        address += ":" + std::to_string(proxy.port);
    }
    if (!proxy.protocol.empty()) {
        address = proxy.protocol + "://" + address;
    }
    return address;
}

void setProxyCredentials(CURL* curl, const NetProxy& proxy)
{
    if (proxy.user.empty()) {
        return;
    }
    setOption(curl, CURLOPT_PROXYUSERNAME, proxy.user);
    setOption(curl, CURLOPT_PROXYPASSWORD, proxy.password);
}

void setProxyTls(CURL* curl, const NetProxy& proxy)
{
    if (proxy.proxyInsecure) {
        setOption(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 0L);
        setOption(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 0L);
        return;
    }
    if (!proxy.proxyCACert.empty()) {
        setOption(curl, CURLOPT_PROXY_CAINFO, proxy.proxyCACert);
    }
    setOption(curl, CURLOPT_PROXY_SSL_VERIFYHOST, Korvex::Ipmanip::is_need_verify_host(proxy.host) ? 2L : 0L);
}

std::string defaultCACertPath() { return GetModulePathLin(&kModuleAnchor) + "quillon.pem"; }

void setServerTls(CURL* curl, bool insecure, const std::string& caCert)
{
    if (insecure) {
        setOption(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        setOption(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        return;
    }
    setOption(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    const std::string path = caCert.empty() ? defaultCACertPath() : caCert;
    KLOG(4) << "The quillon pem certs path is:" << path;
    setOption(curl, CURLOPT_CAINFO, path);
    setOption(curl, CURLOPT_SSL_VERIFYHOST, 2L);
}

void setLowSpeedLimit(CURL* curl)
{
    setOption(curl, CURLOPT_LOW_SPEED_TIME, lowSpeedTime());
    setOption(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimitBytes);
}

long lowSpeedTime() { return g_lowSpeedSeconds.load(); }

void setLowSpeedTimeForTests(long seconds) { g_lowSpeedSeconds.store(seconds); }

namespace {

// Where the authority after a scheme separator at `from` ends: at the first
// character that cannot belong to it in a URL, or at "\/", a slash in the
// JSON text of one.
std::string::size_type authorityEnd(const std::string& text, std::string::size_type from)
{
    static const std::string kEnds = "/?#\" \t\r\n<>";
    for (std::string::size_type i = from; i < text.size(); ++i) {
        if (kEnds.find(text[i]) != std::string::npos) {
            return i;
        }
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '/') {
            return i;
        }
    }
    return text.size();
}

// The last "@" of the authority [from, end), also in its JSON form
// "\u0040"; npos when there is none. atLength is set to its length.
std::string::size_type lastAt(const std::string& text, std::string::size_type from, std::string::size_type end,
                              std::string::size_type& atLength)
{
    std::string::size_type found = std::string::npos;
    for (std::string::size_type i = from; i < end; ++i) {
        if (text[i] == '@') {
            found = i;
            atLength = 1;
        } else if (text[i] == '\\' && i + 6 <= end && text[i + 1] == 'u' && text.compare(i + 2, 4, "0040") == 0) {
            found = i;
            atLength = 6;
        }
    }
    return found;
}

}  // namespace

std::string maskUserInfo(const std::string& text)
{
    static const char* const kSeparators[] = {"://", ":\\/\\/"};
    std::string masked = text;
    for (const char* separator : kSeparators) {
        const std::string sep = separator;
        std::string::size_type from = 0;
        for (;;) {
            const std::string::size_type at = masked.find(sep, from);
            if (at == std::string::npos) {
                break;
            }
            const std::string::size_type start = at + sep.size();
            const std::string::size_type end = authorityEnd(masked, start);
            std::string::size_type atLength = 1;
            const std::string::size_type userEnd = lastAt(masked, start, end, atLength);
            if (userEnd != std::string::npos) {
                masked.replace(start, userEnd - start, kSecretMask);
                from = start + std::char_traits<char>::length(kSecretMask) + atLength;
            } else {
                from = start;
            }
        }
    }
    return masked;
}

std::string maskUrl(const std::string& url)
{
    std::string masked = url.substr(0, url.find(kTokenMarker));
    if (masked.size() < url.size()) {
        masked += kSecretMask;
    }
    return maskUserInfo(masked);
}

std::string maskAnswerTokens(const std::string& answer)
{
    std::string masked;
    std::string::size_type from = 0;
    for (;;) {
        const std::string::size_type marker = answer.find(kTokenMarker, from);
        if (marker == std::string::npos) {
            masked.append(answer, from, std::string::npos);
            return maskUserInfo(masked);
        }
        const std::string::size_type tokenStart = marker + kTokenMarker.size();
        masked.append(answer, from, tokenStart - from);
        masked += kSecretMask;
        from = answer.find('"', tokenStart);
        if (from == std::string::npos) {
            return maskUserInfo(masked);
        }
    }
}

}  // namespace quillon
