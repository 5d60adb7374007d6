#pragma once

#include "resultCodes.hpp"

namespace Korvex {

// Folds a package error code into the one kept for a fix ID: the first
// failure is kept, a second, different failure turns it into ERR_MULTIPLE.
inline int mergeErrorCode(int kept, int code)
{
    if (kept == ERR_SUCCESS) {
        return code;
    }
    if (code != ERR_SUCCESS && code != kept) {
        return ERR_MULTIPLE;
    }
    return kept;
}

// The acquisition run's translation of the order's package code into a run
// result: 0 and 12 go on (RUN_SUCCESS here), 13 is a certificate problem,
// everything else a failed query.
inline int orderCodeToRunResult(int orderCode)
{
    if (orderCode == ERR_SUCCESS || orderCode == ERR_NO_PACKAGE_FOR_SOME_FIXIDS) {
        return RUN_SUCCESS;
    }
    return orderCode == ERR_SSL_CA_CERTIFICATES ? RUN_CERTIFICATE_ERROR : RUN_QUERY_FAILED;
}

}  // namespace Korvex
