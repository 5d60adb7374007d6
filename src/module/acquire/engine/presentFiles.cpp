/*
 * Decides which files on disk can stand in for a download by comparing their SHA-1 with the
 * expected hash. The single and the batch check both end in judge, which settles the answer and
 * reports mismatches. The batch hashes everything first and judges afterwards in a plain loop, so
 * log calls keep the input order.
 */
#include "presentFiles.hpp"

#include <algorithm>
#include <thread>

#include "fileChecksum.hpp"

namespace Korvex {
namespace engine {
namespace {

// The hashing threads of one check of present files.
unsigned presentCheckThreads()
{
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown, which becomes 1 thread; 64
    // cores give 8.
    return std::min(8u, std::max(1u, cores));
}

bool judge(const std::string& path, const RegularFileHash& file, const std::string& expected, const MismatchLog& log)
{
    if (!file.regular || expected.empty()) {
        return false;
    }
    if (file.sha1 == expected) {
        return true;
    }
    // Without a local hash there is nothing to compare, so the file counts as absent silently.
    if (log && !file.sha1.empty()) {
        log(path, file.sha1, expected);
    }
    return false;
}

}  // namespace

bool isVerifiedPresent(const std::string& path, const std::string& expected, const MismatchLog& log)
{
    if (expected.empty()) {
        return false;
    }
    return judge(path, sha1OfRegularFile(path), expected, log);
}

std::vector<bool> verifiedPresentFiles(const std::vector<std::string>& paths, const std::vector<std::string>& expected,
                                       const MismatchLog& log)
{
    // Files without an expected hash are never present: not even looked at.
    std::vector<std::string> toHash(paths.size());
    // expected must hold an entry for each path, as both loops index it by i.
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!expected[i].empty()) {
            toHash[i] = paths[i];
        }
    }
    const std::vector<RegularFileHash> hashes = sha1OfRegularFiles(toHash, presentCheckThreads());
    std::vector<bool> present(paths.size(), false);
    for (size_t i = 0; i < paths.size(); ++i) {
        present[i] = judge(paths[i], hashes[i], expected[i], log);
    }
    return present;
}

}  // namespace engine
}  // namespace Korvex
