#include "connectionDiagnosis.hpp"

#include <curl/curl.h>

namespace zvcli {
namespace {

// Both tags sit above the values they carry, so masking the tag off gives the value back: 65536 +
// 404 = 65940 is HTTP status 404, and 131072 + 7 = 131079 is libcurl error 7. Whatever produces
// the codes must use the same two bits.
constexpr int kHttpTag = 1 << 16;
constexpr int kCurlTag = 1 << 17;

// Leaves ok false and both httpStatus and curlError at 0; httpStatus() and libcurlError() fill in
// their own number afterwards.
Diagnosis failed(int code, int exitStatus, std::string layer, std::string summary, std::string advice)
{
    Diagnosis d;
    d.code = code;
    d.exitStatus = exitStatus;
    d.layer = std::move(layer);
    d.summary = std::move(summary);
    d.advice = std::move(advice);
    return d;
}

Diagnosis ownCode(int code)
{
    switch (code) {
    case 1:
        return failed(code, 1, "proxy reachability", "the proxy did not answer a request to its own address",
                      "check the proxy's host and port, that the proxy is running, and that no firewall "
                      "blocks the way to it");
    case 2:
        return failed(code, 2, "ping", "the proxy did not answer, and its host does not answer a ping either",
                      "check the proxy's host name or address and the network route to it (the ping's "
                      "output is in stdout.txt)");
    case 3:
        return failed(code, 3, "proxy credentials",
                      "the proxy refused the request: it rejected the credentials, or it wants some and "
                      "none were given",
                      "check the proxy user and password; give the user as user@host in --proxy if the "
                      "proxy asks for authentication");
    case 4:
        return failed(code, 4, "proxy credentials",
                      "a request through the proxy failed while receiving its answer, with a proxy user "
                      "given",
                      "check the proxy user and password, and that the proxy allows a tunnel to the "
                      "service's port");
    case 5:
        return failed(code, 5, "URL", "the URL is malformed", "give the URL as scheme://host[:port]/path");
    case 8:
        return failed(code, 8, "URL", "the URL's scheme is not supported", "use an https:// (or http://) URL");
    default:
        return failed(code, kExitCurlError, "unknown", "the test ended with an unknown code",
                      "run the test again with ZEVAVORURI_LOG_LEVEL=4 and --log-file FILE, and read FILE");
    }
}

// Takes the number twice: code still carries the tag and goes into the result unchanged, status
// has it removed. The exit status is the same whatever the HTTP status; only the summary and the
// advice vary.
Diagnosis httpStatus(int code, int status)
{
    // An unknown status has an empty phrase, and the space before it is dropped too: 404 shows as
    // "HTTP 404 Not Found", 418 as just "HTTP 418".
    std::string phrase = reasonPhrase(status);
    std::string shown = "HTTP " + std::to_string(status) + (phrase.empty() ? "" : " " + phrase);
    // Stays in place for a status that no branch below picks out, such as 400 or 404.
    std::string advice = "check the URL's path";
    if (status == 401 || status == 403) {
        advice = "the service refuses this client: check the URL and whether the service needs an account";
    } else if (status == 407) {
        advice = "the proxy asks for credentials: give the user as user@host in --proxy and its password";
    } else if (status >= 500) {
        advice = "the service (or the proxy before it) has a problem of its own: try again later or ask "
                 "its operator";
    }
    Diagnosis d = failed(code, kExitHttpStatus, "HTTP status", "the service answered " + shown, advice);
    d.httpStatus = status;
    return d;
}

// Unknown falls to the default, whose advice covers both the CA file and the host name. The
// libcurl error text is not part of these summaries; libcurlError() appends it.
Diagnosis tlsVerification(int code, TlsVerification tls)
{
    switch (tls) {
    case TlsVerification::HostNameFailed:
        return failed(code, kExitCurlError, "TLS host name",
                      "the service's certificate is not made out for the host name in the URL",
                      "use the host name the certificate names, or check that the URL reaches the right "
                      "server");
    case TlsVerification::ChainFailed:
        return failed(code, kExitCurlError, "TLS certificate authority",
                      "the service's certificate is not signed by a trusted certificate authority",
                      "give the CA file that signed the service's certificate with --ca-file");
    default:
        return failed(code, kExitCurlError, "TLS certificate authority",
                      "the service's certificate could not be verified",
                      "check the CA file (--ca-file) and that the URL's host name is the one the "
                      "certificate names");
    }
}

Diagnosis libcurlError(int code, int error, TlsVerification tls)
{
    const std::string what = std::string("libcurl error ") + std::to_string(error) + ": " +
                             curl_easy_strerror(static_cast<CURLcode>(error));
    Diagnosis d;
    switch (error) {
    case CURLE_COULDNT_RESOLVE_PROXY:
        d = failed(code, kExitCurlError, "name resolution", "the proxy's host name does not resolve (" + what + ")",
                   "check the proxy's host name and the name service (DNS, /etc/hosts)");
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        d = failed(code, kExitCurlError, "name resolution", "the service's host name does not resolve (" + what + ")",
                   "check the host name in the URL and the name service (DNS, /etc/hosts)");
        break;
    case CURLE_COULDNT_CONNECT:
        d = failed(code, kExitCurlError, "TCP connect", "nothing accepted the connection (" + what + ")",
                   "check the host and port, that the service (or proxy) is running, and that no "
                   "firewall blocks the port");
        break;
    case CURLE_OPERATION_TIMEDOUT:
        d = failed(code, kExitCurlError, "time limit", "no complete answer within the time limit (" + what + ")",
                   "the peer accepts connections but does not answer: check that the service (or proxy) "
                   "is working and not overloaded");
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
        d = tlsVerification(code, tls);
        d.summary += " (" + what + ")";
        break;
    case CURLE_SSL_CACERT_BADFILE:
        d = failed(code, kExitCurlError, "TLS certificate authority", "the CA file cannot be read (" + what + ")",
                   "check the path and the content of the file given with --ca-file (without it, "
                   "quillon.pem beside the library where it exists, else the system's CA store)");
        break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
        d = failed(code, kExitCurlError, "TLS handshake", "the TLS handshake failed (" + what + ")",
                   "check that the port speaks TLS (https) and that both sides share a TLS version");
        break;
    case CURLE_GOT_NOTHING:
        d = failed(code, kExitCurlError, "HTTP", "the server closed the connection without an answer (" + what + ")",
                   "check that the port belongs to an HTTP(S) service and that the scheme matches it");
        break;
    case CURLE_PROXY:
        d = failed(code, kExitCurlError, "proxy reachability", "the proxy handshake failed (" + what + ")",
                   "check the proxy's scheme, host and port");
        break;
    default:
        d = failed(code, kExitCurlError, "transfer", "the request failed (" + what + ")",
                   "run the test again with ZEVAVORURI_LOG_LEVEL=4 and --log-file FILE, and read FILE");
        break;
    }
    d.curlError = error;
    return d;
}

}  // namespace

// Looks at the libcurl tag alone, so 131079 gives 7, while 65940 (an HTTP status) and the test's
// own code 5 both give 0.
int curlErrorOf(int code)
{
    return (code & kCurlTag) != 0 ? code & ~kCurlTag : 0;
}

Diagnosis diagnose(int code, TlsVerification tls)
{
    if (code == 0) {
        Diagnosis d;
        d.ok = true;
        d.layer = "none";
        d.summary = "ok: the request succeeded";
        return d;
    }
    // Both tag tests must come before ownCode(), which compares the whole number and would report
    // a tagged one as unknown.
    if ((code & kCurlTag) != 0) {
        return libcurlError(code, code & ~kCurlTag, tls);
    }
    if ((code & kHttpTag) != 0) {
        return httpStatus(code, code & ~kHttpTag);
    }
    return ownCode(code);
}

namespace {

TlsVerification tlsVerificationOf(Korvex::TlsCheckFailed check)
{
    switch (check) {
    case Korvex::TLS_CHECK_FAILED_CHAIN: return TlsVerification::ChainFailed;
    case Korvex::TLS_CHECK_FAILED_HOST_NAME: return TlsVerification::HostNameFailed;
    default: return TlsVerification::Unknown;
    }
}

}  // namespace

Diagnosis diagnoseTransfer(const Korvex::TransferFailureFacts& facts, bool proxyUserGiven)
{
    Diagnosis none;
    none.ok = true;
    none.layer = "none";
    switch (facts.kind) {
    case Korvex::FAILURE_PROXY:
        // A tunnel the proxy refused: 407, or 401 from proxies that answer
        // a CONNECT as a web server would, means its credentials: those
        // given (the test's 4), or none where it wants some (its 3).
        if (facts.proxyStatus == 401 || facts.proxyStatus == 407) return diagnose(proxyUserGiven ? 4 : 3);
        if (facts.curlCode != 0) return diagnose(kCurlTag | facts.curlCode);
        return diagnose(1);
    case Korvex::FAILURE_HTTP_STATUS:
        if (facts.httpStatus > 0) return diagnose(kHttpTag | static_cast<int>(facts.httpStatus));
        return none;
    case Korvex::FAILURE_TLS:
        if (facts.curlCode != 0) return diagnose(kCurlTag | facts.curlCode, tlsVerificationOf(facts.tlsCheck));
        return none;
    case Korvex::FAILURE_TIMEOUT:
    case Korvex::FAILURE_RESOLVE:
    case Korvex::FAILURE_CONNECT:
        if (facts.curlCode != 0) return diagnose(kCurlTag | facts.curlCode);
        return none;
    default:
        return none;
    }
}

// A status added here changes the summary httpStatus() writes, but not its advice, which is chosen
// by number.
std::string reasonPhrase(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
    }
}

}  // namespace zvcli
