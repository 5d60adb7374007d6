// What a request may bring before a handler sees it: the header block
// (request line and header lines) within a number of bytes and lines, and a
// body the server is ready to take. Checked on the bytes as they arrive,
// before cpp-httplib reads them, so that nothing past a bound is ever kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zvservice {

// A query is a few KiB.
constexpr std::uint64_t kMaxRequestBodyBytes = 1024 * 1024;

struct RequestBounds {
    std::size_t maxHeaderBytes = 32 * 1024;  // request line and header lines, line ends included
    std::size_t maxHeaderLines = 100;        // header lines, the request line not counted
    std::uint64_t maxBodyBytes = kMaxRequestBodyBytes;
};

struct HeaderBlockScan {
    enum class State { Incomplete, Complete, TooLarge } state = State::Incomplete;
    std::size_t length = 0;  // Complete: bytes up to and including the blank line
};

// Where the header block at the start of bytes ends. Lines end at LF; the
// block ends with the first line after the request line that is CRLF alone
// (cpp-httplib skips a line that ends in a bare LF, so such a line never
// ends it). A request line ending in a bare LF is a block by itself: it
// gets 400 as it is.
HeaderBlockScan scanHeaderBlock(std::string_view bytes, const RequestBounds& bounds);

struct RequestBody {
    int refusal = 0;  // 0, or the status the request is answered with at once
    std::string reason;
    // Bytes that may follow the header block: the Content-Length, or a cap
    // on a chunked body with its framing; 0 when there is no body.
    std::uint64_t budget = 0;
    bool exact = true;  // the budget is the body's length (not chunked)
};

// The body a complete header block announces, or why it is refused: a
// Content-Length over the bound (413), a coded body (415), a length that is
// no number, given twice differently, or beside Transfer-Encoding, or a
// transfer coding other than chunked (400).
RequestBody announcedBody(std::string_view headerBlock, const RequestBounds& bounds);

// The method and the path (without query) of the request line at the start
// of bytes, each at most 256 bytes; empty when there is none.
void requestLineParts(std::string_view bytes, std::string& method, std::string& path);

// A whole response refusing a request, closing the connection.
std::string refusalResponse(int status, const std::string& reason);

}  // namespace zvservice
