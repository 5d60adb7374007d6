#include "interruptedRun.hpp"

#include "terminal.hpp"

#include <zevavoruri/acquireTypes.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace zvcli {
namespace {

class Directory {
public:
    explicit Directory(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    explicit Directory(int fd) : fd_(fd) {}
    ~Directory()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// A name from the service that does not stand for one entry of the
// directory itself is left alone.
bool plainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::vector<std::string> entriesOf(int dirFd)
{
    std::vector<std::string> names;
    const int copy = ::dup(dirFd);
    if (copy < 0) return names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(copy), ::closedir);
    if (!dir) {
        ::close(copy);
        return names;
    }
    while (dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    return names;
}

// The library writes the files it fetches in a partial-file directory of
// the run and moves each into place once complete: what is in one is
// unfinished. Removes them and the directories; returns the file names.
std::set<std::string> removePartialFiles(int dirFd)
{
    std::set<std::string> removed;
    const std::string prefix = Korvex::kPartialDirectoryPrefix;
    for (const std::string& name : entriesOf(dirFd)) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        struct stat st;
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        Directory partial(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (partial.fd() < 0) continue;
        for (const std::string& file : entriesOf(partial.fd()))
            if (::unlinkat(partial.fd(), file.c_str(), 0) == 0) removed.insert(file);
        ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
    }
    return removed;
}

}  // namespace

std::string leaveInterruptedRun(const RunModel& model, const std::string& downloadDirectory)
{
    std::string text;
    const std::string shownDir = printable(downloadDirectory);
    Directory dir(downloadDirectory);
    const std::set<std::string> partial = dir.fd() < 0 ? std::set<std::string>() : removePartialFiles(dir.fd());
    for (const auto& name : model.unfinishedFiles()) {
        if (!plainName(name) || dir.fd() < 0) continue;
        // Without AT_REMOVEDIR unlinkat refuses a directory.
        const bool atFinalName = ::unlinkat(dir.fd(), name.c_str(), 0) == 0;
        if (atFinalName || (errno == ENOENT && partial.count(name) != 0)) {
            text += "zevavoruri: removed the unfinished file " + printable(name) + " from " + shownDir + "\n";
        } else if (errno != ENOENT) {
            text += "zevavoruri: could not remove the unfinished " + shownDir + "/" + printable(name) + ": " +
                    std::strerror(errno) + "\n";
        }
    }
    int kept = model.fetchedFiles();
    text += "zevavoruri: kept " + std::to_string(kept) + (kept == 1 ? " file" : " files") +
            " fetched in full in " + shownDir + "\n";
    return text;
}

}  // namespace zvcli
