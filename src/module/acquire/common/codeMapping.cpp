#include "codeMapping.hpp"

#include <curl/curl.h>

#include "certificateText.hpp"

#include "transferFailure.hpp"

namespace Korvex {

TransferFailure postTransferFailure(int curlCode)
{
    switch (curlCode) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return {ERR_UNSUPPORTED_PROTOCOL, "Libcurl error: Unsupported protocol."};
    case CURLE_COULDNT_CONNECT:
        return {ERR_CONNECT, "Libcurl error: Can't connect to remote server or proxy."};
    case CURLE_HTTP_RETURNED_ERROR:
        return {ERR_HTTP_RETURN, "Libcurl error: Http returns errors."};
    case CURLE_READ_ERROR:
        return {ERR_READ_LOCAL_FILE, "Libcurl error: Read local file error."};
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return {ERR_SSL_CA_CERTIFICATES,
                "Libcurl error: Can't connect to the remote server due to the SSL CA certificates error."};
    default:
        // The text is null here, so a caller must test it before logging it.
        return {ERR_UNKNOWN_CONNECTION, nullptr};
    }
}

TransferFailure downloadTransferFailure(int curlCode)
{
    // Time-outs and receive errors must be caught before the shared table, whose default would
    // turn them into ERR_UNKNOWN_CONNECTION.
    if (curlCode == CURLE_OPERATION_TIMEDOUT) {
        return {ERR_TIMEOUT, "Libcurl error: timeout."};
    }
    if (curlCode == CURLE_RECV_ERROR) {
        return {ERR_DOWNLOAD_FILE, "Libcurl error: Receive file error."};
    }
    return postTransferFailure(curlCode);
}

const char* FailureKindName(FailureKind kind)
{
    switch (kind) {
    case FAILURE_TLS: return "tls";
    case FAILURE_HTTP_STATUS: return "http-status";
    case FAILURE_TIMEOUT: return "timeout";
    case FAILURE_CUT: return "cut";
    case FAILURE_CHECKSUM: return "checksum";
    case FAILURE_SIZE: return "size";
    case FAILURE_NAME_CONFLICT: return "name-conflict";
    case FAILURE_STORE: return "store";
    case FAILURE_REFUSED_SOURCE: return "refused-source";
    case FAILURE_RESOLVE: return "resolve";
    case FAILURE_CONNECT: return "connect";
    case FAILURE_PROXY: return "proxy";
    case FAILURE_ANSWER: return "answer";
    case FAILURE_OTHER: return "other";
    case FAILURE_CANCELLED: return "cancelled";
    default: return "none";
    }
}

namespace {

FailureKind kindOfCurlCode(int curlCode)
{
    if (zvfile::isTlsFailure(static_cast<CURLcode>(curlCode))) {
        return FAILURE_TLS;
    }
    switch (curlCode) {
    case CURLE_OK:
        return FAILURE_NONE;
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return FAILURE_TLS;
    case CURLE_HTTP_RETURNED_ERROR:
        return FAILURE_HTTP_STATUS;
    case CURLE_OPERATION_TIMEDOUT:
        return FAILURE_TIMEOUT;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return FAILURE_CUT;
    case CURLE_FILESIZE_EXCEEDED:
        return FAILURE_SIZE;
    case CURLE_WRITE_ERROR:
        return FAILURE_STORE;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_TOO_MANY_REDIRECTS:
        return FAILURE_REFUSED_SOURCE;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return FAILURE_RESOLVE;
    case CURLE_COULDNT_CONNECT:
        return FAILURE_CONNECT;
#if LIBCURL_VERSION_NUM >= 0x074900
    case CURLE_PROXY:
        return FAILURE_PROXY;
#endif
    default:
        return FAILURE_OTHER;
    }
}

}  // namespace

TransferFailureFacts transferFailureFacts(int curlCode, long httpStatus, long proxyStatus)
{
    TransferFailureFacts facts;
    facts.curlCode = curlCode;
    facts.httpStatus = httpStatus;
    facts.proxyStatus = proxyStatus;
    if (proxyStatus >= 300 && curlCode != CURLE_OK) {
        facts.kind = FAILURE_PROXY;
    } else if (curlCode == CURLE_OK && httpStatus >= 400) {
        facts.kind = FAILURE_HTTP_STATUS;
    } else {
        facts.kind = kindOfCurlCode(curlCode);
    }
    return facts;
}

int mergeErrorCode(int kept, int code)
{
    if (kept == ERR_SUCCESS) {
        return code;
    }
    // ERR_SUCCESS, ERR_TIMEOUT, ERR_TIMEOUT, ERR_CONNECT fold to ERR_MULTIPLE at the last step; a
    // success after that leaves it standing.
    if (code != ERR_SUCCESS && code != kept) {
        return ERR_MULTIPLE;
    }
    return kept;
}

int orderCodeToRunResult(int orderCode)
{
    if (orderCode == ERR_SUCCESS || orderCode == ERR_NO_PACKAGE_FOR_SOME_FIXIDS) {
        return RUN_SUCCESS;
    }
    return orderCode == ERR_SSL_CA_CERTIFICATES ? RUN_CERTIFICATE_ERROR : RUN_QUERY_FAILED;
}

int clientFailureToRunResult(const ClientFailure& failure, bool runRules)
{
    int code = RUN_DOWNLOAD_FAILED;
    if (failure.createDirFailed) {
        code = RUN_CREATE_DIR_FAILED;
    }
    if (runRules && failure.updateNotFound) {
        code = RUN_NO_APPLICABLE_UPDATES;
    }
    if (failure.queryFailed) {
        code = RUN_QUERY_FAILED;
    }
    // As a Quillon query that fails its certificate check.
    if (failure.certificateFailed) {
        code = RUN_CERTIFICATE_ERROR;
    }
    if (failure.fileError) {
        code = RUN_FILE_ERROR;
    }
    return code;
}

TlsCheckFailed tlsCheckFailed(int failedPeerCheck)
{
    switch (static_cast<zvtls::FailedPeerCheck>(failedPeerCheck)) {
    case zvtls::FailedPeerCheck::Chain: return TLS_CHECK_FAILED_CHAIN;
    case zvtls::FailedPeerCheck::HostName: return TLS_CHECK_FAILED_HOST_NAME;
    default: return TLS_CHECK_FAILED_UNKNOWN;
    }
}

}  // namespace Korvex
