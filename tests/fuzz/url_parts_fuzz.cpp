// Arbitrary text as a URL from outside: the parser may refuse it with a
// reason and must do nothing else; what it takes keeps the bound, names a
// port a connection can use, and is never shown with its password.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "urlParts.hpp"

namespace {

// The password as libcurl reads it; empty when there is none.
std::string passwordOf(const std::string& text)
{
    std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
    char* password = nullptr;
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_PASSWORD, &password, 0) != CURLUE_OK) {
        return std::string();
    }
    const std::string clear = password;
    curl_free(password);
    return clear;
}

void check(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const zvurl::UrlRules rules[] = {{{}, ""}, {{"https"}, ""}, {{"http", "socks5"}, "http"}};
    for (const zvurl::UrlRules& rule : rules) {
        zvurl::UrlParts parts;
        std::string why;
        if (!zvurl::parseUrl(text, rule, parts, why)) {
            check(!why.empty());
            continue;
        }
        check(text.size() <= zvurl::kMaxUrlLength);
        check(parts.port >= 0 && parts.port <= 65535);
        (void)parts.server();
        (void)parts.lastSegment();
        (void)parts.decodedPath();
    }
    // Shown, the URL has the mask where its password was (the same text
    // may stand elsewhere in it, in a path).
    const std::string shown = zvurl::shownWithoutPassword(text, zvurl::UrlRules{{}, "http"});
    if (!shown.empty() && !passwordOf(text).empty()) {
        check(passwordOf(shown) == "******");
    }
    (void)zvurl::namesScheme(text);
    std::string resolved;
    std::string why;
    if (zvurl::resolveUrl("https://files.example/orv/catalog.json", text, resolved, why)) {
        check(resolved.size() <= zvurl::kMaxUrlLength);
    }
    return 0;
}
