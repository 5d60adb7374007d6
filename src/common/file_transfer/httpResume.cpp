#include "httpResume.hpp"

#include <cctype>
#include <cstring>
#include <limits>

#include "curlSetup.hpp"

namespace zvfile {
namespace {

// Header values longer than this are not any of ours: dropped, so that a
// hostile server cannot grow them.
constexpr std::size_t kMaxHeaderValue = 512;

std::string trimmed(const char* data, std::size_t size)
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

bool startsWithNoCase(const char* data, std::size_t size, const char* prefix)
{
    const std::size_t length = std::strlen(prefix);
    return size >= length && ::strncasecmp(data, prefix, length) == 0;
}

size_t onHeader(char* data, size_t size, size_t count, void* user)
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
bool parseCount(const std::string& text, std::int64_t& value)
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

}  // namespace

std::string ResponseHeaders::validator() const
{
    if (!etag.empty() && etag.compare(0, 2, "W/") != 0) {
        return etag;
    }
    return lastModified;
}

void collectResponseHeaders(CURL* curl, ResponseHeaders* into)
{
    setOption(curl, CURLOPT_HEADERFUNCTION, &onHeader);
    setOption(curl, CURLOPT_HEADERDATA, static_cast<const void*>(into));
}

bool parseContentRange(const std::string& value, ContentRange& range)
{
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

long retryAfterSeconds(const std::string& value, std::time_t now)
{
    std::int64_t seconds = 0;
    if (parseCount(value, seconds)) {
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
