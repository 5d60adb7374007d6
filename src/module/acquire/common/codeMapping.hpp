#pragma once

// Every translation between code families in one place: a failed libcurl
// transfer into a package error code, package codes into the code a fix ID
// keeps, the ordering's package code into a run result code, and a failure
// of the orv client library into a run result code.

#include "acquireFacts.hpp"
#include "resultCodes.hpp"

namespace Korvex {

// A failed transfer as a package error code, and the log line of its own;
// text is null for codes without one (the code is then 5).
struct TransferFailure {
    int code;
    const char* text;
};
// The service post's table, for a libcurl code other than 0.
TransferFailure postTransferFailure(int curlCode);
// The package download's: the post's table, and time-outs (28) as 14,
// receive errors (56) as 15, which the workers retry.
TransferFailure downloadTransferFailure(int curlCode);

// The kind of a failed libcurl transfer (curlCode not 0) from its codes:
// the proxy's refusal of the tunnel before anything else, since libcurl
// tells it as a receive error.
TransferFailureFacts transferFailureFacts(int curlCode, long httpStatus, long proxyStatus);

// The check a failed peer verification failed, as the facts say it.
TlsCheckFailed tlsCheckFailed(int failedPeerCheck);

// Folds a package error code into the one kept for a fix ID: the first
// failure is kept, a second, different failure turns it into ERR_MULTIPLE.
int mergeErrorCode(int kept, int code);

// The acquisition run's translation of the order's package code into a run
// result: 0 and 12 go on (RUN_SUCCESS here), 13 is a certificate problem,
// everything else a failed query.
int orderCodeToRunResult(int orderCode);

// What a failure of the orv client library said, as far as its run result
// depends on it; a later field wins over an earlier one.
struct ClientFailure {
    bool createDirFailed = false;  // the library could not create a directory
    bool updateNotFound = false;   // the library found no update
    bool queryFailed = false;      // a connectivity or web-service error
    bool fileError = false;        // the library's download-file error
    bool certificateFailed = false;  // the query's server certificate was not accepted
};
// The run's rules know the update-not-found text; a worker's do not.
int clientFailureToRunResult(const ClientFailure& failure, bool runRules);

}  // namespace Korvex
