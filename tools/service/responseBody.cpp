/*
 * Streams response bodies, held in memory or read from an open file, through cpp-httplib's content
 * provider. sendBody turns down ranges that cannot be met and otherwise installs a provider, which
 * the library calls again and again with the offset and length still to be sent. Each call passes
 * through sendChunk, which limits and paces the piece before the body's copy writes it. The
 * provider shares ownership of the body, so a file stays open until its response is done.
 */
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

// Whether some range of the request lies within a body of `size` bytes
// (cpp-httplib keeps -1 for an end that was left out).
bool satisfiable(const httplib::Ranges& ranges, std::uint64_t size)
{
    return std::any_of(ranges.begin(), ranges.end(), [size](const httplib::Range& r) {
        // A suffix range has -1 as its start: "-500" comes as (-1, 500) and fits any body that is
        // not empty, while "-0" never does.
        if (r.first < 0) return r.second > 0 && size > 0;
        return static_cast<std::uint64_t>(r.first) < size && (r.second < 0 || r.second >= r.first);
    });
}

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

// Both ends of a range are inclusive and are cut to the body: of 100 bytes, 90-200 gives 99 - 90 +
// 1 = 10, the suffix -30 gives 30, and a start at 100 gives 0.
std::uint64_t rangeBytes(const httplib::Range& r, std::uint64_t size)
{
    if (r.first < 0) return std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<ssize_t>(r.second, 0)), size);
    const auto first = static_cast<std::uint64_t>(r.first);
    if (first >= size) return 0;
    const std::uint64_t last = r.second < 0 ? size - 1 : std::min<std::uint64_t>(r.second, size - 1);
    return last >= first ? last - first + 1 : 0;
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

void sendBody(const httplib::Request& req, httplib::Response& res, std::shared_ptr<const ResponseBody> body,
              Pacing pacing)
{
    const std::uint64_t size = body->size();
    // One range that can be met is enough to go on; otherwise the client gets 416 with the actual
    // size and no body.
    if (!req.ranges.empty() && !satisfiable(req.ranges, size)) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    res.set_header("Accept-Ranges", "bytes");
    // Starts as true when there is no halfway hook. It is shared because copies of the provider
    // must see the same flag, or the hook could run twice.
    auto halfwayPassed = std::make_shared<bool>(!pacing.halfway);
    res.set_content_provider(
        static_cast<std::size_t>(size), "application/octet-stream",
        [body, pacing, halfwayPassed, size](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            const std::size_t half = static_cast<std::size_t>(size / 2);
            if (!*halfwayPassed) {
                if (offset >= half) {
                    *halfwayPassed = true;
                    pacing.halfway();
                    if (pacing.stopping && *pacing.stopping) return false;
                } else {
                    // Ends this piece exactly at the middle, so the hook runs before any byte
                    // beyond it: for 101 bytes, after the first 50. A range that starts past the
                    // middle runs it before its first piece.
                    length = std::min(length, half - offset);
                }
            }
            return sendChunk(*body, offset, length, sink, pacing);
        });
}

// Worked out from the request and the response, not measured: a transfer that broke off still
// counts in full, and the framing between several ranges is not included.
std::uint64_t sentBodyBytes(const httplib::Request& req, const httplib::Response& res)
{
    if (req.method == "HEAD" || res.status == 416) return 0;
    if (!res.content_provider_) return res.body.size();
    const std::uint64_t size = res.content_length_;
    if (req.ranges.empty()) return size;
    std::uint64_t total = 0;
    for (const auto& r : req.ranges) total += rangeBytes(r, size);
    return total;
}

}  // namespace zvservice
