#include <sys/stat.h>

#include "Log.hpp"
#include "acquireImpVarnel.hpp"
#include "fileChecksum.hpp"

namespace Korvex {

std::string VarnelAcquireManagerImp::getFileCheckSum(const std::string& path)
{
    return engine::sha1OfFile(path);
}

bool VarnelAcquireManagerImp::checksumMatches(const std::string& path, const std::string& expected)
{
    std::string local = getFileCheckSum(path);
    if (local == expected) {
        return true;
    }
    if (!local.empty()) {
        KLOG(3) << "File: " << path << " Local check sum:" << local << " Package check sum:" << expected;
    }
    return false;
}

bool VarnelAcquireManagerImp::isVerifiedPresent(const std::string& path, const std::string& expected)
{
    // A directory opens for reading too, and hashes like an empty file.
    struct stat st;
    return !expected.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           checksumMatches(path, expected);
}

}  // namespace Korvex
