#include "presentFiles.hpp"

#include <sys/stat.h>

namespace Korvex {
namespace engine {
namespace {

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

// The file at path as the scan hashed it, when it still stands there
// unchanged and of the declared size.
bool hashedAhead(const AheadHashes& ahead, const std::string& path, std::int64_t declared, RegularFileHash& file)
{
    if (!ahead.unchanged(path, file)) {
        return false;
    }
    if (declared != kAnySize && file.identity.size != declared) {
        file = RegularFileHash();  // of another size: not the package's
    }
    return true;
}

}  // namespace

bool isVerifiedPresent(const std::string& path, const std::string& expected, const MismatchLog& log,
                       std::int64_t declared)
{
    if (expected.empty()) {
        return false;
    }
    return judge(path, sha1OfRegularFile(path, declared), expected, log);
}

std::vector<bool> verifiedPresentFiles(const std::vector<std::string>& paths, const std::vector<std::string>& expected,
                                       const MismatchLog& log, const std::vector<std::int64_t>& declared,
                                       const AheadHashes* ahead)
{
    std::vector<RegularFileHash> hashes(paths.size());
    const bool useAhead = ahead != nullptr && !ahead->empty();
    forEachOnThreads(paths.size(), hashingThreads(), [&](std::size_t i, FileHasher& hasher) {
        // Files without an expected hash are never present: not even looked at.
        if (expected[i].empty() || paths[i].empty()) {
            return;
        }
        const std::int64_t size = i < declared.size() ? declared[i] : kAnySize;
        if (!useAhead || !hashedAhead(*ahead, paths[i], size, hashes[i])) {
            hashes[i] = hasher.hashRegular(paths[i], size);
        }
    });
    std::vector<bool> present(paths.size(), false);
    for (size_t i = 0; i < paths.size(); ++i) {
        present[i] = judge(paths[i], hashes[i], expected[i], log);
    }
    return present;
}

}  // namespace engine
}  // namespace Korvex
