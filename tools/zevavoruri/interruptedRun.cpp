#include "interruptedRun.hpp"

#include "terminal.hpp"

#include <zevavoruri/acquireTypes.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

namespace zvcli {
namespace {

class Directory {
public:
    explicit Directory(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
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

// The library writes each file it fetches under a private partial name in
// the download directory and renames it into place once complete: what
// stands under such a name is unfinished. Removes those (files, and the
// directories older versions made); true when there were any.
bool removePartialFiles(const std::string& downloadDirectory)
{
    namespace fs = std::filesystem;
    const std::string prefix = Korvex::kPartialFilePrefix;
    bool any = false;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(downloadDirectory, error)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        any = fs::remove_all(entry.path(), error) > 0 || any;
    }
    return any;
}

}  // namespace

std::string leaveInterruptedRun(const RunModel& model, const std::string& downloadDirectory)
{
    std::string text;
    const std::string shownDir = printable(downloadDirectory);
    Directory dir(downloadDirectory);
    // The files in flight had no name in the directory (they go with the
    // process) or stood under partial names only.
    const bool partialRemoved = removePartialFiles(downloadDirectory);
    std::set<std::string> inFlight;
    for (const auto* file : model.filesInFlight()) inFlight.insert(file->name);
    for (const auto& name : model.unfinishedFiles()) {
        if (!plainName(name) || dir.fd() < 0) continue;
        // Without AT_REMOVEDIR unlinkat refuses a directory.
        const bool atFinalName = ::unlinkat(dir.fd(), name.c_str(), 0) == 0;
        if (atFinalName || (errno == ENOENT && (partialRemoved || inFlight.count(name) > 0))) {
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
