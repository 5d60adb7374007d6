#pragma once

#include <string>

#include "acquireFacts.hpp"

namespace orvl {
class ORVException;
}

namespace Korvex {

// The code of a client-library failure. The run's rules know the library's
// update-not-found text; a worker's do not.
int orvRunFailureCode(const orvl::ORVException& error);
int orvDownloadFailureCode(const orvl::ORVException& error);
// The kind and codes of a client-library failure, from the facts it carries.
TransferFailureFacts orvFailureFacts(const orvl::ORVException& error);
// Whether a download failure names a transfer error or time-out, for which a
// by-target run hands the package to another slot.
bool isOrvTransferFailure(const std::string& text);

}  // namespace Korvex
