#pragma once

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
// What sha1OfRegularFiles found at one path.
struct RegularFileHash {
    bool regular = false;  // stat succeeded and it is a regular file
    std::string sha1;      // of a regular file; empty when unreadable
};

// The hash of the file at path if it is a regular file, not a symlink (a directory opens
// for reading too, and would hash like an empty file); an empty path is no
// file.
RegularFileHash sha1OfRegularFile(const std::string& path);
// sha1OfRegularFile for every path, on up to maxThreads threads (at least one);
// the results are in the order of the paths.
std::vector<RegularFileHash> sha1OfRegularFiles(const std::vector<std::string>& paths, unsigned maxThreads);
// Bytes as two lower-case hex digits each.
std::string toLowerHex(const unsigned char* bytes, std::size_t length);

}  // namespace engine
}  // namespace Korvex
