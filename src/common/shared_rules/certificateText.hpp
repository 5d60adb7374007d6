#pragma once

// A TLS peer whose certificate could not be verified is told the same way by
// every transfer (the Quillon query and files, the orv catalog and files,
// remote operations): as a certificate problem, in words, with libcurl's
// detail (which names the reason: an unknown issuer, an expired or
// self-signed certificate). A failed handshake that is no certificate
// problem (a peer that does not speak TLS) is not told as one.

#include <curl/curl.h>

#include <memory>
#include <string>

namespace zvtls {

inline bool isCertificateFailure(CURLcode rc)
{
    switch (rc) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
        return true;
    default:
        return false;
    }
}

// "certificate problem: the server's certificate is not trusted (detail)";
// detail: libcurl's error buffer, may be empty.
inline std::string certificateFailureText(CURLcode rc, const std::string& detail)
{
    std::string what;
    switch (rc) {
    case CURLE_SSL_CACERT_BADFILE:
        what = "the CA file cannot be read";
        break;
    case CURLE_SSL_CRL_BADFILE:
        what = "the certificate revocation list cannot be read";
        break;
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        what = "the server's public key is not the pinned one";
        break;
    case CURLE_SSL_INVALIDCERTSTATUS:
        what = "the server's certificate status is invalid";
        break;
    default:
        what = "the server's certificate is not trusted";
        break;
    }
    return "certificate problem: " + what + (detail.empty() ? std::string() : " (" + detail + ")");
}

// Which check of a failed peer verification (libcurl 60) failed, told by a
// handshake of a copy of the failed handle without the host-name check. It
// stops after the handshake, so nothing of the request reaches the
// unverified peer; it costs one connection, and only after such a failure.
enum class FailedPeerCheck { Unknown, Chain, HostName };

inline FailedPeerCheck failedPeerCheck(CURL* failed)
{
    std::unique_ptr<CURL, void (*)(CURL*)> copy(curl_easy_duphandle(failed), curl_easy_cleanup);
    if (!copy) return FailedPeerCheck::Unknown;
    curl_easy_setopt(copy.get(), CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(copy.get(), CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(copy.get(), CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    switch (curl_easy_perform(copy.get())) {
    case CURLE_OK: return FailedPeerCheck::HostName;
    case CURLE_PEER_FAILED_VERIFICATION: return FailedPeerCheck::Chain;
    default: return FailedPeerCheck::Unknown;
    }
}

}  // namespace zvtls
