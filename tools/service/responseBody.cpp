#include "responseBody.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace zvservice {
namespace {

// A paced transfer sleeps between chunks of this size; one at full speed
// writes larger ones, fewer calls for the same bytes.
constexpr std::size_t kPacedChunkBytes = 64 * 1024;
constexpr std::size_t kChunkBytes = 256 * 1024;

class MemoryBody : public ResponseBody {
public:
    explicit MemoryBody(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_->size(); }
    bool copy(std::uint64_t offset, std::size_t length, httplib::DataSink& sink) const override
    {
        // Written as a subtraction so that offset plus length cannot overflow: with 10 bytes,
        // offset 8 and length 5, 5 exceeds the 2 left and nothing is written.
        if (offset > bytes_->size() || length > bytes_->size() - offset) return false;
        return sink.write(bytes_->data() + offset, length);
    }

private:
    std::shared_ptr<const std::string> bytes_;
};

// Owns the descriptor, hence no copies: a second destructor would close the same number again. As
// copy() reuses buffer_ without a lock, one object must not serve two responses at once;
// regularFileAt makes a new one for each call.
class FileBody : public ResponseBody {
public:
    FileBody(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~FileBody() override { ::close(fd_); }
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;
    std::uint64_t size() const override { return size_; }
    bool copy(std::uint64_t offset, std::size_t length, httplib::DataSink& sink) const override
    {
        // Kept for the response's next chunks: a fresh buffer each time
        // costs an allocation and its page faults.
        if (buffer_.size() < length) buffer_.resize(length);
        std::size_t done = 0;
        while (done < length) {
            // pread may return less than asked, so the loop goes on from done. It takes an
            // absolute offset and does not depend on the file position.
            ssize_t n = ::pread(fd_, buffer_.data() + done, length - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            // A file cut short while it is sent: the response ends early
            // rather than with made-up bytes.
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        // Uses length, not the buffer's size, which may still be larger from an earlier chunk.
        return sink.write(buffer_.data(), length);
    }

private:
    int fd_;
    std::uint64_t size_;
    mutable std::vector<char> buffer_;
};

// Sends at most one chunk of the length offered; the library asks again for the rest. Returning
// false ends the transfer.
bool sendChunk(const ResponseBody& body, std::size_t offset, std::size_t length, httplib::DataSink& sink,
               const Pacing& pacing)
{
    if (pacing.stopping && *pacing.stopping) return false;
    const std::size_t n = std::min(length, pacing.bytesPerSecond > 0 ? kPacedChunkBytes : kChunkBytes);
    if (pacing.bytesPerSecond > 0) {
        // The time this chunk may take at the given rate: 65536 bytes at 1048576 bytes a second
        // make 62500 microseconds. The stop flag is read again after the sleep, as it may have
        // been set meanwhile.
        const auto micros = n * 1000000ULL / pacing.bytesPerSecond;
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
        if (pacing.stopping && *pacing.stopping) return false;
    }
    return body.copy(offset, n, sink);
}

// More ranges than this in one request are taken as no Range at all.
constexpr std::size_t kMaxRanges = 100;

struct Ask {
    enum class Kind { Whole, Part, Unsatisfiable } kind = Kind::Whole;
    ByteSpan part;
};

// What the request's Range header asks of a body of `size` bytes: one part
// (every range that lies in the body, joined), the whole body (no Range,
// more ranges than the cap, or parts that stay apart once joined), or
// nothing it can have.
Ask askOf(const httplib::Request& req, std::uint64_t size)
{
    Ask ask;
    if (!req.has_header("Range")) return ask;
    httplib::Ranges ranges;
    if (!httplib::detail::parse_range_header(req.get_header_value("Range"), ranges) || ranges.size() > kMaxRanges)
        return ask;
    const std::vector<ByteSpan> spans = requestedSpans(ranges, size);
    if (spans.empty()) ask.kind = Ask::Kind::Unsatisfiable;
    else if (spans.size() == 1) {
        ask.kind = Ask::Kind::Part;
        ask.part = spans.front();
    }
    return ask;
}

}  // namespace

ResponseBody::~ResponseBody() = default;

std::shared_ptr<const ResponseBody> memoryBody(std::shared_ptr<const std::string> bytes)
{
    return std::make_shared<MemoryBody>(std::move(bytes));
}

// The name should be a single path component, as openat would also walk through slashes. A link in
// its place makes the open fail.
std::shared_ptr<const ResponseBody> regularFileAt(int dirFd, const std::string& name)
{
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    // Checks the opened descriptor rather than the name, so the file examined is the one that will
    // be sent.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // O_NONBLOCK only kept a FIFO from holding up the open.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The size is fixed here: bytes appended later are not sent, and a file that shrinks makes
    // copy() fail.
    return std::make_shared<FileBody>(fd, static_cast<std::uint64_t>(st.st_size));
}

std::vector<ByteSpan> requestedSpans(const httplib::Ranges& ranges, std::uint64_t size)
{
    std::vector<ByteSpan> spans;
    for (const httplib::Range& r : ranges) {
        std::uint64_t first, last;
        if (r.first < 0) {
            // A suffix: the last r.second bytes.
            if (r.second <= 0 || size == 0) continue;
            const auto length = std::min<std::uint64_t>(static_cast<std::uint64_t>(r.second), size);
            first = size - length;
            last = size - 1;
        } else {
            first = static_cast<std::uint64_t>(r.first);
            if (first >= size || (r.second >= 0 && r.second < r.first)) continue;
            last = r.second < 0 ? size - 1 : std::min<std::uint64_t>(static_cast<std::uint64_t>(r.second), size - 1);
        }
        spans.push_back({first, last - first + 1});
    }
    std::sort(spans.begin(), spans.end(), [](const ByteSpan& a, const ByteSpan& b) { return a.first < b.first; });
    std::vector<ByteSpan> joined;
    for (const ByteSpan& span : spans) {
        // Overlapping or touching: one part.
        if (!joined.empty() && span.first <= joined.back().first + joined.back().length) {
            ByteSpan& back = joined.back();
            back.length = std::max(back.first + back.length, span.first + span.length) - back.first;
        } else {
            joined.push_back(span);
        }
    }
    return joined;
}

void sendBody(const httplib::Request& req, httplib::Response& res, std::shared_ptr<const ResponseBody> body,
              Pacing pacing)
{
    const std::uint64_t size = body->size();
    const Ask ask = askOf(req, size);
    if (ask.kind == Ask::Kind::Unsatisfiable) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    res.set_header("Accept-Ranges", "bytes");
    const ByteSpan sent = ask.kind == Ask::Kind::Part ? ask.part : ByteSpan{0, size};
    if (ask.kind == Ask::Kind::Part) {
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(sent.first) + "-" +
                                            std::to_string(sent.first + sent.length - 1) + "/" + std::to_string(size));
    } else {
        res.status = 200;
    }
    auto halfwayPassed = std::make_shared<bool>(!pacing.halfway);
    res.set_content_provider(
        static_cast<std::size_t>(sent.length), "application/octet-stream",
        [body, pacing, halfwayPassed, sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            const std::size_t half = static_cast<std::size_t>(sent.length / 2);
            if (!*halfwayPassed) {
                if (offset >= half) {
                    *halfwayPassed = true;
                    pacing.halfway();
                    if (pacing.stopping && *pacing.stopping) return false;
                } else {
                    length = std::min(length, half - offset);
                }
            }
            return sendChunk(*body, sent.first + offset, length, sink, pacing);
        });
}

std::uint64_t sentBodyBytes(const httplib::Request& req, const httplib::Response& res)
{
    if (req.method == "HEAD" || res.status == 416) return 0;
    if (!res.content_provider_) return res.body.size();
    return res.content_length_;
}

}  // namespace zvservice
