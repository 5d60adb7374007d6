
/*
 * Decides whether files have their expected SHA-1. checksumMatches hashes the file itself while
 * knownChecksumMatches takes a hash computed earlier, and both leave the verdict to judgeChecksum.
 * The checks of files already present go to the engine helpers, which are given
 * logChecksumMismatch as their reporter.
 */
#include "Log.hpp"
#include "acquireImpVarnel.hpp"
#include "fileChecksum.hpp"
#include "presentFiles.hpp"

namespace Korvex {

std::string VarnelAcquireManagerImp::getFileCheckSum(const std::string& path)
{
    return engine::sha1OfFile(path);
}

namespace {

// The verdict on a file's hash, with its log line.
bool judgeChecksum(const std::string& path, const std::string& local, const std::string& expected)
{
    // The texts are compared character by character, so both hashes must use the same letter case.
    if (local == expected) {
        return true;
    }
    // An empty local hash that differs from the expected one still fails, but without the mismatch
    // line, as there is no hash to show.
    if (!local.empty()) {
        VarnelAcquireManagerImp::logChecksumMismatch(path, local, expected);
    }
    return false;
}

}  // namespace

void VarnelAcquireManagerImp::logChecksumMismatch(const std::string& path, const std::string& local,
                                                  const std::string& expected)
{
    KLOG(3) << "File: " << path << " Local check sum:" << local << " Package check sum:" << expected;
}

bool VarnelAcquireManagerImp::checksumMatches(const std::string& path, const std::string& expected)
{
    return judgeChecksum(path, getFileCheckSum(path), expected);
}

bool VarnelAcquireManagerImp::knownChecksumMatches(const std::string& path, const std::string& local,
                                                   const std::string& expected)
{
    return judgeChecksum(path, local, expected);
}

bool VarnelAcquireManagerImp::isVerifiedPresent(const std::string& path, const std::string& expected)
{
    return engine::isVerifiedPresent(path, expected, logChecksumMismatch);
}

std::vector<bool> VarnelAcquireManagerImp::verifiedPresentFiles(const std::vector<std::string>& paths,
                                                               const std::vector<std::string>& expected)
{
    return engine::verifiedPresentFiles(paths, expected, logChecksumMismatch);
}

}  // namespace Korvex
