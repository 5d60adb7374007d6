#pragma once

#include <string>

#include "zevavoruriExport.hpp"

namespace Korvex {

// Package error codes: what went wrong querying the service or fetching one
// file. getErrMsginXml turns them into text.
enum PackageErrorCode : int {
    ERR_MULTIPLE = -1,
    ERR_SUCCESS = 0,
    ERR_UNSUPPORTED_PROTOCOL = 1,
    ERR_CONNECT = 2,
    ERR_HTTP_RETURN = 3,
    ERR_READ_LOCAL_FILE = 4,
    ERR_UNKNOWN_CONNECTION = 5,
    ERR_INIT_CURL = 6,
    ERR_GENERATE_FILE = 7,
    ERR_WRITE_JSON = 8,
    ERR_READ_JSON = 9,
    ERR_QUERY_RESULT_CODE = 11,
    ERR_NO_PACKAGE_FOR_SOME_FIXIDS = 12,
    ERR_SSL_CA_CERTIFICATES = 13,
    ERR_TIMEOUT = 14,
    ERR_DOWNLOAD_FILE = 15,
    // Two fix IDs of one acquisition name the same file with different
    // expected hashes: the later one fails and the earlier one's file stays.
    ERR_FILE_NAME_CONFLICT = 16,
    ERR_CHECKSUM_MISMATCH = 999,
};

// Run result codes: how one StartDownload ended.
enum RunResultCode : int {
    RUN_SUCCESS = 0,
    RUN_FILE_ERROR = 1,
    RUN_CREATE_DIR_FAILED = 2,
    RUN_NO_APPLICABLE_UPDATES = 3,
    RUN_FIXID_NOT_FOUND = 4,
    RUN_DOWNLOAD_FAILED = 5,
    RUN_NOTHING_TO_ACQUIRE = 8,
    RUN_QUERY_FAILED = 9,
    RUN_SUCCESS_SOME_FIXIDS_MISSING = 10,
    RUN_CERTIFICATE_ERROR = 11,
    // AcquireManager::CancelDownload stopped the acquisition.
    RUN_CANCELLED = 12,
};

// The fixed English text of a package error code ("Unknown error" for a code
// without one).
ZEVAVORURI_API std::string getErrMsginXml(int errCode);

}  // namespace Korvex
