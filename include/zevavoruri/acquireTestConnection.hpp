#pragma once

// Connectivity test of the update services: one or two probe requests to a
// service URL and, when they fail, checks of the proxy (a request to its own
// address, one with its credentials, a ping of its host). Every result is an
// int code:
//   0              the tested request succeeded
//   1              the proxy did not answer a request to its own address
//   2              the proxy host does not answer a ping
//   3              the proxy rejected its credentials, or a probe failed to
//                  receive (libcurl 56) without a proxy user
//   4              a probe failed to receive (libcurl 56) with a proxy user
//   5              the URL is malformed
//   8              the URL's protocol is not supported
//   65536 + status an HTTP status outside 200 to 399
//   131072 + error any other libcurl error

#include <curl/curl.h>

#include <cstddef>
#include <string>

#include "Uri.hpp"
#include "zevavoruriExport.hpp"

// What the last probe of the URL (TestGet, TestPost) learnt beside its
// code: libcurl's codes, which TLS check failed, and how long each step
// took, so that a caller needs no probe of its own.
struct ConnectionProbeFacts {
    // libcurl reports an untrusted chain and a wrong host name with one code
    // (60); the test tells them apart with a handshake that checks the chain
    // only and sends nothing.
    enum TlsCheck { TLS_CHECK_UNKNOWN = 0, TLS_CHECK_CHAIN = 1, TLS_CHECK_HOST_NAME = 2 };

    bool performed = false;  // a probe of the URL ran
    int curlCode = 0;        // CURLcode of the probe
    long httpStatus = 0;     // 0: none
    long proxyStatus = 0;    // the proxy's answer to the tunnel request; 0: none
    TlsCheck tlsCheck = TLS_CHECK_UNKNOWN;  // for curlCode 60
    // Milliseconds of each step, as libcurl measured them.
    double resolveMs = 0;
    double connectMs = 0;
    double tlsMs = -1;  // below 0: no TLS (plain HTTP)
    double firstByteMs = 0;
};

class ZEVAVORURI_API AcquireTestConnection {
public:
    // How ChangeCode tags a number.
    // A fixed underlying type: a caller may pass any int as a type.
    enum CODETYPE : int { CODE_RAW = 0, CODE_HTTP = 1, CODE_CURL = 2 };
    // The probe kind handed to ParseError; it does not change the result.
    enum REQUESTMODE { REQUEST_GET = 0, REQUEST_POST = 1 };

    AcquireTestConnection();

    // The URLs TestVarnelConnection and TestHarthConnection test when
    // nothing names another; empty when the build set none (a placeholder
    // host in the reserved .invalid domain, which the tests still try).
    static std::string BuiltInVarnelUrl();
    static std::string BuiltInHarthUrl();

    // Tests url: a GET, then a POST, then the proxy. An empty url tests only
    // the proxy.
    int TestConnection();
    // Sets url to the built-in Quillon endpoint and tests it with a POST.
    int TestVarnelConnection();
    // Sets url to the Harth service-provider document and tests it with a GET.
    int TestHarthConnection();

    // 0 without a proxy host or when the proxy answers; else 2 when its host
    // does not answer a ping, else the code of CheckConnProxy.
    int CheckProxy();
    // A request to the proxy's own address (1 when it fails), then one with
    // the proxy credentials through the proxy (3 when it fails).
    int CheckConnProxy();
    // One ping of the proxy host; output to pingOutputFile (else stdout.txt
    // in the working directory), a new file put in the place of whatever was there (a
    // symbolic link there is replaced, not followed). 0 when answered, else 2.
    int CheckPingProxy();

    // One probe each. Both throw Korvex::uri_error when TLS verification is
    // on and url does not parse.
    int TestGet();
    int TestPost();

    // Proxy options, and the common options (URL, TLS, write callback, time
    // limit), on a libcurl easy handle.
    void setProxyPara(void* curl);
    void setCurlOpt(void* curl);

    // The code of a finished probe.
    int ParseError(void* curl, CURLcode result, REQUESTMODE mode);
    // CODE_HTTP: 65536 | code, CODE_CURL: 131072 | code, else code.
    int ChangeCode(int code, CODETYPE type);

    // Discards what a request receives.
    static size_t writeData(void* data, size_t size, size_t count, void* user);

    // The settings of one test, filled by the caller.
    std::string proxyProtocol;  // put in front of the proxy address ("http", "socks5"); empty: none
    std::string proxyHost;      // IPv6 without brackets; empty: no proxy
    int proxyPort;              // below 1: no port
    std::string proxyUser;
    std::string proxyPassword;
    bool insecure;              // no TLS verification of the service
    bool proxyInsecure;         // no TLS verification of the proxy
    std::string url;            // the service URL to test
    std::string caCert;         // empty: quillon.pem beside the library (stored here once used) where it
                                // exists, else libcurl's default store (the system's CAs)
    std::string proxyCACert;    // empty: libcurl's default

    // Settings beside the original ones, so that a threaded caller needs no
    // configuration file of its own and no setenv; left at their defaults,
    // the configuration and the environment decide as before.
    // Where TestVarnelConnection and TestHarthConnection test; empty:
    // ACQUIRE_SERVER_URL (Quillon) or TEST_FSP (Harth), else the built-in one.
    std::string serviceLocation;
    // Seconds each request may take; 0 (the default) or less:
    // ACQUIRE_TEST_TIMEOUT_SECONDS, else 60.
    long timeoutSeconds;
    // Where CheckPingProxy keeps the ping's output; empty: stdout.txt in
    // the working directory.
    std::string pingOutputFile;

    // Of the last TestGet or TestPost; reset by each.
    ConnectionProbeFacts lastProbe;

private:
    std::string proxyHostPort() const;
    void recordProbe(void* curl, int result);
    ConnectionProbeFacts::TlsCheck failedTlsCheck();
    int probe(bool post);
    int testFixedUrl(const std::string& fixedUrl, bool post);
};
