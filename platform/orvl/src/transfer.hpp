#pragma once

// Fetching a catalog or a file from a local path, a file URL or HTTP(S).

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvl {
namespace detail {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
typedef std::unique_ptr<CURL, CurlEasyDeleter> CurlEasy;

// How to reach the service, from the connectivity file and the password
// store.
struct ConnectionSettings {
    bool proxyEnabled = false;
    std::string proxyHost;
    long proxyPort = 0;
    std::string proxyUser;
    std::string proxyPassword;
    std::string caFile;  // empty: the system's store

    ~ConnectionSettings();
};

enum class FetchStatus { Ok, Timeout, Failed, SinkFailed };

struct FetchResult {
    FetchStatus status;
    std::string text;  // why it failed; never holds a secret
};

bool isRemote(const std::string& source);

// Feeds the source's bytes to sink (false from sink stops the transfer).
// handle is used for remote sources and may be null for local ones.
FetchResult fetch(const std::string& source, const ConnectionSettings& settings, CURL* handle,
                  std::int64_t bytesPerSecond, const std::function<bool(const char*, size_t)>& sink);

}  // namespace detail
}  // namespace orvl
