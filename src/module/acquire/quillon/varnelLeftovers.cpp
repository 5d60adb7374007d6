/*
 * Removes single directory entries, never whole trees. removeFileAtPath handles one exact path;
 * removeLeftovers derives a base from the failed file's name with leftoverBase, picks matching
 * entries with isLeftoverName, and unlinks those that no one else owns. Errors during that
 * clean-up are not reported: the entry stays and is absent from the returned list.
 */
#include "varnelLeftovers.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "Log.hpp"
#include "varnelFileNames.hpp"

namespace Korvex {

PathRemoval removeFileAtPath(const std::string& path)
{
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
    // Linux reports EISDIR for a directory, but POSIX allows EPERM, which can have other causes
    // too, so lstat settles what stands there.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return PathRemoval::IsDirectory;
    }
    return PathRemoval::Failed;
}

LeftoverBase leftoverBase(const std::string& file)
{
    if (!isSafeDownloadFilename(file)) {
        return LeftoverBase{std::string(), true};
    }
    // Only the last dot cuts: "pkg-1.2.bin" gives the base "pkg-1.2".
    const std::string::size_type dot = file.rfind('.');
    if (dot == std::string::npos) {
        return LeftoverBase{file, true};
    }
    std::string base = file.substr(0, dot);
    if (base.empty() || base == ".") {
        return LeftoverBase{std::string(), true};
    }
    return LeftoverBase{base, false};
}

bool isLeftoverName(const std::string& entry, const LeftoverBase& base)
{
    if (base.base.empty() || entry.compare(0, base.base.size(), base.base) != 0) {
        return false;
    }
    if (entry.size() == base.base.size()) {
        return true;
    }
    // With base "a.b" (size 3), "a.b.xml" matches; "a.b." has size 4 and fails the length test,
    // and "a.bc" has no dot at index 3.
    return !base.exactOnly && entry.size() > base.base.size() + 1 && entry[base.base.size()] == '.';
}

std::vector<std::string> removeLeftovers(const std::string& directory, const std::string& file,
                                         const std::function<bool(const std::string&)>& ownedElsewhere)
{
    std::vector<std::string> removed;
    const LeftoverBase base = leftoverBase(file);
    if (base.base.empty()) {
        return removed;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
    if (!dir) {
        return removed;
    }
    const int fd = ::dirfd(dir.get());
    std::vector<std::string> candidates;
    // Names are collected first, so that no entry is removed while readdir is still walking the
    // directory.
    while (dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && isLeftoverName(name, base)) {
            candidates.push_back(name);
        }
    }
    for (const std::string& name : candidates) {
        if (ownedElsewhere && ownedElsewhere(name)) {
            continue;
        }
        struct stat st;
        // The link itself is examined, so a symlink to a directory counts as a link and can go,
        // while its target stays.
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            continue;
        }
        // Without AT_REMOVEDIR: a directory put there since the check stays.
        if (::unlinkat(fd, name.c_str(), 0) == 0) {
            removed.push_back(name);
        }
    }
    return removed;
}

}  // namespace Korvex
