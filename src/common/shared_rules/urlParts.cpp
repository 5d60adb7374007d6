#include "urlParts.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace zvurl {
namespace {

struct UrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct TextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, TextDeleter>;

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// One part of a parsed URL; false when the URL has none.
bool part(CURLU* url, CURLUPart which, unsigned flags, std::string& out)
{
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, flags) != CURLUE_OK || raw == nullptr) {
        return false;
    }
    CurlText text(raw);
    out = text.get();
    return true;
}

bool checkBound(const std::string& text, std::string& why)
{
    if (text.size() > kMaxUrlLength) {
        why = "the URL is longer than " + std::to_string(kMaxUrlLength) + " bytes";
        return false;
    }
    return true;
}

// Before libcurl sees it: the bound, and bytes that can only be a slip or
// an attack. libcurl refuses them too, but in words that do not say which.
bool checkText(const std::string& text, std::string& why)
{
    if (!checkBound(text, why)) {
        return false;
    }
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            why = "the URL holds a control character";
            return false;
        }
        if (c == ' ') {
            why = "the URL holds a blank (write it as %20)";
            return false;
        }
    }
    return true;
}

CURLUcode setUrl(CURLU* url, const std::string& text)
{
    return curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
}

std::string refusedText(CURLUcode code)
{
    if (code == CURLUE_BAD_FILE_URL) {
        // libcurl's words for a file URL that names another host.
        return "a file URL must name a path on this host (file:///path)";
    }
    return std::string("not a URL libcurl can read: ") + curl_url_strerror(code);
}

// The written port, checked against what a connection can use.
bool readPort(CURLU* url, UrlParts& parts, std::string& why)
{
    std::string text;
    if (!part(url, CURLUPART_PORT, 0, text)) {
        parts.port = 0;
        return true;
    }
    // libcurl has checked that it is a number below 65536.
    parts.port = std::stoi(text);
    if (parts.port < 1) {
        why = "port out of range: " + text + " (1 to 65535)";
        return false;
    }
    return true;
}

void readHost(CURLU* url, UrlParts& parts)
{
    std::string host;
    part(url, CURLUPART_HOST, 0, host);
    parts.ipv6 = host.size() > 1 && host.front() == '[' && host.back() == ']';
    parts.host = parts.ipv6 ? host.substr(1, host.size() - 2) : host;
    std::string zone;
    if (part(url, CURLUPART_ZONEID, CURLU_URLDECODE, zone)) {
        parts.zone = zone;
    }
}

bool allowed(const UrlRules& rules, const std::string& scheme)
{
    return rules.schemes.empty() ||
           std::find(rules.schemes.begin(), rules.schemes.end(), scheme) != rules.schemes.end();
}

// "expected an sftp://, ftp:// or https:// URL"
std::string expectedText(const UrlRules& rules)
{
    std::string list;
    for (std::size_t i = 0; i < rules.schemes.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == rules.schemes.size() ? " or " : ", ") + rules.schemes[i] + "://";
    }
    return "expected an " + list + " URL";
}

}  // namespace

std::string UrlParts::hostInUrl() const
{
    return ipv6 ? "[" + host + "]" : host;
}

std::string UrlParts::server() const
{
    return lower(hostInUrl()) + ":" + std::to_string(effectivePort());
}

std::string UrlParts::lastSegment() const
{
    const std::string::size_type slash = path.rfind('/');
    return percentDecoded(slash == std::string::npos ? path : path.substr(slash + 1));
}

std::string UrlParts::decodedPath() const
{
    return percentDecoded(path);
}

bool namesScheme(const std::string& text)
{
    UrlHandle url(curl_url());
    // Blanks are a local path's business; only a missing scheme says "no".
    return url && curl_url_set(url.get(), CURLUPART_URL, text.c_str(),
                               CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) != CURLUE_BAD_SCHEME;
}

bool withinBound(const std::string& text, std::string& why)
{
    return checkBound(text, why);
}

