// What happened to a file, a fix ID or a query, in words an operator
// reads, from the library's typed facts (failure kind, HTTP status, the
// system's error number, the package error code) and never from the
// library's fixed result texts ("HTTP return error", "Generate file
// error"), which stay the library's.
#pragma once

#include "runModel.hpp"

#include <string>

namespace zvcli {

// "HTTP 404 Not Found"; "HTTP 599" for a status without a standard phrase.
std::string httpStatusText(long status);

// A failure kind and its codes in a few words: "the server answered HTTP
// 404 Not Found", "TLS or certificate failure", ...; empty for none.
// directory: where a file that could not be stored was to be written.
std::string failureWords(const Korvex::TransferFailureFacts& facts, int packageErrorCode = 0,
                         const std::string& directory = std::string());

// The words of a failed file.
std::string fileFailureWords(const FileFailure& failure);

// Why a fix ID failed, from its failed files: their words when they agree,
// "files failed for several reasons" when they do not; empty when no
// failed file tells.
std::string fixIdFailureWords(const FixIdRecord& fix);

}  // namespace zvcli
