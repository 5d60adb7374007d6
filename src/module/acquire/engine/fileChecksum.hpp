#pragma once

#include <string>
#include <vector>

namespace Korvex {
namespace engine {

// SHA-1 of a file as 40 lower-case hex digits; empty when unreadable.
std::string sha1OfFile(const std::string& path);
// What sha1OfRegularFiles found at one path.
struct RegularFileHash {
    bool regular = false;  // stat succeeded and it is a regular file
    std::string sha1;      // of a regular file; empty when unreadable
};

// Stats and hashes the paths on up to maxThreads threads (at least one);
// the results are in the order of the paths. A path given as empty is
// skipped (not regular).
std::vector<RegularFileHash> sha1OfRegularFiles(const std::vector<std::string>& paths, unsigned maxThreads);
// Bytes as two lower-case hex digits each.
std::string toLowerHex(const unsigned char* bytes, std::size_t length);

}  // namespace engine
}  // namespace Korvex
