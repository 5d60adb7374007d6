#pragma once

// The HTTP headers a download goes on from or waits for: the validator of
// an answer (for If-Range), its Content-Range, and Retry-After. Collected by
// a header callback, one answer at a time (a redirect starts a new one).

#include <curl/curl.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace zvfile {

struct ResponseHeaders {
    long status = 0;
    std::string etag;
    std::string lastModified;
    std::string contentRange;
    std::string retryAfter;

    // The value to send in If-Range: a strong ETag, else Last-Modified;
    // empty when the answer names neither (a weak ETag cannot serve).
    std::string validator() const;
};

// Installs the collector on the handle for one transfer.
void collectResponseHeaders(CURL* curl, ResponseHeaders* into);

struct ContentRange {
    std::int64_t first = -1;
    std::int64_t last = -1;
    std::int64_t total = -1;  // -1: "*", not told
};

// "bytes first-last/total"; false for anything else (also an unsatisfied
// "bytes */total" and a range whose end lies before its start or past its
// total).
bool parseContentRange(const std::string& value, ContentRange& range);

// Seconds to wait from a Retry-After value: delay-seconds or an HTTP date
// (against now); -1 when it is neither. A date in the past gives 0.
long retryAfterSeconds(const std::string& value, std::time_t now);

}  // namespace zvfile
