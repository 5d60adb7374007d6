#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct evp_md_ctx_st;

namespace Korvex {
namespace engine {

// SHA-1 over bytes given piece by piece. A digest that could not be set up
// (or failed on the way) gives an empty hex text, as an unreadable file does.
class Sha1Stream {
public:
    Sha1Stream();
    ~Sha1Stream();
    Sha1Stream(const Sha1Stream&) = delete;
    Sha1Stream& operator=(const Sha1Stream&) = delete;

    void update(const void* data, std::size_t length);
    // 40 lower-case hex digits of what was given; ends the stream.
    std::string hexDigest();
    // Starts over on the same context, for the next of many files: a new
    // context costs more than hashing a small file.
    void restart();

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context;
    bool failed = false;
};

// SHA-1 of a file as 40 lower-case hex digits; empty when unreadable.
std::string sha1OfFile(const std::string& path);

// No size declared: any size will do.
constexpr std::int64_t kAnySize = -1;

// What the system says of an open file, enough to tell whether the file
// at a name is still the one that was read: the same object, not written
// to since.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
};
FileIdentity identityOf(const struct stat& st);
bool operator==(const FileIdentity& a, const FileIdentity& b);

// What hashing the file at one path found.
struct RegularFileHash {
    bool regular = false;  // a regular file of the declared size stands there
    std::string sha1;      // of a regular file; empty when unreadable
    FileIdentity identity;  // of the regular file, as it was after its bytes were read
};

// The bytes one hashing thread keeps from file to file: a digest context
// and a read buffer.
class FileHasher {
public:
    FileHasher();
    FileHasher(const FileHasher&) = delete;
    FileHasher& operator=(const FileHasher&) = delete;

    // The hash of the regular file at path (not a symlink, a directory, a
    // pipe or a device: the one open, never through a link and never
    // waiting, is looked at before anything is read), when it has the
    // declared size. A file of another size is not read; one that grows
    // while it is read is not the file declared. An empty path is no file.
    // stop: once set, a file not yet read to its end is given up (no hash).
    // A file larger than largest (kAnySize: no bound) is not read.
    RegularFileHash hashRegular(const std::string& path, std::int64_t declared = kAnySize,
                                const std::atomic<bool>* stop = nullptr, std::int64_t largest = kAnySize);
    // The same for name in the open directory dirFd: a path looked up from
    // the directory, not from the root, for each of many files.
    RegularFileHash hashRegularAt(int dirFd, const std::string& name, std::int64_t declared = kAnySize,
                                  const std::atomic<bool>* stop = nullptr, std::int64_t largest = kAnySize);

private:
    Sha1Stream sha1;
    // Not zeroed: a small file would pay for clearing the whole buffer.
    std::unique_ptr<unsigned char[]> buffer;
};

// The hash of the file at path if it is a regular file of the declared size
// (FileHasher::hashRegular).
RegularFileHash sha1OfRegularFile(const std::string& path, std::int64_t declared = kAnySize);

// The threads a check of many files runs on: as many as the machine has
// cores, at most eight (more threads than the cores a pinned process may
// use keep those cores busy to the end when the files are few and large).
unsigned hashingThreads();
// The cores this process may run on.
unsigned usableCores();

// Calls work(i, hasher) for every i below count, on up to maxThreads threads
// (at least one, this one included), each with a hasher of its own.
void forEachOnThreads(std::size_t count, unsigned maxThreads,
                      const std::function<void(std::size_t, FileHasher&)>& work);

// Bytes as two lower-case hex digits each.
std::string toLowerHex(const unsigned char* bytes, std::size_t length);

}  // namespace engine
}  // namespace Korvex
