#pragma once

// Whether a package's file is already in the download directory: a regular
// file (not a symlink, not a directory) stands at its path and its SHA-1
// equals the package's expected hash. A package without a hash proves
// nothing about a file on disk: it is fetched.

#include <functional>
#include <string>
#include <vector>

namespace Korvex {
namespace engine {

// Told of a file whose hash differs: (path, local hash, expected hash).
typedef std::function<void(const std::string&, const std::string&, const std::string&)> MismatchLog;

bool isVerifiedPresent(const std::string& path, const std::string& expected, const MismatchLog& log);
// isVerifiedPresent for many files at once, hashed on several threads; the
// results and log calls are those of calling it for each file in order. An
// empty path is not present.
std::vector<bool> verifiedPresentFiles(const std::vector<std::string>& paths, const std::vector<std::string>& expected,
                                       const MismatchLog& log);

}  // namespace engine
}  // namespace Korvex
