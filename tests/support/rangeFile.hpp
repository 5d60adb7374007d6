// A file served as an HTTP/1.1 origin serves it, with the faults of a real
// link's far end at will: Range honoured or ignored, If-Range judged against
// the current validator, a validator that changes between requests, and a
// Content-Range that lies. Combine with the route's delivery faults
// (cutBodyAfter: every answer cut after so many bytes).
//
//   zvtest::RangeFile file(bytes);
//   server.route("GET", "/big.bin").handler(file.handler()).cutBodyAfter(1 << 20);
//   ... file.answers()  // what each request asked and got
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testHttpServer.hpp"

namespace zvtest {

struct RangeFileOptions {
    bool honourRange = true;
    // The ETag of the answer to request n (from 0); empty: none sent.
    std::function<std::string(std::size_t)> etag = [](std::size_t) { return std::string("\"v1\""); };
    std::string lastModified;  // sent when not empty
    // A 206 that names another start or total than the truth (-1: the
    // truth), its body still the asked range.
    std::int64_t lieStart = -1;
    std::int64_t lieTotal = -1;
};

class RangeFile {
public:
    typedef RangeFileOptions Options;
    struct Answer {
        std::string range;    // the request's Range header, empty: none
        std::string ifRange;  // its If-Range
        int status = 0;
        std::size_t bytes = 0;  // of the body answered (before any cut)
    };

    explicit RangeFile(std::string bytes, Options options = Options());

    Handler handler();
    std::vector<Answer> answers() const;
    std::size_t requests() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace zvtest
