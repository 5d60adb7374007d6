/*
 * Checks whether a service can be reached and, when it cannot, whether the proxy is to blame. A
 * test sends GET or POST probes to the url member, and after a failure tries the proxy itself,
 * first by connecting and then by ping. Results are one integer: 0 for success, small numbers for
 * recognised causes, and tagged HTTP or libcurl codes for the rest. Each probe also overwrites
 * lastProbe with its timings and statuses, so that member describes only the latest one.
 */
#include "acquireTestConnection.hpp"

#include "Ipmanip.hpp"
#include "Log.hpp"
#include "Uri.hpp"
#include "buildConfig.hpp"
#include "certificateText.hpp"
#include "configItems.hpp"
#include "VarnelUpdateOrderContext.hpp"
#include "connectionTestSettings.hpp"
#include "curlOwners.hpp"
#include "curlSetup.hpp"
#include "pingProgram.hpp"
#include "quillonTransfer.hpp"
#include "transferFailure.hpp"

namespace {

// The tags sit above the low 16 bits, so one integer carries both the source and the code: HTTP
// 404 becomes 65536 + 404 = 65940, and libcurl code 28 becomes 131072 + 28 = 131100.
const int kHttpTag = 1 << 16;
const int kCurlTag = 1 << 17;
const char* const kPingOutputFile = "stdout.txt";

// Has the char* signature libcurl expects of a write callback, where the class's own function
// takes void*.
size_t discardReceived(char* data, size_t size, size_t count, void* user)
{
    return AcquireTestConnection::writeData(data, size, count, user);
}

void setWriteCallback(CURL* curl)
{
    // Without a callback libcurl would write the answer's body to standard output.
    zvfile::setOption(curl, CURLOPT_WRITEFUNCTION, &discardReceived);
}

// Without a limit a peer that accepts and then says nothing holds the test
// for ever; NOSIGNAL keeps the limit from using signals in threaded callers.
void setTimeLimit(CURL* curl, const AcquireTestConnection& test)
{
    zvfile::setOption(curl, CURLOPT_NOSIGNAL, 1L);
    // A positive limit on the object wins over the configured one; 0, the constructor's value,
    // selects the configuration.
    zvfile::setOption(curl, CURLOPT_TIMEOUT,
                       test.timeoutSeconds > 0 ? test.timeoutSeconds : conntest::requestTimeout());
}

double millis(CURL* curl, CURLINFO info)
{
    curl_off_t micros = 0;
    curl_easy_getinfo(curl, info, &micros);
    return static_cast<double>(micros) / 1000.0;
}

// Both parts are needed; a user name without a password counts as no credentials.
bool hasCredentials(const AcquireTestConnection& test)
{
    return !test.proxyUser.empty() && !test.proxyPassword.empty();
}

// TLS options for a request whose target is the proxy itself.
void setProxyAsTargetTls(CURL* curl, const AcquireTestConnection& test)
{
    // Here the proxy is the server in the URL, so the ordinary SSL options apply, not libcurl's
    // separate proxy ones that a tunnelled request needs.
    if (test.proxyInsecure) {
        zvfile::setOption(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        zvfile::setOption(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        return;
    }
    if (!test.proxyCACert.empty()) {
        zvfile::setOption(curl, CURLOPT_CAINFO, test.proxyCACert);
    }
    zvfile::setOption(curl, CURLOPT_SSL_VERIFYHOST,
                       Korvex::Ipmanip::is_need_verify_host(test.proxyHost) ? 2L : 0L);
}

// A proxy asking for authentication on the credentialed request has
// rejected the credentials, though libcurl counts the answer as received.
bool credentialsRejected(CURL* curl)
{
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status == 407;
}

}  // namespace

AcquireTestConnection::AcquireTestConnection()
    : proxyPort(0), insecure(false), proxyInsecure(false), timeoutSeconds(0)
{
}

std::string AcquireTestConnection::BuiltInVarnelUrl()
{
    return Korvex::config_items::unlessPlaceholder(ZEVAVORURI_QUILLON_URL);
}

std::string AcquireTestConnection::BuiltInHarthUrl()
{
    return Korvex::config_items::unlessPlaceholder(ZEVAVORURI_HARTH_PROVIDER_URL);
}

// Tries GET, then POST, because a service may answer only one of them; either success is enough.
// When both fail, a proxy fault takes precedence over the POST result, and the GET result is
// dropped. For example, GET 404 and POST 500 with a working proxy return 65536 + 500 = 66036.
// Without a URL only the proxy is tested.
int AcquireTestConnection::TestConnection()
{
    if (url.empty()) {
        return CheckProxy();
    }
    try {
        // Parsed only to see whether it throws; 5 is also the code ParseError gives for a
        // malformed URL.
        Korvex::Uri parsed(url);
    } catch (...) {
        return 5;
    }
    if (TestGet() == 0) {
        return 0;
    }
    const int postResult = TestPost();
    if (postResult == 0) {
        return 0;
    }
    const int proxyResult = CheckProxy();
    return proxyResult != 0 ? proxyResult : postResult;
}

// Probes with POST, the Harth test with GET. A serviceLocation set on the object takes precedence
// over the configured or built-in address.
int AcquireTestConnection::TestVarnelConnection()
{
    return testFixedUrl(serviceLocation.empty() ? conntest::quillonEndpoint() : serviceLocation, true);
}

int AcquireTestConnection::TestHarthConnection()
{
    return testFixedUrl(serviceLocation.empty() ? conntest::harthProviderUrl() : serviceLocation, false);
}

int AcquireTestConnection::testFixedUrl(const std::string& fixedUrl, bool post)
{
    // Replaces the caller's url, because the probes read their target from that member; it stays
    // replaced after the test.
    url = fixedUrl;
    const int probeResult = post ? TestPost() : TestGet();
    if (probeResult == 0) {
        return 0;
    }
    const int proxyResult = CheckProxy();
    return proxyResult != 0 ? proxyResult : probeResult;
}

// Returns 0 when no proxy is set or it works, 1 when it cannot be connected to, 2 when it does not
// answer a ping either, and 3 when the request with credentials fails.
int AcquireTestConnection::CheckProxy()
{
    if (proxyHost.empty()) {
        return 0;
    }
    const int connResult = CheckConnProxy();
    if (connResult == 0) {
        return 0;
    }
    // Ping runs only after a failed connection test and separates an unreachable host (2) from a
    // reachable one whose proxy service or credentials fail (1 or 3).
    if (CheckPingProxy() != 0) {
        return 2;
    }
    return connResult;
}

int AcquireTestConnection::CheckConnProxy()
{
    zvfile::EasyHandle handle(curl_easy_init());
    if (!handle) {
        return 0;
    }
    CURL* curl = handle.get();
    const std::string address = proxyHostPort();
    zvfile::setOption(curl, CURLOPT_URL, address);
    setProxyAsTargetTls(curl, *this);
    setWriteCallback(curl);
    setTimeLimit(curl, *this);
    // Any HTTP answer counts as success here, even an error status, since it proves that something
    // listens at the address.
    if (curl_easy_perform(curl) != CURLE_OK) {
        return 1;
    }
    if (!hasCredentials(*this)) {
        return 0;
    }
    // The reset clears every option, including the write callback and time limit, so both are set
    // again below. The second request goes through the proxy to the proxy's own address, which
    // makes it present the credentials.
    curl_easy_reset(curl);
    zvfile::setOption(curl, CURLOPT_PROXY, address);
    zvfile::setProxyCredentials(curl, proxyUser, proxyPassword);
    zvfile::setOption(curl, CURLOPT_URL, address);
    setWriteCallback(curl);
    setTimeLimit(curl, *this);
    if (curl_easy_perform(curl) != CURLE_OK || credentialsRejected(curl)) {
        return 3;
    }
    return 0;
}

int AcquireTestConnection::CheckPingProxy()
{
    const bool ipv6 = Korvex::Ipmanip::is_ipv6(proxyHost);
    // Every ping failure, including one where the program could not be started, becomes 2.
    return conntest::pingOnce(proxyHost, ipv6, pingOutputFile.empty() ? kPingOutputFile : pingOutputFile) == 0 ? 0 : 2;
}

int AcquireTestConnection::TestGet() { return probe(false); }

int AcquireTestConnection::TestPost() { return probe(true); }

// Sends one request and turns its outcome into a result code. The facts must be recorded while the
// handle lives, since the statuses and times are read from it.
int AcquireTestConnection::probe(bool post)
{
    // Declared before the handle, so the handle goes first.
    zvfile::StringList headers =
        post ? zvfile::makeHeaderList({"Accept:application/json", "Content-Type:application/json"})
             : zvfile::makeHeaderList({"Get: Agent-007"});
    zvfile::EasyHandle handle(curl_easy_init());
    if (!handle) {
        return 0;
    }
    CURL* curl = handle.get();
    zvfile::setOption(curl, CURLOPT_HTTPHEADER, static_cast<const void*>(headers.get()));
    if (post) {
        // libcurl does not copy the body; a literal outlives the transfer.
        zvfile::setOption(curl, CURLOPT_POSTFIELDS, static_cast<const void*>("{}"));
        zvfile::setOption(curl, CURLOPT_POST, 1L);
    }
    // Cleared before the options are set, because setCurlOpt can throw on a bad URL and facts of
    // an earlier probe would otherwise remain.
    lastProbe = ConnectionProbeFacts();
    setProxyPara(curl);
    setCurlOpt(curl);
    const CURLcode result = curl_easy_perform(curl);
    recordProbe(curl, result);
    return ParseError(curl, result, post ? REQUEST_POST : REQUEST_GET);
}

void AcquireTestConnection::recordProbe(void* handle, int result)
{
    CURL* curl = static_cast<CURL*>(handle);
    lastProbe.performed = true;
    lastProbe.curlCode = result;
    lastProbe.httpStatus = zvfile::lastHttpStatus(curl);
    lastProbe.proxyStatus = zvfile::lastProxyStatus(curl);
    const double resolved = millis(curl, CURLINFO_NAMELOOKUP_TIME_T);
    const double connected = millis(curl, CURLINFO_CONNECT_TIME_T);
    const double handshaken = millis(curl, CURLINFO_APPCONNECT_TIME_T);
    const double firstByte = millis(curl, CURLINFO_STARTTRANSFER_TIME_T);
    // libcurl's times are from the start; a step that did not complete
    // reads 0 (or a hair below the one before): never a negative step.
    auto step = [](double to, double from) { return to > from ? to - from : 0.0; };
    lastProbe.resolveMs = resolved;
    lastProbe.connectMs = step(connected, resolved);
    // For cumulative times of 12, 30, 75 and 120 ms the steps are 12, 18, 45 and 45. Without a TLS
    // handshake the third time is 0: tlsMs becomes -1, which differs from a very fast handshake,
    // and the first-byte step counts from the connection instead.
    lastProbe.tlsMs = handshaken > 0 ? step(handshaken, connected) : -1;
    lastProbe.firstByteMs = step(firstByte, handshaken > 0 ? handshaken : connected);
    // The check makes a further connection, so it runs only for this one failure.
    if (result == CURLE_PEER_FAILED_VERIFICATION) {
        lastProbe.tlsCheck = failedTlsCheck();
    }
}

// The test's options on a handle of their own, told apart by the check
// every transfer uses (a handshake without the host-name check that stops
// there, so nothing of the URL reaches the unverified peer).
ConnectionProbeFacts::TlsCheck AcquireTestConnection::failedTlsCheck()
{
    zvfile::EasyHandle handle(curl_easy_init());
    if (!handle) {
        return ConnectionProbeFacts::TLS_CHECK_UNKNOWN;
    }
    CURL* curl = handle.get();
    try {
        setProxyPara(curl);
        setCurlOpt(curl);
    } catch (const Korvex::uri_error&) {
        return ConnectionProbeFacts::TLS_CHECK_UNKNOWN;
    }
    switch (zvtls::failedPeerCheck(curl)) {
    case zvtls::FailedPeerCheck::HostName: return ConnectionProbeFacts::TLS_CHECK_HOST_NAME;
    case zvtls::FailedPeerCheck::Chain: return ConnectionProbeFacts::TLS_CHECK_CHAIN;
    default: return ConnectionProbeFacts::TLS_CHECK_UNKNOWN;
    }
}

std::string AcquireTestConnection::proxyHostPort() const
{
    return zvfile::proxyAddress(proxyHost, proxyPort, proxyProtocol, proxyPort >= 1);
}

void AcquireTestConnection::setProxyPara(void* handle)
{
    // With no proxy option set, libcurl still follows proxy environment variables such as
    // https_proxy.
    if (proxyHost.empty()) {
        return;
    }
    CURL* curl = static_cast<CURL*>(handle);
    const std::string address = proxyHostPort();
    KLOG(4) << "proxy_host_port:" << address;
    zvfile::setOption(curl, CURLOPT_PROXY, address);
    if (hasCredentials(*this)) {
        zvfile::setProxyCredentials(curl, proxyUser, proxyPassword);
    }
    zvfile::setProxyTls(curl, proxyInsecure, proxyCACert, proxyHost);
}

void AcquireTestConnection::setCurlOpt(void* handle)
{
    CURL* curl = static_cast<CURL*>(handle);
    zvfile::setOption(curl, CURLOPT_URL, url);
    if (insecure) {
        zvfile::setOption(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        zvfile::setOption(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    } else {
        // Throws uri_error when the URL cannot be parsed; failedTlsCheck catches that. In insecure
        // mode the URL is not parsed here at all.
        const std::string host = Korvex::Uri(url).hostname();
        zvfile::setOption(curl, CURLOPT_SSL_VERIFYHOST, Korvex::Ipmanip::is_need_verify_host(host) ? 2L : 0L);
        // The path found is stored in the member, so later requests of this object reuse it.
        if (caCert.empty()) {
            caCert = quillon::serviceCAFile(caCert);
        }
        KLOG(3) << "cacert path:" << (caCert.empty() ? std::string("(the system's store)") : caCert);
        if (!caCert.empty()) {
            zvfile::setOption(curl, CURLOPT_CAINFO, caCert);
        }
    }
    setWriteCallback(curl);
    setTimeLimit(curl, *this);
}

// Maps a transfer's outcome to the result code. The handle is read only after a successful
// transfer, for its HTTP status.
int AcquireTestConnection::ParseError(void* handle, CURLcode result, REQUESTMODE /*mode*/)
{
    switch (result) {
    case CURLE_OK: {
        long status = 0;
        curl_easy_getinfo(static_cast<CURL*>(handle), CURLINFO_RESPONSE_CODE, &status);
        // Redirects count as success, since no option here makes libcurl follow them and the
        // answer already proves the service is reachable. A 401 gives 65536 + 401 = 65937.
        return status >= 200 && status <= 399 ? 0 : ChangeCode(static_cast<int>(status), CODE_HTTP);
    }
    case CURLE_UNSUPPORTED_PROTOCOL:
        return 8;
    case CURLE_URL_MALFORMAT:
        return 5;
    case CURLE_RECV_ERROR:
        // A broken receive gives 4 when a proxy user is set and 3 otherwise.
        return proxyUser.empty() ? 3 : 4;
    default:
        return ChangeCode(static_cast<int>(result), CODE_CURL);
    }
}

int AcquireTestConnection::ChangeCode(int code, CODETYPE type)
{
    switch (type) {
    case CODE_HTTP:
        // The OR equals an addition as long as the code fits in 16 bits, so a caller can mask the
        // tag off again.
        return code | kHttpTag;
    case CODE_CURL:
        return code | kCurlTag;
    default:
        return code;
    }
}

size_t AcquireTestConnection::writeData(void* /*data*/, size_t size, size_t count, void* /*user*/)
{
    // Reports every byte as consumed; a smaller number would make libcurl abort the transfer with
    // a write error.
    return size * count;
}
