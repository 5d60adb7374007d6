#pragma once

// One acquisition per download directory across processes: an advisory lock
// (flock) on the directory itself, held for a whole StartDownload. No file
// is added to the directory. A download run locks exclusively, a report run
// shares the lock with other report runs. A second process waits and says
// so in the log.

#include <string>

namespace Korvex {

class DownloadDirectoryLock {
public:
    // Takes the lock, waiting as long as another process holds it. When the
    // directory cannot be opened or locked, logs why and holds nothing.
    DownloadDirectoryLock(const std::string& directory, bool shared);
    ~DownloadDirectoryLock();
    DownloadDirectoryLock(const DownloadDirectoryLock&) = delete;
    DownloadDirectoryLock& operator=(const DownloadDirectoryLock&) = delete;

    bool held() const { return fd >= 0; }

private:
    int fd;
};

}  // namespace Korvex
