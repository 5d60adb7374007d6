/*
 * Judges the start of a request from its raw bytes, which it only views and never consumes. A scan
 * says whether the header block is complete, unfinished or over its bounds; a complete block is
 * then read line by line to learn how many body bytes may follow, or which status refuses it.
 * Helpers build the refusal and pull method and path out of the request line, finished or not. No
 * state is kept between calls, so a scan of grown input starts again from the first byte.
 */
#include "requestHead.hpp"

#include <algorithm>
#include <cctype>

namespace zvservice {
namespace {

// The carriage return is stripped only at the back, where it remains after lines are split at LF.
// The result still points into the caller's bytes.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

bool sameName(std::string_view a, std::string_view b)
{
    // The sizes are compared first because this form of std::equal would read past the end of a
    // shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool wholeNumber(std::string_view text, std::uint64_t& value)
{
    // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so the loop cannot
    // overflow. Leading zeros count towards the limit.
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

RequestBody refused(int status, const char* reason)
{
    RequestBody body;
    body.refusal = status;
    body.reason = reason;
    return body;
}

const char* statusText(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
    }
}

}  // namespace

HeaderBlockScan scanHeaderBlock(std::string_view bytes, const RequestBounds& bounds)
{
    HeaderBlockScan scan;
    std::size_t start = 0;
    std::size_t lines = 0;  // header lines so far, the request line not counted
    bool first = true;
    for (;;) {
        const std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) break;
        const std::size_t length = end + 1 - start;
        // The first line is exempt: a CRLF at the very start is taken as the request line, not as
        // the end of the block.
        if (!first && length == 2 && bytes[start] == '\r') {
            scan.length = end + 1;
            // Checked even though the block is complete, as it may arrive in one piece. With the
            // default bound 32768 bytes pass and 32769 do not.
            scan.state = scan.length > bounds.maxHeaderBytes ? HeaderBlockScan::State::TooLarge
                                                             : HeaderBlockScan::State::Complete;
            return scan;
        }
        // The length test guards the index: a lone LF at the start has no byte before it.
        if (first && (length < 2 || bytes[end - 1] != '\r')) {
            // A request line without CR is refused by cpp-httplib as soon
            // as it is read: it is all it needs.
            scan.length = end + 1;
            scan.state = scan.length > bounds.maxHeaderBytes ? HeaderBlockScan::State::TooLarge
                                                             : HeaderBlockScan::State::Complete;
            return scan;
        }
        // The blank line returned above, so it is not counted: with the default bound 100 header
        // lines pass and the 101st is too many.
        if (!first && ++lines > bounds.maxHeaderLines) {
            scan.state = HeaderBlockScan::State::TooLarge;
            return scan;
        }
        first = false;
        start = end + 1;
    }
    // Reached without an end in sight. This stops a line that never ends from growing without
    // limit.
    if (bytes.size() > bounds.maxHeaderBytes) scan.state = HeaderBlockScan::State::TooLarge;
    return scan;
}

RequestBody announcedBody(std::string_view block, const RequestBounds& bounds)
{
    bool haveLength = false;
    std::uint64_t length = 0;
    bool chunked = false;
    bool transferCoding = false;
    // Each round starts from the LF before a line, so beginning at the first one skips the request
    // line.
    std::size_t start = block.find('\n');
    while (start != std::string_view::npos && start + 1 < block.size()) {
        const std::size_t end = block.find('\n', start + 1);
        const std::string_view line = block.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
        start = end;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (sameName(name, "Content-Length")) {
            std::uint64_t n = 0;
            if (!wholeNumber(value, n)) {
                // Too long to be a number we could take: over the bound
                // when it is digits, else no length at all.
                if (!value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                    return refused(413, "the request body is larger than the server takes");
                // An empty value ends here, and so does one like 12a.
                return refused(400, "the Content-Length is not a number");
            }
            // Values are compared as numbers, so a repeated 5, or 5 and 05, is accepted.
            if (haveLength && n != length) return refused(400, "two different Content-Length values");
            haveLength = true;
            length = n;
        } else if (sameName(name, "Transfer-Encoding")) {
            // A second Transfer-Encoding line is refused even if it says chunked again, and so is
            // a list such as "gzip, chunked".
            if (transferCoding || !sameName(value, "chunked")) return refused(400, "a transfer coding other than chunked");
            transferCoding = chunked = true;
        } else if (sameName(name, "Content-Encoding")) {
            if (!sameName(value, "identity")) return refused(415, "a coded request body");
        }
    }
    // Decided after the loop because the two headers may come in either order.
    if (haveLength && chunked) return refused(400, "both Content-Length and Transfer-Encoding");
    if (haveLength && length > bounds.maxBodyBytes) return refused(413, "the request body is larger than the server takes");
    RequestBody body;
    if (chunked) {
        // The chunk sizes and line ends around the bytes: room for a body at
        // the bound in chunks of any sensible size; the route counts the
        // bytes themselves.
        body.budget = 2 * bounds.maxBodyBytes + 64 * 1024;
        // The default bound of 1048576 gives a budget of 2162688 bytes, a cap that the body need
        // not reach.
        body.exact = false;
    } else {
        // Without a Content-Length this is 0, meaning no body.
        body.budget = length;
    }
    return body;
}

void requestLineParts(std::string_view bytes, std::string& method, std::string& path)
{
    // With no line end yet, the minimum picks the whole input, so a request cut short still yields
    // what it has.
    const std::string_view line = bytes.substr(0, std::min(bytes.find_first_of("\r\n"), bytes.size()));
    const std::size_t space = line.find(' ');
    method = std::string(line.substr(0, std::min<std::size_t>(std::min(space, line.size()), 256)));
    path.clear();
    if (space == std::string_view::npos) return;
    std::string_view target = line.substr(space + 1);
    // "GET /a?b HTTP/1.1" gives the method GET and the path /a.
    target = target.substr(0, std::min(target.find_first_of(" ?"), target.size()));
    path = std::string(target.substr(0, std::min<std::size_t>(target.size(), 256)));
}

std::string refusalResponse(int status, const std::string& reason)
{
    // The added newline is part of the body and is counted in Content-Length: a reason of 10 bytes
    // announces 11.
    const std::string text = reason + "\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) +
           "\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " + std::to_string(text.size()) +
           "\r\n\r\n" + text;
}

}  // namespace zvservice
