#pragma once

// The facts of a run beyond the callback's message texts, for a caller that
// shows or records them: the query's endpoint and answer, every file of a
// run with what the service declared, and every file's outcome with the
// reason it failed. A caller installs an AcquireFactsIfc with
// AcquireManager::SetFactsCallback; it is entered as the callback is (never
// from two threads at once, and while the run holds its locks: it must
// return quickly and must not call a setter of the manager). No fact holds a
// secret: URLs are shown without user information and with tokens masked.

#include <cstdint>
#include <string>
#include <vector>

#include "acquireTypes.hpp"
#include "zevavoruriExport.hpp"

namespace Korvex {

// What kind of failure a query or a file met, from a fixed list, so that a
// caller can tell them apart without reading the words of the reason. New
// kinds are only ever added at the end.
enum FailureKind : int {
    FAILURE_NONE = 0,           // no failure
    FAILURE_TLS = 1,            // TLS handshake or certificate verification (the service's or the proxy's)
    FAILURE_HTTP_STATUS = 2,    // the server answered with an error status (httpStatus)
    FAILURE_TIMEOUT = 3,        // no complete answer within the time limits
    FAILURE_CUT = 4,            // the connection ended before the answer was complete
    FAILURE_CHECKSUM = 5,       // the bytes have another SHA-1 than declared
    FAILURE_SIZE = 6,           // more or fewer bytes than declared
    FAILURE_NAME_CONFLICT = 7,  // another fix ID of the acquisition stores the name with another hash
    FAILURE_STORE = 8,          // the file could not be written into the download directory
    FAILURE_REFUSED_SOURCE = 9, // the location or its scheme is refused, or the file name names no file
    FAILURE_RESOLVE = 10,       // a host name (the service's or the proxy's) does not resolve
    FAILURE_CONNECT = 11,       // nothing accepted the connection
    FAILURE_PROXY = 12,         // the proxy refused the tunnel (proxyStatus) or its handshake failed
    FAILURE_ANSWER = 13,        // the service's answer could not be read
    FAILURE_OTHER = 14,         // anything else (curlCode tells more where there is one)
    FAILURE_CANCELLED = 15,     // the caller cancelled the acquisition (CancelDownload)
};

// A fixed lower-case name of a kind for reports and logs: "tls",
// "http-status", "timeout", "cut", "checksum", "size", "name-conflict",
// "store", "refused-source", "resolve", "connect", "proxy", "answer",
// "other", "cancelled"; "none" for FAILURE_NONE and for values outside the list.
ZEVAVORURI_API const char* FailureKindName(FailureKind kind);

// Which check of the peer's certificate failed (FAILURE_TLS, libcurl 60).
enum TlsCheckFailed {
    TLS_CHECK_FAILED_UNKNOWN = 0,
    TLS_CHECK_FAILED_CHAIN = 1,      // no trusted certificate authority signed it (or it expired ...)
    TLS_CHECK_FAILED_HOST_NAME = 2,  // the chain holds, but it is made out for another host name
};

// The facts of a failed transfer beside its words.
struct TransferFailureFacts {
    FailureKind kind = FAILURE_NONE;
    int curlCode = 0;       // libcurl's code of the transfer (CURLcode); 0: none or not a libcurl transfer
    long httpStatus = 0;    // the server's last HTTP status; 0: none
    long proxyStatus = 0;   // the proxy's answer to the tunnel request (CONNECT); 0: none
    int systemError = 0;    // the system's error number (errno) of a file that could not be stored; 0: none
    TlsCheckFailed tlsCheck = TLS_CHECK_FAILED_UNKNOWN;  // for libcurl 60 of the query: which check failed
};

// One query of the service: the Quillon post, or the orv client's order.
struct QueryFacts {
    std::string endpoint;        // where the query went (masked)
    int result = 0;              // package error code (Quillon) or run result code (orv); 0: answered
    std::string reason;          // why it failed, in words; empty when it did not
    std::string serviceMessage;  // the service's own message, when it sent one
    TransferFailureFacts failure;  // the kind and codes of a failure; kind FAILURE_NONE when answered
    std::vector<std::string> fixIdsNotFound;  // fix IDs the service had no package for
    // The documents of the exchange, only for a facts callback whose
    // wantsDocuments() says so (they may be large), with the user information
    // of every URL and every download token masked. request: the posted query
    // (Quillon; empty for orv, whose order is no document). answer: the
    // service's answer (Quillon) or the whole catalog (orv) as it arrived;
    // empty when none arrived.
    std::string request;
    std::string answer;
};

// One file of a run, as the service declared it, before any transfer.
struct FileFacts {
    std::string fixId;
    std::string fileName;
    std::string url;            // where it comes from (masked); empty when unknown
    std::string expectedSha1;   // 40 lower-case hex digits; empty when the service gave none
    std::int64_t declaredBytes = 0;  // 0: not declared
    std::string fileType;       // the service's file type, where it has one
};

enum FileOutcomeStatus : int {
    FILE_OUTCOME_FETCHED = 0,     // fetched, verified where its type asks for it, moved into place
    FILE_OUTCOME_PRESENT = 1,     // already in the directory with the expected SHA-1
    FILE_OUTCOME_WOULD_FETCH = 2, // report mode: it would be fetched
    FILE_OUTCOME_FAILED = 3,      // it did not arrive, or arrived wrong
    FILE_OUTCOME_CONFLICT = 4,    // another fix ID of the acquisition stores the name with another hash
};

// How one file of a run ended.
struct FileOutcome {
    std::string fixId;
    std::string fileName;
    FileOutcomeStatus status = FILE_OUTCOME_FAILED;
    int errorCode = 0;          // package error code of a failure (Quillon), 0 otherwise
    std::string reason;         // why it failed, with the facts: status and URL, hashes, sizes, TLS
    long httpStatus = 0;        // the last HTTP status of its transfer; 0 when none
    std::string url;            // where it came from (masked)
    std::string expectedSha1;
    std::string actualSha1;     // of the bytes written, where known
    std::int64_t declaredBytes = 0;
    std::int64_t bytesWritten = 0;  // of the file now in place (fetched), else 0
    TransferFailureFacts failure;   // of a failed or conflicting file; kind FAILURE_NONE otherwise
    std::int64_t transferMilliseconds = 0;  // how long its transfer took (fetched or failed in transfer)
    std::int64_t keptBytes = 0;     // of a failed file, kept for the next acquisition to go on from
    // Of a failed file: the bytes that had arrived when it failed (those an
    // earlier acquisition kept included); 0 when no transfer of it began.
    std::int64_t arrivedBytes = 0;
};

// An operating system as a service names it (AcquireManager::OperatingSystemNames).
struct OperatingSystemName {
    std::string name;
    OSTypeEnum os;
    ArchTypeEnum arch;
};

class ZEVAVORURI_API AcquireFactsIfc {
public:
    virtual ~AcquireFactsIfc();
    // Once per query, when its answer (or failure) is known.
    virtual void onQuery(const QueryFacts& facts) = 0;
    // Whether onQuery should carry QueryFacts::request and answer; asked
    // once per query. No by default: a caller that only shows progress
    // need not hold a copy of every answer.
    virtual bool wantsDocuments() const;
    // Once per run, with every file of its filtered and ordered list, before
    // the first file is handled; in report mode too. The list is made for
    // the caller and handed over: it may keep it without a copy.
    virtual void onRunFiles(std::vector<FileFacts> files) = 0;
    // Once per file handled by a worker.
    virtual void onFileOutcome(const FileOutcome& outcome) = 0;
};

}  // namespace Korvex
