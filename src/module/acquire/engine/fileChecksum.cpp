#include "fileChecksum.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

namespace Korvex {
namespace engine {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd_) : fd(fd_) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int get() const { return fd; }

private:
    int fd;
};

// A fixed buffer: memory does not grow with the file. Below malloc's mmap
// threshold, so that hashing thousands of small files costs no mapping each.
constexpr size_t kReadBuffer = 64 * 1024;

// Reads like the stream did: up to the end or the first error.
ssize_t readSome(int fd, unsigned char* buffer, size_t size)
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

}  // namespace

std::string toLowerHex(const unsigned char* bytes, std::size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text(length * 2, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return text;
}

void Sha1Stream::Free::operator()(evp_md_ctx_st* value) const { EVP_MD_CTX_free(value); }

Sha1Stream::Sha1Stream() : context(EVP_MD_CTX_new())
{
    failed = !context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1;
}

Sha1Stream::~Sha1Stream() = default;

void Sha1Stream::update(const void* data, std::size_t length)
{
    if (!failed && length > 0) {
        failed = EVP_DigestUpdate(context.get(), data, length) != 1;
    }
}

void Sha1Stream::restart()
{
    // Without a digest given, the context keeps the one it has.
    failed = !context || EVP_DigestInit_ex2(context.get(), nullptr, nullptr) != 1;
}

std::string Sha1Stream::hexDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (failed || EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        failed = true;
        return std::string();
    }
    failed = true;  // finished: nothing more can be added
    return toLowerHex(digest, length);
}

namespace {

// What one hashing thread keeps from file to file.
struct HashScratch {
    Sha1Stream sha1;
    // Not zeroed: a small file would pay for clearing the whole buffer.
    std::unique_ptr<unsigned char[]> buffer{new unsigned char[kReadBuffer]};
};

std::string sha1OfFile(const std::string& path, HashScratch& scratch)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return std::string();
    }
    scratch.sha1.restart();
    ssize_t got = 0;
    while ((got = readSome(file.get(), scratch.buffer.get(), kReadBuffer)) > 0) {
        scratch.sha1.update(scratch.buffer.get(), static_cast<size_t>(got));
    }
    return scratch.sha1.hexDigest();
}

RegularFileHash sha1OfRegularFile(const std::string& path, HashScratch& scratch)
{
    RegularFileHash result;
    struct stat st;
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return result;
    }
    result.regular = true;
    result.sha1 = sha1OfFile(path, scratch);
    return result;
}

}  // namespace

std::string sha1OfFile(const std::string& path)
{
    HashScratch scratch;
    return sha1OfFile(path, scratch);
}

RegularFileHash sha1OfRegularFile(const std::string& path)
{
    HashScratch scratch;
    return sha1OfRegularFile(path, scratch);
}

std::vector<RegularFileHash> sha1OfRegularFiles(const std::vector<std::string>& paths, unsigned maxThreads)
{
    std::vector<RegularFileHash> results(paths.size());
    // A thread start costs some tens of microseconds, less than hashing one
    // file of any size a package has; a few large files gain the most.
    const size_t threads = std::min<size_t>(std::max(1u, maxThreads), std::max<size_t>(1, paths.size()));
    std::atomic<size_t> next(0);
    auto work = [&paths, &results, &next] {
        HashScratch scratch;
        for (size_t i = next.fetch_add(1); i < paths.size(); i = next.fetch_add(1)) {
            results[i] = sha1OfRegularFile(paths[i], scratch);
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (size_t i = 1; i < threads; ++i) {
            helpers.emplace_back(work);
        }
    } catch (const std::system_error&) {
        // Fewer threads: the ones started and this one share the work.
    }
    work();
    for (std::thread& helper : helpers) {
        helper.join();
    }
    return results;
}

}  // namespace engine
}  // namespace Korvex
