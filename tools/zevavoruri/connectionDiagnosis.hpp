// What a code of the connectivity test means for the person who ran it:
// which layer failed, what to check, and the tool's exit status for it.
#pragma once

#include <zevavoruri/acquireFacts.hpp>

#include <string>

namespace zvcli {

constexpr int kExitHttpStatus = 20;   // the service answered with an error status
constexpr int kExitCurlError = 21;    // another libcurl error

// Refines a TLS verification failure, which libcurl reports with one code
// for an untrusted chain and for a wrong host name.
enum class TlsVerification { Unknown, ChainFailed, HostNameFailed };

struct Diagnosis {
    int code = 0;
    bool ok = false;
    std::string layer;    // "none" when ok
    std::string summary;  // one line: what happened
    std::string advice;   // what to check; empty when ok
    int exitStatus = 0;
    int httpStatus = 0;   // for an HTTP status code
    int curlError = 0;    // for a libcurl code
};

Diagnosis diagnose(int code, TlsVerification tls = TlsVerification::Unknown);

// The same diagnosis for a failed transfer of a run (the query or a file),
// from the library's typed facts, as test-connection gives it for the same
// flags: proxyUserGiven, whether --proxy named a user. ok (and no advice)
// for a failure that is not one of the connection: checksum, size, store,
// name conflict, answer.
Diagnosis diagnoseTransfer(const Korvex::TransferFailureFacts& facts, bool proxyUserGiven);

// Standard reason phrase of an HTTP status; empty when unknown.
std::string reasonPhrase(int status);

// The libcurl error tagged in a code of the test, or 0.
int curlErrorOf(int code);

}  // namespace zvcli
