#pragma once

// A failed libcurl transfer told in words, with the facts a person acts on:
// the HTTP status and the URL (masked), or the TLS reason, or libcurl's own
// words and its detail.

#include <curl/curl.h>

#include <string>

namespace zvfile {

// The handle's detail buffer for one transfer: set before the transfer,
// taken off the handle again when it goes (a kept handle outlives it).
class ErrorDetail {
public:
    explicit ErrorDetail(CURL* curl);
    ~ErrorDetail();
    ErrorDetail(const ErrorDetail&) = delete;
    ErrorDetail& operator=(const ErrorDetail&) = delete;
    const char* text() const { return buffer; }

private:
    CURL* handle;
    char buffer[CURL_ERROR_SIZE];
};

// Whether the text names the URL. A caller that shows the URL beside the
// text itself (the query, whose facts carry its endpoint) names it once,
// and the text then names one only when a redirect led elsewhere.
enum class UrlInText { Always, OnlyWhenRedirected };

// requested: the URL the transfer was asked for (masked here).
std::string transferFailureText(CURL* curl, CURLcode rc, const ErrorDetail& detail, const std::string& requested,
                                UrlInText named = UrlInText::Always);
// The last HTTP status the handle saw; 0 when none.
long lastHttpStatus(CURL* curl);
// The proxy's last answer to a tunnel request (CONNECT); 0 when none.
long lastProxyStatus(CURL* curl);
// Whether a libcurl code is a TLS or certificate failure.
bool isTlsFailure(CURLcode rc);

}  // namespace zvfile
