/*
 * Turns the typed facts of a failed transfer into a short phrase. failureWords chooses by failure
 * kind first, then by package error code, and gives empty text when neither tells anything.
 * fileFailureWords prepares one file's record for it, and fixIdFailureWords reduces the phrases of
 * a fix ID's failed files to a single reason. Because phrases are compared as text there, a change
 * of wording in one branch can make equal causes look different.
 */
#include "failureWords.hpp"

#include <zevavoruri/resultCodes.hpp>

#include <cstring>

namespace zvcli {
namespace {

struct StatusPhrase {
    long status;
    const char* phrase;
};

// The phrases of RFC 9110 (and 429 of RFC 6585) for the statuses a file
// server or a proxy answers with.
const StatusPhrase kPhrases[] = {
    {400, "Bad Request"},          {401, "Unauthorized"},
    {402, "Payment Required"},     {403, "Forbidden"},
    {404, "Not Found"},            {405, "Method Not Allowed"},
    {406, "Not Acceptable"},       {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},      {409, "Conflict"},
    {410, "Gone"},                 {411, "Length Required"},
    {412, "Precondition Failed"},  {413, "Content Too Large"},
    {414, "URI Too Long"},         {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
    {421, "Misdirected Request"},  {422, "Unprocessable Content"},
    {426, "Upgrade Required"},     {428, "Precondition Required"},
    {429, "Too Many Requests"},    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"},
    {502, "Bad Gateway"},          {503, "Service Unavailable"},
    {504, "Gateway Timeout"},      {505, "HTTP Version Not Supported"},
    {507, "Insufficient Storage"}, {511, "Network Authentication Required"},
};

// systemError is an errno value, and 0 adds nothing to the text. ENOSPC with directory "/srv/x"
// gives "cannot write the file in /srv/x: No space left on device".
std::string storeWords(const Korvex::TransferFailureFacts& facts, const std::string& directory)
{
    std::string text = directory.empty() ? "cannot write the file" : "cannot write the file in " + directory;
    if (facts.systemError != 0) text += std::string(": ") + std::strerror(facts.systemError);
    return text;
}

}  // namespace

std::string httpStatusText(long status)
{
    for (const StatusPhrase& p : kPhrases)
        if (p.status == status) return "HTTP " + std::to_string(status) + " " + p.phrase;
    return "HTTP " + std::to_string(status);
}

std::string failureWords(const Korvex::TransferFailureFacts& facts, int packageErrorCode,
                         const std::string& directory)
{
    switch (facts.kind) {
    case Korvex::FAILURE_TLS: return "TLS or certificate failure";
    case Korvex::FAILURE_HTTP_STATUS:
        // A status of 0 or less counts as not known, so the text never shows "HTTP 0".
        return facts.httpStatus > 0 ? "the server answered " + httpStatusText(facts.httpStatus)
                                    : "the server answered with an error status";
    case Korvex::FAILURE_TIMEOUT: return "timed out";
    case Korvex::FAILURE_CUT: return "connection cut";
    case Korvex::FAILURE_CHECKSUM: return "Checksum mismatch";
    case Korvex::FAILURE_SIZE: return "not the declared size";
    case Korvex::FAILURE_NAME_CONFLICT: return "File name conflict";
    case Korvex::FAILURE_STORE: return storeWords(facts, directory);
    case Korvex::FAILURE_REFUSED_SOURCE: return "source refused";
    case Korvex::FAILURE_RESOLVE: return "host name does not resolve";
    case Korvex::FAILURE_CONNECT: return "connection refused";
    case Korvex::FAILURE_PROXY: return "refused by the proxy";
    case Korvex::FAILURE_ANSWER: return "unreadable answer";
    case Korvex::FAILURE_CANCELLED: return "stopped before it arrived";
    default: break;
    }
    // A back end that tells the code but no kind: the code's own meaning.
    if (packageErrorCode == Korvex::ERR_GENERATE_FILE) return storeWords(facts, directory);
    // Uses the same words as FAILURE_HTTP_STATUS, so a 404 told only by its code matches a 404
    // told by its kind when fixIdFailureWords compares them.
    if (packageErrorCode == Korvex::ERR_HTTP_RETURN)
        return facts.httpStatus > 0 ? "the server answered " + httpStatusText(facts.httpStatus)
                                    : "the server answered with an error status";
    return std::string();
}

std::string fileFailureWords(const FileFailure& failure)
{
    // A conflict outranks whatever the facts say, and reads the same as FAILURE_NAME_CONFLICT.
    if (failure.conflict) return "File name conflict";
    Korvex::TransferFailureFacts facts = failure.facts;
    // The status in the facts wins, and the record's own only fills a gap: 0 in the facts and 503
    // in the record gives "HTTP 503 Service Unavailable" for an HTTP failure. The change is made
    // on a copy, so the record stays as it was.
    if (facts.httpStatus == 0) facts.httpStatus = failure.httpStatus;
    return failureWords(facts, failure.errorCode, failure.directory);
}

std::string fixIdFailureWords(const FixIdRecord& fix)
{
    std::string why;
    for (const auto& f : fix.files) {
        if (f.outcome != FileOutcome::Failed || !f.failure) continue;
        const std::string words = fileFailureWords(*f.failure);
        // A failed file without words neither sets nor contradicts the reason: "timed out", empty,
        // "timed out" still yields "timed out".
        if (words.empty()) continue;
        // The first words found are the reference, and one differing file settles the answer.
        // Statuses are part of the words, so a 403 and a 404 count as different reasons.
        if (why.empty()) why = words;
        else if (why != words) return "files failed for several reasons";
    }
    return why;
}

}  // namespace zvcli
