// A libcurl easy handle for tests, released on every path:
//
//   auto r = zvtest::CurlRequest(server.url("/a.bin"))
//                .caFile(zvtest::TestCertificates::get().caFile())
//                .perform();
//   EXPECT_EQ(r.code, CURLE_OK) << r.error;
#pragma once

#include <chrono>
#include <curl/curl.h>
#include <functional>
#include <memory>
#include <string>

namespace zvtest {

struct CurlResult {
    CURLcode code = CURLE_OK;
    long status = 0;         // CURLINFO_RESPONSE_CODE
    long connectStatus = 0;  // CURLINFO_HTTP_CONNECTCODE (proxy CONNECT answer)
    std::string body;        // unless a sink took it
    std::string error;       // libcurl's error buffer
};

class CurlRequest {
public:
    // Receives body bytes; returning fewer than given aborts the transfer.
    using Sink = std::function<std::size_t(const char* data, std::size_t size)>;

    explicit CurlRequest(const std::string& url);
    ~CurlRequest();
    CurlRequest(CurlRequest&&) noexcept;
    CurlRequest& operator=(CurlRequest&&) noexcept;

    CurlRequest& caFile(const std::string& path);
    CurlRequest& insecure();
    CurlRequest& header(const std::string& line);
    CurlRequest& post(const std::string& body);
    CurlRequest& method(const std::string& name);
    CurlRequest& noBody();
    CurlRequest& credentials(const std::string& user, const std::string& password);
    CurlRequest& proxy(const std::string& url);
    CurlRequest& proxyCredentials(const std::string& user, const std::string& password);
    // Tunnel through the proxy with CONNECT even for http:// URLs.
    CurlRequest& tunnel();
    CurlRequest& followRedirects(long maxRedirects);
    CurlRequest& lowSpeed(long bytesPerSecond, long seconds);
    CurlRequest& timeout(std::chrono::milliseconds limit);
    CurlRequest& failOnError();
    CurlRequest& sink(Sink s);

    CURL* handle();
    CurlResult perform();

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace zvtest
