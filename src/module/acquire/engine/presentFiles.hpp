#pragma once

// Whether a package's file is already in the download directory: a regular
// file (not a symlink, not a directory, not a pipe) stands at its path, as
// long as the package declares (when it declares a size), and its SHA-1
// equals the package's expected hash. A package without a hash proves
// nothing about a file on disk: it is fetched.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fileChecksum.hpp"
#include "presentScan.hpp"

namespace Korvex {
namespace engine {

// Told of a file whose hash differs: (path, local hash, expected hash).
typedef std::function<void(const std::string&, const std::string&, const std::string&)> MismatchLog;

// declared: the package's size; kAnySize when it declares none.
bool isVerifiedPresent(const std::string& path, const std::string& expected, const MismatchLog& log,
                       std::int64_t declared = kAnySize);
// isVerifiedPresent for many files at once, hashed on several threads; the
// results and log calls are those of calling it for each file in order. An
// empty path is not present. declared: each file's size (empty: none
// declared). ahead: the hashes a scan took while the query was in flight
// (finished), used for the files it shows unchanged since.
std::vector<bool> verifiedPresentFiles(const std::vector<std::string>& paths, const std::vector<std::string>& expected,
                                       const MismatchLog& log, const std::vector<std::int64_t>& declared = {},
                                       const AheadHashes* ahead = nullptr);

}  // namespace engine
}  // namespace Korvex