namespace {

// The text in a handle, by rules; null with why when refused.
UrlHandle readUrl(const std::string& text, const UrlRules& rules, UrlParts& parts, std::string& why)
{
    parts = UrlParts();
    if (!checkText(text, why)) {
        return nullptr;
    }
    UrlHandle url(curl_url());
    if (!url) {
        why = "out of memory";
        return nullptr;
    }
    CURLUcode code = setUrl(url.get(), text);
    if ((code == CURLUE_BAD_SCHEME || code == CURLUE_BAD_SLASHES) && !rules.defaultScheme.empty()) {
        // libcurl's own reading of a proxy without a scheme.
        parts.schemeWritten = false;
        code = setUrl(url.get(), rules.defaultScheme + "://" + text);
    }
    if (code == CURLUE_BAD_SCHEME && !rules.schemes.empty()) {
        why = expectedText(rules);
        return nullptr;
    }
    if (code != CURLUE_OK) {
        why = refusedText(code);
        return nullptr;
    }
    part(url.get(), CURLUPART_SCHEME, 0, parts.scheme);
    parts.scheme = lower(parts.scheme);
    if (!allowed(rules, parts.scheme)) {
        why = expectedText(rules) + ", not " + parts.scheme + "://";
        return nullptr;
    }
    return url;
}

void readSchemePort(CURLU* url, UrlParts& parts)
{
    // Asked of a copy without the written port, so that a written one
    // does not hide the scheme's.
    UrlHandle bare(curl_url_dup(url));
    std::string port;
    if (bare && curl_url_set(bare.get(), CURLUPART_PORT, nullptr, 0) == CURLUE_OK &&
        part(bare.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, port)) {
        parts.schemePort = std::stoi(port);
    }
}

}  // namespace

bool parseUrl(const std::string& text, const UrlRules& rules, UrlParts& parts, std::string& why)
{
    UrlHandle url = readUrl(text, rules, parts, why);
    if (!url) {
        return false;
    }
    std::string user;
    parts.hasUserInfo = part(url.get(), CURLUPART_USER, CURLU_URLDECODE, user);
    parts.user = user;
    std::string password;
    parts.hasPassword = part(url.get(), CURLUPART_PASSWORD, 0, password);
    std::fill(password.begin(), password.end(), '\0');
    readHost(url.get(), parts);
    if (!readPort(url.get(), parts, why)) {
        return false;
    }
    readSchemePort(url.get(), parts);
    part(url.get(), CURLUPART_PATH, 0, parts.path);
    part(url.get(), CURLUPART_QUERY, 0, parts.query);
    part(url.get(), CURLUPART_FRAGMENT, 0, parts.fragment);
    return true;
}

std::string shownWithoutPassword(const std::string& text, const UrlRules& rules)
{
    UrlParts parts;
    std::string why;
    UrlHandle url = readUrl(text, rules, parts, why);
    if (!url) {
        return std::string();
    }
    std::string password;
    const bool hasPassword = part(url.get(), CURLUPART_PASSWORD, 0, password);
    std::fill(password.begin(), password.end(), '\0');
    if (hasPassword && curl_url_set(url.get(), CURLUPART_PASSWORD, "******", 0) != CURLUE_OK) {
        return std::string();
    }
    std::string shown;
    return part(url.get(), CURLUPART_URL, 0, shown) ? shown : std::string();
}

bool resolveUrl(const std::string& base, const std::string& reference, std::string& resolved, std::string& why)
{
    if (!checkText(base, why) || !checkText(reference, why)) {
        return false;
    }
    UrlHandle url(curl_url());
    if (!url) {
        why = "out of memory";
        return false;
    }
    CURLUcode code = setUrl(url.get(), base);
    if (code == CURLUE_OK) {
        // On a handle that holds a URL, libcurl reads a relative one against it.
        code = setUrl(url.get(), reference);
    }
    if (code != CURLUE_OK || !part(url.get(), CURLUPART_URL, 0, resolved)) {
        why = refusedText(code);
        return false;
    }
    return checkText(resolved, why);
}

std::string percentDecoded(const std::string& text)
{
    int length = 0;
    char* raw = curl_easy_unescape(nullptr, text.c_str(), static_cast<int>(text.size()), &length);
    if (raw == nullptr) {
        return text;
    }
    CurlText plain(raw);
    return std::string(plain.get(), static_cast<std::size_t>(length));
}

}  // namespace zvurl
