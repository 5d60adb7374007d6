#pragma once

// The HTTP headers a download goes on from or waits for: the validator of
// an answer (for If-Range), its Content-Range, and Retry-After. Collected by
// a header callback, one answer at a time (a redirect starts a new one).
// Header-only: the library's Quillon transfers and the orv client library
// judge a resumed answer by the same rule.

#include <curl/curl.h>
#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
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
    std::string validator() const
    {
        if (!etag.empty() && etag.compare(0, 2, "W/") != 0) {
            return etag;
        }
        return lastModified;
    }
};

struct ContentRange {
    std::int64_t first = -1;
    std::int64_t last = -1;
    std::int64_t total = -1;  // -1: "*", not told
};

namespace resume_detail {

// Header values longer than this are not any of ours: dropped, so that a
// hostile server cannot grow them.
constexpr std::size_t kMaxHeaderValue = 512;

inline std::string trimmed(const char* data, std::size_t size)
{
    std::size_t begin = 0;
    while (begin < size && (data[begin] == ' ' || data[begin] == '\t')) {
        ++begin;
    }
    while (size > begin && std::isspace(static_cast<unsigned char>(data[size - 1]))) {
        --size;
    }
    return std::string(data + begin, size - begin);
}

inline bool startsWithNoCase(const char* data, std::size_t size, const char* prefix)
{
    const std::size_t length = std::strlen(prefix);
    return size >= length && ::strncasecmp(data, prefix, length) == 0;
}

inline size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    ResponseHeaders* headers = static_cast<ResponseHeaders*>(user);
    const std::size_t bytes = size * count;
    if (startsWithNoCase(data, bytes, "HTTP/")) {
        // A new answer (after a redirect or a 100): nothing of the last stays.
        *headers = ResponseHeaders();
        const char* space = static_cast<const char*>(std::memchr(data, ' ', bytes));
        if (space != nullptr) {
            headers->status = std::strtol(space + 1, nullptr, 10);
        }
        return bytes;
    }
    const char* colon = static_cast<const char*>(std::memchr(data, ':', bytes));
    if (colon == nullptr) {
        return bytes;
    }
    const std::size_t nameLength = static_cast<std::size_t>(colon - data);
    const std::string value = trimmed(colon + 1, bytes - nameLength - 1);
    // Nothing longer than ours, nor a control character that could end a
    // header line when the value is sent back (If-Range).
    if (value.size() > kMaxHeaderValue) {
        return bytes;
    }
    for (char c : value) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return bytes;
        }
    }
    const std::string name(data, nameLength);
    if (::strcasecmp(name.c_str(), "ETag") == 0) {
        headers->etag = value;
    } else if (::strcasecmp(name.c_str(), "Last-Modified") == 0) {
        headers->lastModified = value;
    } else if (::strcasecmp(name.c_str(), "Content-Range") == 0) {
        headers->contentRange = value;
    } else if (::strcasecmp(name.c_str(), "Retry-After") == 0) {
        headers->retryAfter = value;
    }
    return bytes;
}

// Digits only, into value; false on anything else or an overflow.
inline bool parseCount(const std::string& text, std::int64_t& value)
{
    if (text.empty() || text.size() > 18) {
        return false;
    }
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return true;
}

}  // namespace resume_detail

// Installs the collector on the handle for one transfer.
inline void collectResponseHeaders(CURL* curl, ResponseHeaders* into)
{
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &resume_detail::onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, static_cast<void*>(into));
}

// "bytes first-last/total"; false for anything else (also an unsatisfied
// "bytes */total" and a range whose end lies before its start or past its
// total).
inline bool parseContentRange(const std::string& value, ContentRange& range)
{
    using resume_detail::parseCount;
    if (value.compare(0, 6, "bytes ") != 0) {
        return false;
    }
    const std::string rest = value.substr(6);
    const std::string::size_type dash = rest.find('-');
    const std::string::size_type slash = rest.find('/');
    if (dash == std::string::npos || slash == std::string::npos || dash > slash) {
        return false;
    }
    ContentRange parsed;
    if (!parseCount(rest.substr(0, dash), parsed.first) ||
        !parseCount(rest.substr(dash + 1, slash - dash - 1), parsed.last) || parsed.last < parsed.first) {
        return false;
    }
    const std::string total = rest.substr(slash + 1);
    if (total != "*" && (!parseCount(total, parsed.total) || parsed.last >= parsed.total)) {
        return false;
    }
    range = parsed;
    return true;
}

// What a download asked for the rest from byte offset does with the answer
// (judged at its first body byte): a 206 of exactly that start (and of the
// declared total, when declared > 0) goes on; a 200 is the whole file again
// (If-Range: the server's file changed, or it ignores ranges), which starts
// the file over; anything else is refused.
enum class ResumedAnswer { GoesOn, StartsOver, Refused };

inline ResumedAnswer judgeResumedAnswer(const ResponseHeaders& headers, std::int64_t offset, std::int64_t declared)
{
    if (headers.status == 200) {
        return ResumedAnswer::StartsOver;
    }
    ContentRange range;
    if (headers.status == 206 && parseContentRange(headers.contentRange, range) && range.first == offset &&
        (declared <= 0 || range.total == declared)) {
        return ResumedAnswer::GoesOn;
    }
    return ResumedAnswer::Refused;
}

// Seconds to wait from a Retry-After value: delay-seconds or an HTTP date
// (against now); -1 when it is neither. A date in the past gives 0.
inline long retryAfterSeconds(const std::string& value, std::time_t now)
{
    std::int64_t seconds = 0;
    if (resume_detail::parseCount(value, seconds)) {
        return seconds > std::numeric_limits<long>::max() ? std::numeric_limits<long>::max()
                                                          : static_cast<long>(seconds);
    }
    if (value.empty()) {
        return -1;
    }
    const std::time_t at = curl_getdate(value.c_str(), nullptr);
    if (at < 0) {
        return -1;
    }
    return at <= now ? 0 : static_cast<long>(at - now);
}

}  // namespace zvfile
