#include "transferFailure.hpp"

#include "certificateText.hpp"
#include "curlText.hpp"

namespace zvfile {

ErrorDetail::ErrorDetail(CURL* curl) : handle(curl)
{
    // Cleared first, so text() is an empty string when libcurl writes no detail.
    buffer[0] = '\0';
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, buffer);
}

ErrorDetail::~ErrorDetail()
{
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
}

long lastHttpStatus(CURL* curl)
{
    long status = 0;
    return curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK ? status : 0;
}

long lastProxyStatus(CURL* curl)
{
    long status = 0;
    return curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &status) == CURLE_OK ? status : 0;
}

bool isTlsFailure(CURLcode rc)
{
    switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return true;
    default:
        return false;
    }
}

std::string transferFailureText(CURL* curl, CURLcode rc, const ErrorDetail& detail, const std::string& requested,
                                UrlInText named)
{
    char* effective = nullptr;
    std::string url = requested;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
        url = effective;
    }
    url = maskUrl(url);
    const bool nameUrl = named == UrlInText::Always || url != maskUrl(requested);
    const long status = lastHttpStatus(curl);
    if (rc == CURLE_HTTP_RETURNED_ERROR && status != 0) {
        return "HTTP " + std::to_string(status) + (nameUrl ? " from " + url : std::string());
    }
    const std::string at = nameUrl ? " at " + url : std::string();
    const std::string more = maskUrl(detail.text());
    if (zvtls::isCertificateFailure(rc)) {
        return zvtls::certificateFailureText(rc, more) + at;
    }
    std::string text = isTlsFailure(rc) ? "TLS: " : std::string();
    text += curl_easy_strerror(rc);
    if (!more.empty()) {
        text += " (" + more + ")";
    }
    return text + at;
}

}  // namespace zvfile
