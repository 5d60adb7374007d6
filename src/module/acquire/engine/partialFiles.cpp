#include "partialFiles.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <boost/filesystem/operations.hpp>
#include <vector>

#include "Log.hpp"
#include "acquireTypes.hpp"
#include "fileDescriptor.hpp"

namespace Korvex {
namespace engine {
namespace {

bool hasPartialPrefix(const std::string& name)
{
    return name.compare(0, sizeof kPartialDirectoryPrefix - 1, kPartialDirectoryPrefix) == 0;
}

std::vector<std::string> entriesOf(int dirFd)
{
    std::vector<std::string> names;
    // fdopendir takes over the descriptor it is given: hand it a copy.
    const int copy = ::dup(dirFd);
    if (copy < 0) {
        return names;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(copy), ::closedir);
    if (!dir) {
        ::close(copy);
        return names;
    }
    while (dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    return names;
}

// Empties a partial-file directory (its files and symlinks; it holds
// nothing else) and removes it; a symlink of that name is removed itself.
void removePartialEntry(int parentFd, const std::string& name)
{
    struct stat st;
    if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(parentFd, name.c_str(), 0);
        return;
    }
    FileDescriptor dir(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
        return;
    }
    for (const std::string& entry : entriesOf(dir.get())) {
        ::unlinkat(dir.get(), entry.c_str(), 0);
    }
    ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

PartialFiles::PartialFiles(std::string downloadDirectory_) : downloadDirectory(std::move(downloadDirectory_)) {}

PartialFiles::~PartialFiles()
{
    if (made.empty()) {
        return;
    }
    FileDescriptor parent(::open(downloadDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent) {
        const std::string::size_type slash = made.rfind('/');
        removePartialEntry(parent.get(), made.substr(slash + 1));
    }
}

std::string PartialFiles::directory(bool makeDownloadDirectory, std::string& why)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!made.empty()) {
        return made;
    }
    if (makeDownloadDirectory) {
        boost::system::error_code ignored;
        boost::filesystem::create_directories(downloadDirectory, ignored);
    }
    std::string pattern = downloadDirectory + "/" + kPartialDirectoryPrefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        why = std::string("cannot create a directory for partial files in ") + downloadDirectory + ": " +
              ::strerror(errno);
        return std::string();
    }
    made = buffer.data();
    KLOG(4) << "Partial files of this run go to " << made;
    return made;
}

bool PartialFiles::moveIntoPlace(const std::string& name, std::string& why)
{
    std::string partial;
    {
        std::lock_guard<std::mutex> lock(mutex);
        partial = made;
    }
    if (partial.empty()) {
        why = "no partial file";
        return false;
    }
    const std::string from = partial + "/" + name;
    const std::string to = downloadDirectory + "/" + name;
    // rename replaces the entry at the final path: a symlink planted there
    // is replaced, never followed; a directory there makes it fail.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        why = error == EISDIR || error == ENOTEMPTY || error == EEXIST
                  ? std::string("a directory stands at ") + to + "; it stays"
                  : std::string("cannot move the file into place: ") + ::strerror(error);
        discard(name);
        return false;
    }
    return true;
}

void PartialFiles::discard(const std::string& name)
{
    std::string partial;
    {
        std::lock_guard<std::mutex> lock(mutex);
        partial = made;
    }
    if (!partial.empty()) {
        ::unlink((partial + "/" + name).c_str());
    }
}

void PartialFiles::removeStale(const std::string& downloadDirectory)
{
    FileDescriptor parent(::open(downloadDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) {
        return;
    }
    for (const std::string& name : entriesOf(parent.get())) {
        if (hasPartialPrefix(name)) {
            KLOG(3) << "Removing the partial files an earlier run left in " << downloadDirectory << "/" << name;
            removePartialEntry(parent.get(), name);
        }
    }
}

}  // namespace engine
}  // namespace Korvex
