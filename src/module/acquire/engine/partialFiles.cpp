#include "partialFiles.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "Log.hpp"
#include "acquireTypes.hpp"
#include "fileDescriptor.hpp"

namespace Korvex {
namespace engine {
namespace {

bool hasPartialPrefix(const std::string& name)
{
    return name.compare(0, sizeof kPartialFilePrefix - 1, kPartialFilePrefix) == 0;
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

// A partial file or symlink is removed itself; a directory of that name
// (older versions kept partial files in one) is emptied and removed.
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

// Eight hex digits of its own for each run: two runs, or a run and what a
// crashed one left, never share a name.
std::string runTag()
{
    std::random_device random;
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(random()));
    return text;
}

}  // namespace

PartialFiles::PartialFiles(std::string downloadDirectory_)
    : downloadDirectory(std::move(downloadDirectory_)), tag(runTag())
{
}

std::string PartialFiles::newName()
{
    return std::string(kPartialFilePrefix) + tag + "-" + std::to_string(counter.fetch_add(1) + 1);
}

bool PartialFiles::moveIntoPlace(const std::string& partialName, const std::string& name, std::string& why)
{
    const std::string from = downloadDirectory + "/" + partialName;
    const std::string to = downloadDirectory + "/" + name;
    // rename replaces the entry at the final path: a symlink planted there
    // is replaced, never followed; a directory there makes it fail.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        why = error == EISDIR || error == ENOTEMPTY || error == EEXIST
                  ? std::string("a directory stands at ") + to + "; it stays"
                  : std::string("cannot move the file into place: ") + ::strerror(error);
        discard(partialName);
        return false;
    }
    return true;
}

void PartialFiles::discard(const std::string& partialName)
{
    ::unlink((downloadDirectory + "/" + partialName).c_str());
}

void PartialFiles::removeStale(const std::string& downloadDirectory)
{
    FileDescriptor parent(::open(downloadDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) {
        return;
    }
    for (const std::string& name : entriesOf(parent.get())) {
        if (hasPartialPrefix(name)) {
            KLOG(3) << "Removing a partial file an earlier run left: " << downloadDirectory << "/" << name;
            removePartialEntry(parent.get(), name);
        }
    }
}

}  // namespace engine
}  // namespace Korvex
