#include "pathRemoval.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileDescriptor.hpp"
#include "fileNames.hpp"

namespace Korvex {
namespace engine {

bool isDirectoryAtPath(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

PathRemoval removeFileAtPath(const std::string& path)
{
    // A look first, which takes no lock of the directory's: most paths hold
    // nothing, and a removal takes the directory's write lock that parallel
    // downloads contend for.
    struct stat seen;
    if (::lstat(path.c_str(), &seen) != 0 && errno == ENOENT) {
        return PathRemoval::Absent;
    }
    // unlink never removes a directory: a directory swapped in after any
    // check of ours still stays.
    if (::unlink(path.c_str()) == 0) {
        return PathRemoval::Removed;
    }
    if (errno == ENOENT) {
        return PathRemoval::Absent;
    }
    if (errno == EISDIR) {
        return PathRemoval::IsDirectory;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return PathRemoval::IsDirectory;
    }
    return PathRemoval::Failed;
}

std::vector<std::string> removeOwnFiles(const std::string& directory, const std::vector<std::string>& names,
                                        const std::function<bool(const std::string&)>& ownedElsewhere)
{
    std::vector<std::string> removed;
    FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        return removed;
    }
    for (const std::string& name : names) {
        if (!isSafeDownloadFilename(name) || (ownedElsewhere && ownedElsewhere(name))) {
            continue;
        }
        struct stat st;
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            continue;
        }
        // Without AT_REMOVEDIR: a directory put there since the check stays.
        if (::unlinkat(dir.get(), name.c_str(), 0) == 0) {
            removed.push_back(name);
        }
    }
    return removed;
}

}  // namespace engine
}  // namespace Korvex
