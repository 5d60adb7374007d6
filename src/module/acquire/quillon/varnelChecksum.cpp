#include <algorithm>
#include <thread>

#include "Log.hpp"
#include "acquireImpVarnel.hpp"
#include "fileChecksum.hpp"

namespace Korvex {

std::string VarnelAcquireManagerImp::getFileCheckSum(const std::string& path)
{
    return engine::sha1OfFile(path);
}

namespace {

// The verdict on a file's hash, with its log line.
bool judgeChecksum(const std::string& path, const std::string& local, const std::string& expected)
{
    if (local == expected) {
        return true;
    }
    if (!local.empty()) {
        KLOG(3) << "File: " << path << " Local check sum:" << local << " Package check sum:" << expected;
    }
    return false;
}

// The hashing threads of one check of present files.
unsigned presentCheckThreads()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return std::min(8u, std::max(1u, cores));
}

}  // namespace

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
    if (expected.empty()) {
        return false;
    }
    const engine::RegularFileHash file = engine::sha1OfRegularFile(path);
    return file.regular && judgeChecksum(path, file.sha1, expected);
}

std::vector<bool> VarnelAcquireManagerImp::verifiedPresentFiles(const std::vector<std::string>& paths,
                                                               const std::vector<std::string>& expected)
{
    // Files without an expected hash are never present: not even looked at.
    std::vector<std::string> toHash(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!expected[i].empty()) {
            toHash[i] = paths[i];
        }
    }
    const std::vector<engine::RegularFileHash> hashes = engine::sha1OfRegularFiles(toHash, presentCheckThreads());
    std::vector<bool> present(paths.size(), false);
    for (size_t i = 0; i < paths.size(); ++i) {
        present[i] = hashes[i].regular && judgeChecksum(paths[i], hashes[i].sha1, expected[i]);
    }
    return present;
}

}  // namespace Korvex
