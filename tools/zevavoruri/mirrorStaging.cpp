/*
 * Builds the staging directory under files/ from hard links, hands single files back by rename and
 * clears away the rest. Everything is done relative to open directory descriptors and without
 * following links at the entries handled. The constructor clears, creates, opens and links in that
 * order; moveIntoFiles works until remove has run, which the destructor calls at the latest.
 */
#include "mirrorStaging.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace zvcli {
namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// The names of the directory open at dir, without "." and "..".
std::vector<std::string> entriesOf(int dir)
{
    std::vector<std::string> names;
    // Opened anew rather than duplicated: the stream takes over and closes its descriptor, and a
    // duplicate would share its read position with dir.
    const int readFd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readFd < 0) return names;
    std::unique_ptr<DIR, DirCloser> d(::fdopendir(readFd));
    if (!d) {
        ::close(readFd);
        return names;
    }
    while (const dirent* entry = ::readdir(d.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    return names;
}

// Reads errno, so it must be called before any cleanup that could change it.
std::runtime_error failure(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

// An entry that is already gone counts as removed.
bool removeTreeAt(int dir, const std::string& name)
{
    struct stat info{};
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(info.st_mode)) return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT;
    // O_NOFOLLOW again, in case a link has taken the directory's place since the check above.
    zvtools::Descriptor inner(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (inner.get() < 0) return false;
    // Single failures are not looked at here: whatever is left makes the removal of the directory
    // below fail.
    for (const std::string& entry : entriesOf(inner.get())) removeTreeAt(inner.get(), entry);
    return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

MirrorStaging::MirrorStaging(int filesDir, const std::string& shownFiles, bool (*isPackageName)(const std::string&))
    : filesDir_(filesDir), path_(shownFiles + "/" + kName)
{
    // Only mirror uses the name: whatever stands there is an earlier run's.
    if (!removeTreeAt(filesDir_, kName)) throw failure("cannot clear " + path_);
    if (::mkdirat(filesDir_, kName, 0700) != 0) throw failure("cannot create " + path_);
    dir_.reset(::openat(filesDir_, kName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir_.get() < 0) {
        const std::runtime_error error = failure("cannot open " + path_);
        // The destructor does not run when a constructor throws, so the directory is removed here,
        // as it is after a failed link below.
        removeTreeAt(filesDir_, kName);
        throw error;
    }
    for (const std::string& name : entriesOf(filesDir_)) {
        if (!isPackageName(name)) continue;
        struct stat info{};
        if (::fstatat(filesDir_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::linkat(filesDir_, name.c_str(), dir_.get(), name.c_str(), 0) != 0) {
            // Without a link the library would take the file for missing.
            const std::runtime_error error = failure("cannot link " + shownFiles + "/" + name + " into " + path_);
            remove();
            throw error;
        }
    }
}

// The descriptor of files/ is borrowed, not closed here, and must still be open at this point.
MirrorStaging::~MirrorStaging()
{
    remove();
}

bool MirrorStaging::moveIntoFiles(const std::string& name, std::string& why)
{
    struct stat info{};
    if (dir_.get() < 0 || ::fstatat(dir_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
        why = "it is not in " + path_;
        return false;
    }
    // If both names are still links to the same file, rename succeeds and does nothing; the staged
    // link then goes with the directory.
    if (::renameat(dir_.get(), name.c_str(), filesDir_, name.c_str()) != 0) {
        why = std::string("cannot move it into place: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void MirrorStaging::remove()
{
    // Makes a second call harmless, such as the destructor's after an explicit one.
    if (dir_.get() < 0) return;
    dir_.reset();
    removeTreeAt(filesDir_, kName);
}

}  // namespace zvcli
