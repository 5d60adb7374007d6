#include "codeMapping.hpp"

#include <curl/curl.h>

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
        return {ERR_UNKNOWN_CONNECTION, nullptr};
    }
}

TransferFailure downloadTransferFailure(int curlCode)
{
    if (curlCode == CURLE_OPERATION_TIMEDOUT) {
        return {ERR_TIMEOUT, "Libcurl error: timeout."};
    }
    if (curlCode == CURLE_RECV_ERROR) {
        return {ERR_DOWNLOAD_FILE, "Libcurl error: Receive file error."};
    }
    return postTransferFailure(curlCode);
}

int mergeErrorCode(int kept, int code)
{
    if (kept == ERR_SUCCESS) {
        return code;
    }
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

}  // namespace Korvex
