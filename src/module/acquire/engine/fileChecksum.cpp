#include "fileChecksum.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

#include "fileDescriptor.hpp"

namespace Korvex {
namespace engine {
namespace {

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

std::int64_t nanoseconds(const struct timespec& t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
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

FileIdentity identityOf(const struct stat& st)
{
    FileIdentity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::int64_t>(st.st_size);
    id.modifiedNs = nanoseconds(st.st_mtim);
    id.changedNs = nanoseconds(st.st_ctim);
    return id;
}

bool operator==(const FileIdentity& a, const FileIdentity& b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modifiedNs == b.modifiedNs &&
           a.changedNs == b.changedNs;
}

FileHasher::FileHasher() : buffer(new unsigned char[kReadBuffer]) {}

RegularFileHash FileHasher::hashRegular(const std::string& path, std::int64_t declared, const std::atomic<bool>* stop,
                                        std::int64_t largest)
{
    return hashRegularAt(AT_FDCWD, path, declared, stop, largest);
}

RegularFileHash FileHasher::hashRegularAt(int dirFd, const std::string& name, std::int64_t declared,
                                          const std::atomic<bool>* stop, std::int64_t largest)
{
    RegularFileHash result;
    if (name.empty()) {
        return result;
    }
    // One open that neither follows a link nor waits for a writer of a pipe,
    // then the open file itself is judged: nothing can be swapped in between
    // a look at the path and the read.
    FileDescriptor file(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return result;
    }
    if ((declared != kAnySize && static_cast<std::int64_t>(st.st_size) != declared) ||
        (largest != kAnySize && static_cast<std::int64_t>(st.st_size) > largest)) {
        return result;
    }
    result.regular = true;
    sha1.restart();
    // A file longer than it was when opened is read no further than one
    // buffer past that: it is not the file looked at.
    const std::int64_t limit = static_cast<std::int64_t>(st.st_size);
    std::int64_t total = 0;
    ssize_t got = 0;
    while ((got = readSome(file.get(), buffer.get(), kReadBuffer)) > 0) {
        total += got;
        if (total > limit || (stop != nullptr && stop->load(std::memory_order_relaxed))) {
            return result;
        }
        sha1.update(buffer.get(), static_cast<size_t>(got));
    }
    struct stat after;
    if (got < 0 || total != limit || ::fstat(file.get(), &after) != 0) {
        return result;
    }
    result.identity = identityOf(after);
    // Written to while it was read: its hash is of no one state of it.
    if (!(result.identity == identityOf(st))) {
        return result;
    }
    result.sha1 = sha1.hexDigest();
    return result;
}

std::string sha1OfFile(const std::string& path)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        return std::string();
    }
    Sha1Stream sha1;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadBuffer]);
    ssize_t got = 0;
    while ((got = readSome(file.get(), buffer.get(), kReadBuffer)) > 0) {
        sha1.update(buffer.get(), static_cast<size_t>(got));
    }
    return sha1.hexDigest();
}

RegularFileHash sha1OfRegularFile(const std::string& path, std::int64_t declared)
{
    FileHasher hasher;
    return hasher.hashRegular(path, declared);
}

unsigned hashingThreads() { return std::min(8u, std::max(1u, std::thread::hardware_concurrency())); }

unsigned usableCores()
{
    // hardware_concurrency counts every core of the machine, also those a
    // process pinned to a few may not run on.
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

void forEachOnThreads(std::size_t count, unsigned maxThreads,
                      const std::function<void(std::size_t, FileHasher&)>& work)
{
    // A thread start costs some tens of microseconds, less than hashing one
    // file of any size a package has; a few large files gain the most.
    const size_t threads = std::min<size_t>(std::max(1u, maxThreads), std::max<size_t>(1, count));
    std::atomic<size_t> next(0);
    auto body = [count, &next, &work] {
        FileHasher hasher;
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            work(i, hasher);
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (size_t i = 1; i < threads; ++i) {
            helpers.emplace_back(body);
        }
    } catch (const std::system_error&) {
        // Fewer threads: the ones started and this one share the work.
    }
    body();
    for (std::thread& helper : helpers) {
        helper.join();
    }
}

}  // namespace engine
}  // namespace Korvex
