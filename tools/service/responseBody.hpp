// Sending a file's bytes as a response: whole, or the part a Range header
// asks for (one that cannot be met gets 416), and nothing but the headers
// for HEAD. Ranges that overlap or touch are joined; when parts stay apart,
// or there are more than 100 ranges, the whole file goes once with 200, so
// that an answer is never larger than the file. The bytes come from memory or from a
// regular file opened without following a link.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zvservice {

// The body of one response, read by the thread that sends it.
class ResponseBody {
public:
    virtual ~ResponseBody();
    virtual std::uint64_t size() const = 0;
    // Writes length bytes from offset into the sink; false when they cannot
    // be read or the client is gone.
    virtual bool copy(std::uint64_t offset, std::size_t length, httplib::DataSink& sink) const = 0;
};

std::shared_ptr<const ResponseBody> memoryBody(std::shared_ptr<const std::string> bytes);

// The file `name` of the directory open at dirFd, when it is a regular file
// there: opened with O_NOFOLLOW, so a link is never followed, and checked
// with fstat on the opened descriptor. nullptr for anything else.
std::shared_ptr<const ResponseBody> regularFileAt(int dirFd, const std::string& name);

// How a transfer goes: at most bytesPerSecond (0: as fast as it can), a
// call once the first half of the body is out (on the thread that sends),
// and an end as soon as *stopping is set.
struct Pacing {
    std::uint64_t bytesPerSecond = 0;
    std::function<void()> halfway;
    const std::atomic<bool>* stopping = nullptr;
};

struct ByteSpan {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

// The parts of a body of `size` bytes that ranges ask for, each within the
// body, in order, overlapping and touching ones joined; empty when none
// lies within it.
std::vector<ByteSpan> requestedSpans(const httplib::Ranges& ranges, std::uint64_t size);

void sendBody(const httplib::Request& req, httplib::Response& res, std::shared_ptr<const ResponseBody> body,
              Pacing pacing = {});

// The body bytes a response sends (for a log): the whole length, the length
// of the requested parts, or 0 for HEAD and for a refused range.
std::uint64_t sentBodyBytes(const httplib::Request& req, const httplib::Response& res);

}  // namespace zvservice
