#pragma once

// One acquisition per directory across processes: an advisory lock (flock)
// on the directory itself, held for a whole StartDownload. No file is added
// to the directory. A download run locks exclusively, a report run shares
// the lock with other report runs. A second process waits and says so in
// the log.

#include <string>

namespace Korvex {
namespace engine {

class DirectoryLock {
public:
    // Takes the lock, waiting as long as another process holds it. When the
    // directory cannot be opened or locked, logs why and holds nothing.
    // what names the directory in the log ("download directory").
    DirectoryLock(const std::string& directory, bool shared, const char* what = "download directory");
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    bool held() const { return fd >= 0; }

private:
    int fd;
};

// Whether both paths name one existing directory.
bool isSameDirectory(const std::string& a, const std::string& b);

}  // namespace engine
}  // namespace Korvex
