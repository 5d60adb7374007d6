#include "transfer.hpp"

#include <openssl/crypto.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace orvl {
namespace detail {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
// A transfer slower than 1 byte/s for this long has timed out.
constexpr long kLowSpeedSeconds = 60;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

struct SinkState {
    const std::function<bool(const char*, size_t)>* sink;
    bool failed = false;
};

size_t writeToSink(char* data, size_t size, size_t count, void* user)
{
    SinkState* state = static_cast<SinkState*>(user);
    size_t bytes = size * count;
    if (!(*state->sink)(data, bytes)) {
        state->failed = true;
        return 0;
    }
    return bytes;
}

std::string localPath(const std::string& source)
{
    const std::string scheme = "file://";
    return source.compare(0, scheme.size(), scheme) == 0 ? source.substr(scheme.size()) : source;
}

FetchResult fetchLocal(const std::string& source, std::int64_t bytesPerSecond,
                       const std::function<bool(const char*, size_t)>& sink)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(localPath(source).c_str(), "rb"));
    if (!file) {
        return FetchResult{FetchStatus::Failed, "cannot open the source file"};
    }
    // Throttled copies go in tenths of the rate, one every 100 ms.
    size_t chunk = 64 * 1024;
    if (bytesPerSecond > 0) {
        chunk = static_cast<size_t>(bytesPerSecond / 10 > 0 ? bytesPerSecond / 10 : 1);
    }
    std::unique_ptr<char[]> buffer(new char[chunk]);
    size_t got = 0;
    while ((got = std::fread(buffer.get(), 1, chunk, file.get())) > 0) {
        if (!sink(buffer.get(), got)) {
            return FetchResult{FetchStatus::SinkFailed, "cannot write the file"};
        }
        if (bytesPerSecond > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (std::ferror(file.get())) {
        return FetchResult{FetchStatus::Failed, "cannot read the source file"};
    }
    return FetchResult{FetchStatus::Ok, std::string()};
}

std::string proxyUrl(const ConnectionSettings& settings)
{
    std::string host = settings.proxyHost;
    if (host.find(':') != std::string::npos && host[0] != '[') {
        host = "[" + host + "]";
    }
    return "http://" + host + ":" + std::to_string(settings.proxyPort);
}

void applySettings(CURL* curl, const ConnectionSettings& settings)
{
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, settings.caFile.c_str());
    }
    if (settings.proxyEnabled && !settings.proxyHost.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXY, proxyUrl(settings).c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        if (!settings.proxyUser.empty()) {
            // Separate options: a ':' in the user name cannot shift the split.
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, settings.proxyUser.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, settings.proxyPassword.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
        }
    } else {
        // Never a proxy from the environment: only the configured one.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    }
}

FetchResult fetchRemote(const std::string& source, const ConnectionSettings& settings, CURL* curl,
                        std::int64_t bytesPerSecond, const std::function<bool(const char*, size_t)>& sink)
{
    if (curl == nullptr) {
        return FetchResult{FetchStatus::Failed, "no transfer handle"};
    }
    // A reset keeps the handle's connections but none of its last options.
    curl_easy_reset(curl);
    applySettings(curl, settings);
    SinkState state;
    state.sink = &sink;
    curl_easy_setopt(curl, CURLOPT_URL, source.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeToSink);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    if (bytesPerSecond > 0) {
        curl_easy_setopt(curl, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(bytesPerSecond));
    }
    CURLcode rc = curl_easy_perform(curl);
    // The password must not stay in the handle after the transfer.
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, "");
    if (rc == CURLE_OK) {
        return FetchResult{FetchStatus::Ok, std::string()};
    }
    if (state.failed) {
        return FetchResult{FetchStatus::SinkFailed, "cannot write the file"};
    }
    std::string text = curl_easy_strerror(rc);
    if (rc == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        text += " (" + std::to_string(status) + ")";
    }
    return FetchResult{rc == CURLE_OPERATION_TIMEDOUT ? FetchStatus::Timeout : FetchStatus::Failed, text};
}

}  // namespace

ConnectionSettings::~ConnectionSettings()
{
    if (!proxyPassword.empty()) {
        OPENSSL_cleanse(&proxyPassword[0], proxyPassword.size());
    }
}

bool isRemote(const std::string& source)
{
    return source.compare(0, 7, "http://") == 0 || source.compare(0, 8, "https://") == 0;
}

FetchResult fetch(const std::string& source, const ConnectionSettings& settings, CURL* handle,
                  std::int64_t bytesPerSecond, const std::function<bool(const char*, size_t)>& sink)
{
    if (isRemote(source)) {
        return fetchRemote(source, settings, handle, bytesPerSecond, sink);
    }
    return fetchLocal(source, bytesPerSecond, sink);
}

}  // namespace detail
}  // namespace orvl
